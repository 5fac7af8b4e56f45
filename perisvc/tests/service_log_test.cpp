#include "perisvc/core/service_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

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

// A format held in a buffer may change between entries at the same address.
TEST_F(ServiceLogTest, ChangedFormatTextAtTheSameAddressIsConvertedAgain) {
  char format[] = "\xE4\xB8\xAD a";
  log_.Entry('T', format);  // NOLINT: a format in a buffer
  format[std::strlen(format) - 1] = 'b';
  log_.Entry('T', format);  // NOLINT
  std::string text = ReadFile(LogFile("TRACE20250811.log"));
  EXPECT_NE(text.find("TRACE: \xD6\xD0 a\r\n"), std::string::npos);
  EXPECT_NE(text.find("TRACE: \xD6\xD0 b\r\n"), std::string::npos);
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

// The log follows its file's name: after the file is renamed away or another
// file is renamed over it, the next entry goes to a file of that name.
TEST_F(ServiceLogTest, RenamedOrReplacedFileIsFollowedByName) {
  const std::string file = LogFile("TRACE20250811.log");
  log_.Entry('T', "one");
  fs::rename(file, LogFile("kept.log"));
  log_.Entry('T', "two");
  EXPECT_EQ(ReadFile(LogFile("kept.log")).find("TRACE: two"), std::string::npos);
  EXPECT_NE(ReadFile(file).find("TRACE: two"), std::string::npos);

  std::ofstream(LogFile("new.log")) << "replacement\r\n";
  fs::rename(LogFile("new.log"), file);
  log_.Entry('T', "three");
  std::string text = ReadFile(file);
  EXPECT_EQ(text.rfind("replacement\r\n", 0), 0u);
  EXPECT_NE(text.find("TRACE: three"), std::string::npos);
}

// Entries are written without a common lock; each still lands whole.
TEST_F(ServiceLogTest, EntriesFromManyThreadsStayWhole) {
  constexpr int kThreads = 6, kEach = 300;
  const std::string body(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) log_.Entry('T', "<%d:%d %s>", t, i, body.c_str());
    });
  }
  for (auto& th : threads) th.join();
  const std::string text = ReadFile(LogFile("TRACE20250811.log"));
  std::vector<int> seen(kThreads, 0);
  size_t at = 0;  // where the next entry begins
  while (at < text.size()) {
    ASSERT_EQ(text.compare(at, 11, "[2025-08-11"), 0) << "an entry begins at " << at;
    size_t open = text.find("TRACE: <", at);
    ASSERT_NE(open, std::string::npos);
    size_t end = text.find(">\r\n\r\n", open);
    ASSERT_NE(end, std::string::npos);
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(text.c_str() + open, "TRACE: <%d:%d ", &t, &i), 2);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, seen[t]++) << "entries of one thread keep their order";
    EXPECT_EQ(text.compare(end - body.size(), body.size(), body), 0);
    at = end + 5;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], kEach);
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
