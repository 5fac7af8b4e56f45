// The one MD5 rule and the one download-check-retry loop of every fetch.
#include "lullpatch/core/verified_download.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lullpatch/core/md5_digest.h"
#include "lullpatch/tests/patch_files.h"
#include "testing/files.h"
#include "testing/servers/fake_bank_server.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeBankServer;

// A digest has to be present on both sides to match, so two empty strings count as different
// although they are equal.
TEST(VerifiedDownload, DigestsMatchInAnyCaseAndNeverWhenOneIsMissing) {
  const std::string lower = Md5OfString("x");
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The longer digest, lower plus one character, checks that a matching prefix is not enough.
  const struct {
    std::string actual, expected;
    bool same;
  } cases[] = {
      {lower, lower, true},        {lower, upper, true},
      {upper, lower, true},        {"", "", false},
      {lower, "", false},          {"", lower, false},
      {lower, lower + "0", false}, {lower, Md5OfString("y"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SameMd5(c.actual, c.expected), c.same) << c.actual << " " << c.expected;

  testing_support::TempDir dir;
  lullpatch_testing::WriteFile(dir / "f", "x");
  EXPECT_TRUE(FileHasMd5(dir / "f", upper));
  // The digest of zero bytes is expected here, so a missing file must not pass as an empty one.
  EXPECT_FALSE(FileHasMd5(dir / "missing", Md5OfString("")));
}

TEST(VerifiedDownload, AttemptsPausesAndRejectedFiles) {
  testing_support::TempDir dir;
  FakeBankServer bank;
  const std::string bytes = "package bytes";
  // The wrong answer is used up by the first request, so only one row may use this address.
  bank.AddFile("/once.bin", bytes, FakeBankServer::FileMode::kWrongOnce);
  bank.AddFile("/never.bin", bytes, FakeBankServer::FileMode::kWrong);
  // Pauses fall between attempts and not after the last: three attempts give two pauses, and
  // success on the second gives one.
  const struct {
    const char* name;
    std::string url;
    bool removeRejected;
    bool verified;
    std::vector<int> attempts;  // the numbers afterAttempt saw
    int pauses;
    bool fileLeft;
  } cases[] = {
      {"right on the second attempt", bank.Origin() + "/once.bin", false, true, {1, 2}, 1, true},
      {"never right, kept", bank.Origin() + "/never.bin", false, false, {1, 2, 3}, 2, true},
      {"never right, removed", bank.Origin() + "/never.bin", true, false, {1, 2, 3}, 2, false},
      {"not an http address", "file:///etc/hostname", true, false, {1, 2, 3}, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "download.bin";
    // Every row starts with an old file in place. The last row therefore shows that removal also
    // clears a file the failed job did not write.
    lullpatch_testing::WriteFile(path, "stale");
    VerifiedDownload job;
    job.url = c.url;
    job.path = path;
    job.expectedMd5 = Md5OfString(bytes);
    job.removeRejected = c.removeRejected;
    int pauses = 0, before = 0;
    // The counters and this list are fresh for each row, because the callbacks capture them by
    // reference.
    std::vector<int> seen;
    job.pause = [&] { ++pauses; };
    job.beforeAttempt = [&](int) { ++before; };
    job.afterAttempt = [&](const DownloadAttempt& attempt) {
      seen.push_back(attempt.number);
      EXPECT_EQ(attempt.httpAddress, c.url.starts_with("http"));
      // A transfer result of 0 is not enough; the digest must match as well.
      EXPECT_EQ(attempt.verified, attempt.result == 0 && attempt.actualMd5 == Md5OfString(bytes));
    };
    EXPECT_EQ(DownloadVerified(job), c.verified);
    EXPECT_EQ(seen, c.attempts);
    EXPECT_EQ(before, static_cast<int>(c.attempts.size()));
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(fs::exists(path), c.fileLeft);
    if (c.verified) {
      EXPECT_EQ(testing_support::ReadFile(path), bytes);
    }
  }
}

}  // namespace
