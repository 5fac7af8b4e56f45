#include "perisvc/core/service_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "perisvc/core/base64.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using testing_support::ReadFile;

class ServiceLogTest : public ::testing::Test {
 protected:
  ServiceLogTest() : log_(dir_ / "Log/", [this] { return now_; }) {}

  std::string LogFile(const char* name) { return dir_ / (std::string("Log/") + name); }

  testing_support::TempDir dir_;
  platform::LocalTime now_{2025, 8, 11, 9, 5, 7, 42};
  ServiceLog log_;
};

TEST_F(ServiceLogTest, OneFilePerLevelAndDay) {
  const struct {
    int level;
    const char* file;
  } cases[] = {{'T', "TRACE20250811.log"}, {'I', "INFO 20250811.log"}, {'E', "ERROR20250811.log"},
               {'W', "WARN 20250811.log"}, {'D', "DEBUG20250811.log"}, {'x', "DEBUG20250811.log"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    log_.Entry(c.level, "level %c", c.level);
    EXPECT_NE(ReadFile(LogFile(c.file)).find(std::string("level ") + static_cast<char>(c.level)),
              std::string::npos);
  }
  now_.day = 12;
  log_.Entry('T', "next day");
  EXPECT_TRUE(fs::exists(LogFile("TRACE20250812.log")));
}

TEST_F(ServiceLogTest, EntryFormatAndSeparation) {
  log_.Entry('T', "first %d", 1);
  log_.Entry('T', "second");
  std::string text = ReadFile(LogFile("TRACE20250811.log"));
  std::string tid = std::to_string(platform::CurrentThreadId());
  EXPECT_EQ(text, "[2025-08-11 09:05:07.042] [ " + tid + " ] TRACE: first 1\r\n\r\n" +
                      "[2025-08-11 09:05:07.042] [ " + tid + " ] TRACE: second\r\n\r\n");
}

TEST_F(ServiceLogTest, OwnTextsInAnsiArgumentsAsGiven) {
  // "中" in the format becomes GBK; the UTF-8 argument is written unchanged.
  log_.Entry('T', "\xE4\xB8\xAD[%s]", "\xE4\xB8\xAD");
  std::string text = ReadFile(LogFile("TRACE20250811.log"));
  EXPECT_NE(text.find("TRACE: \xD6\xD0[\xE4\xB8\xAD]\r\n"), std::string::npos);
}

TEST_F(ServiceLogTest, LongTextsAreCutAndLongFormatsDropped) {
  std::string big(50000, 'a');
  log_.Entry('T', "%s", big.c_str());
  std::string text = ReadFile(LogFile("TRACE20250811.log"));
  EXPECT_EQ(text.size() - text.find("TRACE: ") - 7 - 4, ServiceLog::kMaxText);

  log_.Entry('E', big.c_str(), 0);  // NOLINT: a format of 50 000 characters
  EXPECT_FALSE(fs::exists(LogFile("ERROR20250811.log")));
}

TEST_F(ServiceLogTest, EncodedEntryIsBase64) {
  log_.EncodedEntry('T', "%s", "abc");
  EXPECT_NE(ReadFile(LogFile("TRACE20250811.log")).find("TRACE: YWJj\r\n"), std::string::npos);
}

TEST_F(ServiceLogTest, NewDailyFileInAFullFolderDeletesTheFirstByName) {
  fs::create_directories(dir_ / "Log");
  // 16 older files: ERROR days 1-8 and TRACE days 1-8.
  for (int day = 1; day <= 8; ++day) {
    for (const char* level : {"ERROR", "TRACE"}) {
      char name[32];
      std::snprintf(name, sizeof name, "%s202508%02d.log", level, day);
      std::ofstream(LogFile(name)) << "old";
    }
  }
  fs::create_directories(dir_ / "Log/sub");  // folders are not counted or removed
  log_.Entry('T', "new day");
  EXPECT_FALSE(fs::exists(LogFile("ERROR20250801.log")));
  EXPECT_TRUE(fs::exists(LogFile("ERROR20250802.log")));
  EXPECT_TRUE(fs::exists(LogFile("TRACE20250811.log")));
  // Today's file exists now: later entries delete nothing even though 16 files remain.
  log_.Entry('T', "again");
  EXPECT_TRUE(fs::exists(LogFile("ERROR20250802.log")));
  // A first entry for another level that day deletes the next one.
  log_.Entry('I', "info");
  EXPECT_FALSE(fs::exists(LogFile("ERROR20250802.log")));
  EXPECT_TRUE(fs::is_directory(dir_ / "Log/sub"));
}

// Files stay open between entries; one deleted meanwhile, alone or with its
// folder, is made again by the next entry rather than written into unseen.
TEST_F(ServiceLogTest, DeletedFileOrFolderIsMadeAgain) {
  log_.Entry('T', "one");
  fs::remove(LogFile("TRACE20250811.log"));
  log_.Entry('T', "two");
  EXPECT_NE(ReadFile(LogFile("TRACE20250811.log")).find("TRACE: two"), std::string::npos);
  fs::remove_all(dir_ / "Log");
  log_.Entry('T', "three");
  std::string text = ReadFile(LogFile("TRACE20250811.log"));
  EXPECT_NE(text.find("TRACE: three"), std::string::npos);
  EXPECT_EQ(text.find("TRACE: two"), std::string::npos);
}

TEST(Base64, StandardAlphabetAndPadding) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"a", "YQ=="},
                                                       {"ab", "YWI="},
                                                       {"abc", "YWJj"},
                                                       {std::string("\xFF\xFE\xFD\x00", 4), "//79AA=="}};
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64Encode(in), out) << out;
  EXPECT_EQ(Base64Encode(std::string("\xFB\xFF", 2)), "+/8=");
}

}  // namespace
