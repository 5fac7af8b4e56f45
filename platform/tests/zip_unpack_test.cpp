#include "platform/zip_unpack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"
#include "testing/zip_writer.h"

namespace {

namespace fs = std::filesystem;

class ZipUnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(archive_, std::ios::binary) << testing_support::StoredZip({
        {"a.txt", std::string(10, 'a')},
        {"sub/b.txt", std::string(10, 'b')},
        {"c.txt", std::string(10, 'c')},
    });
  }
  platform::UnpackResult Unpack(const platform::UnpackLimits& limits) {
    return platform::UnpackZip(archive_, out_, [](const std::string& name) { return name; }, {}, limits);
  }

  testing_support::TempDir dir_;
  std::string archive_ = dir_ / "pkg.zip";
  std::string out_ = dir_ / "out";
};

TEST_F(ZipUnpackTest, WithinTheLimitsEverythingLands) {
  const auto r = Unpack({.maxBytes = 30, .maxEntries = 3});
  EXPECT_FALSE(r.overLimit);
  EXPECT_EQ(r.extracted, 3);
  EXPECT_EQ(fs::file_size(out_ + "/sub/b.txt"), 10u);
}

TEST_F(ZipUnpackTest, TooManyEntriesUnpackNothing) {
  const auto r = Unpack({.maxEntries = 2});
  EXPECT_TRUE(r.opened);
  EXPECT_TRUE(r.overLimit);
  EXPECT_EQ(r.extracted, 0);
  EXPECT_FALSE(fs::exists(out_ + "/a.txt"));
}

TEST_F(ZipUnpackTest, TheByteLimitStopsMidArchiveAndLeavesNoPartialFile) {
  const auto r = Unpack({.maxBytes = 15});
  EXPECT_TRUE(r.overLimit);
  EXPECT_EQ(r.extracted, 1);
  EXPECT_EQ(fs::file_size(out_ + "/a.txt"), 10u);
  EXPECT_FALSE(fs::exists(out_ + "/sub/b.txt"));
  EXPECT_FALSE(fs::exists(out_ + "/c.txt"));
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Put32At(std::string& zip, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>(v >> (8 * i));
}

// Stored entries are read in large blocks straight from the archive: entries
// across several of those blocks land byte for byte, and the byte limit
// still stops inside a large entry.
TEST_F(ZipUnpackTest, LargeStoredEntriesLandByteForByte) {
  std::string big((size_t{2} << 20) + 3 * 65536 + 5, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 11);
  std::ofstream(archive_, std::ios::binary | std::ios::trunc)
      << testing_support::StoredZip({{"one.txt", "1"}, {"big.bin", big}, {"empty.txt", ""}});
  auto r = Unpack({});
  EXPECT_EQ(r.extracted, 3);
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(ReadAll(out_ + "/big.bin"), big);
  EXPECT_EQ(ReadAll(out_ + "/one.txt"), "1");
  EXPECT_TRUE(fs::exists(out_ + "/empty.txt"));

  fs::remove_all(out_);
  r = Unpack({.maxBytes = big.size()});
  EXPECT_TRUE(r.overLimit);
  EXPECT_EQ(r.extracted, 1);
  EXPECT_FALSE(fs::exists(out_ + "/big.bin"));
}

// A stored entry whose bytes are not the ones its CRC-32 was taken of, or
// that the archive cuts short, fails; the other entries land.
TEST_F(ZipUnpackTest, DamagedStoredEntriesFail) {
  const std::string data(100000, 'd');
  std::string zip = testing_support::StoredZip({{"bad.bin", data}, {"good.txt", "good"}});
  zip[30 + 7 + 5000] ^= 1;  // a byte inside bad.bin's data
  std::ofstream(archive_, std::ios::binary | std::ios::trunc) << zip;
  auto r = Unpack({});
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.extracted, 1);
  EXPECT_EQ(ReadAll(out_ + "/good.txt"), "good");

  // One entry claiming more bytes than are left before the archive ends.
  zip = testing_support::StoredZip({{"cut.bin", data}});
  const size_t central = 30 + 7 + data.size();
  const uint32_t claimed = static_cast<uint32_t>(data.size() + (1 << 20));
  for (size_t at : {size_t{18}, size_t{22}, central + 20, central + 24}) Put32At(zip, at, claimed);
  std::ofstream(archive_, std::ios::binary | std::ios::trunc) << zip;
  fs::remove_all(out_);
  r = Unpack({});
  EXPECT_TRUE(r.opened);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.extracted, 0);
}

}  // namespace
