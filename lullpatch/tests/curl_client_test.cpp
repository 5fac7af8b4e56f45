// The HTTP client against the fake management server: what each operation
// counts as success, what it hands over, and what it leaves on disk.
#include "lullpatch/core/curl_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "lullpatch/core/md5_digest.h"
#include "testing/files.h"
#include "testing/loopback.h"
#include "testing/servers/fake_bank_server.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeBankServer;

using testing_support::ClosedPort;

class CurlClientTest : public ::testing::Test {
 protected:
  CurlClient client_;
  FakeBankServer server_;
  testing_support::TempDir dir_;
};

TEST_F(CurlClientTest, GetHandsOverAnyStatusAndFailsOnTransferErrors) {
  server_.Script("/check", {404, "{\"missing\":1}"});
  std::string reply, error = "old";
  EXPECT_EQ(client_.GetJson(server_.BaseUrl() + "check", reply, error), 0);
  EXPECT_EQ(reply, "{\"missing\":1}");
  EXPECT_EQ(error, "");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/json");

  EXPECT_EQ(client_.GetText("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", reply, error), -1);
  ASSERT_FALSE(error.empty());
  EXPECT_EQ(error[0], ' ');
  EXPECT_EQ(client_.GetJson("file:///etc/hostname", reply, error), -1);
}

TEST_F(CurlClientTest, GetGivesUpAfterFiveSeconds) {
  server_.Script("/slow", {200, "late", "text/plain", 6000});
  std::string reply, error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client_.GetJson(server_.Origin() + "/slow", reply, error), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5900));
  EXPECT_EQ(error.rfind(" ", 0), 0u);
}

TEST_F(CurlClientTest, PostSucceedsOnlyWithStatus200) {
  server_.Script("/ok", {200, "{\"data\":true}"});
  server_.Script("/created", {201, "{\"data\":true}"});
  std::string reply, error = "old";
  EXPECT_EQ(client_.PostJson(server_.Origin() + "/ok", "{\"a\":1}", reply, error), 0);
  EXPECT_EQ(reply, "{\"data\":true}");
  EXPECT_EQ(error, "");
  EXPECT_EQ(client_.PostJson(server_.Origin() + "/created", "{}", reply, error), -1);
  EXPECT_EQ(reply, "{\"data\":true}");  // handed over all the same
  EXPECT_EQ(client_.PostJson("http://127.0.0.1:" + std::to_string(ClosedPort()), "{}", reply, error), -1);
  const auto first = server_.Requests().front();
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.body, "{\"a\":1}");
  EXPECT_EQ(first.headers.find("reference")->second, "kwep");
  EXPECT_EQ(first.headers.count("Expect"), 0u);
}

TEST_F(CurlClientTest, UploadSendsTheFormAndLeavesTheVerdictToTheCaller) {
  const std::string file = dir_ / "crash.dmp";
  std::ofstream(file, std::ios::binary) << std::string(100000, 'd');
  server_.Script("/upload", {500, "{\"code\":\"1\"}"});
  std::string reply, error;
  EXPECT_EQ(client_.UploadFile(server_.Origin() + "/upload", "bid", file, "md5x", reply, error), 0);
  EXPECT_EQ(reply, "{\"code\":\"1\"}");
  const auto r = server_.Requests().back();
  EXPECT_EQ(r.fields.at("browserId"), "bid");
  EXPECT_EQ(r.fields.at("fileMd5Code"), "md5x");
  EXPECT_EQ(r.fileName, "crash.dmp");
  EXPECT_EQ(r.fileContent.size(), 100000u);
  EXPECT_EQ(r.headers.find("Transfer-Encoding")->second, "chunked");
  EXPECT_EQ(
      client_.UploadFile("http://127.0.0.1:" + std::to_string(ClosedPort()), "b", file, "m", reply, error),
      0);
}

TEST_F(CurlClientTest, UploadGivesUpAtItsTimeLimit) {
  const std::string file = dir_ / "crash.dmp";
  std::ofstream(file, std::ios::binary) << "dump";
  server_.Script("/upload", {200, "{\"code\":0}", "application/json", 2500});
  std::string reply, error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client_.UploadFile(server_.Origin() + "/upload", "b", file, "m", reply, error, 1), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2300));
  EXPECT_EQ(reply, "");
  EXPECT_NE(error.find("imeout"), std::string::npos) << error;
  static_assert(kCrashUploadTimeoutSeconds > 0);
}

// Answers held in memory stop at kMaxReplyBytes: a longer one, or one without
// end, fails the call as a broken transfer would, and nothing of it is kept.
TEST_F(CurlClientTest, AnswersHeldInMemoryStopAtTheirCap) {
  const std::string file = dir_ / "crash.dmp";
  std::ofstream(file, std::ios::binary) << "dump";
  const std::string full(kMaxReplyBytes, 'r');
  const struct {
    const char* path;
    FakeBankServer::Answer answer;
    bool kept;
  } cases[] = {
      {"/full", {200, full}, true},
      {"/over", {200, full + "r"}, false},
      {"/endless", {200, "{\"data\":[", "application/json", 0, true}, false},
  };
  for (const auto& c : cases) server_.Script(c.path, c.answer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = server_.Origin() + c.path;
    std::string reply, error;
    EXPECT_EQ(client_.GetJson(url, reply, error), c.kept ? 0 : -1);
    EXPECT_TRUE(c.kept ? reply == full : reply.empty()) << reply.size();
    EXPECT_EQ(error.rfind(" ", 0) == 0, !c.kept) << error;

    EXPECT_EQ(client_.PostJson(url, "{}", reply, error), c.kept ? 0 : -1);
    EXPECT_TRUE(c.kept ? reply == full : reply.empty()) << reply.size();

    // The upload leaves the verdict to its caller; the error names the broken transfer.
    EXPECT_EQ(client_.UploadFile(url, "b", file, "m", reply, error), 0);
    EXPECT_TRUE(c.kept ? reply == full : reply.empty()) << reply.size();
    EXPECT_EQ(error.empty(), c.kept) << error;
  }
}

TEST_F(CurlClientTest, DownloadsLeaveNoPartialFile) {
  const std::string bytes(300000, 'z');
  server_.AddFile("/f/right.bin", bytes);
  server_.AddFile("/f/reset.bin", bytes, FakeBankServer::FileMode::kReset);
  server_.AddFile("/f/slow.bin", std::string(400, 's'), FakeBankServer::FileMode::kTrickle, 20);
  std::string error;
  const std::string target = dir_ / "out.bin";
  EXPECT_EQ(client_.DownloadToFile(server_.Origin() + "/f/right.bin", target, error), 0);
  EXPECT_EQ(testing_support::ReadFile(target), bytes);

  // A missing file's error page is stored; the caller checks the digest.
  EXPECT_EQ(client_.DownloadToFile(server_.Origin() + "/f/none.bin", target, error), 0);
  EXPECT_NE(testing_support::ReadFile(target), bytes);

  error = "prefix";
  EXPECT_EQ(client_.DownloadToFile(server_.Origin() + "/f/reset.bin", target, error), -1);
  EXPECT_EQ(error.rfind("prefix ", 0), 0u);
  EXPECT_FALSE(fs::exists(target));

  error.clear();
  EXPECT_EQ(client_.DownloadToFile(server_.Origin() + "/f/right.bin", dir_ / "no/such/out.bin", error), -1);
  EXPECT_EQ(error.rfind("创建文件失败:", 0), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "no"));

  // A transfer that keeps receiving is never cut off.
  EXPECT_EQ(client_.DownloadToFile(server_.Origin() + "/f/slow.bin", target, error), 0);
  EXPECT_EQ(testing_support::ReadFile(target), std::string(400, 's'));
}

// The digest worked out during the transfer is the stored file's: bodies
// larger than all the hashing blocks the download keeps in flight and odd
// sizes; none after a failure.
TEST_F(CurlClientTest, DownloadWithDigestGivesTheStoredFilesMd5) {
  const std::string target = dir_ / "out.bin";
  for (const size_t size : {size_t{1}, size_t{300001}, (size_t{5} << 20) + 7}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    server_.AddFile("/f/body.bin", bytes);
    std::string error, md5 = "old";
    ASSERT_EQ(client_.DownloadToFile(server_.Origin() + "/f/body.bin", target, error, md5), 0) << error;
    EXPECT_EQ(testing_support::ReadFile(target), bytes);
    EXPECT_EQ(md5, Md5OfFile(target));
  }

  server_.AddFile("/f/reset.bin", std::string(300000, 'z'), FakeBankServer::FileMode::kReset);
  std::string error, md5 = "old";
  EXPECT_EQ(client_.DownloadToFile(server_.Origin() + "/f/reset.bin", target, error, md5), -1);
  EXPECT_EQ(md5, "");
  EXPECT_FALSE(fs::exists(target));
  md5 = "old";
  EXPECT_EQ(client_.DownloadToFile(server_.Origin() + "/f/body.bin", dir_ / "no/such/out.bin", error, md5), -1);
  EXPECT_EQ(md5, "");
}

}  // namespace
