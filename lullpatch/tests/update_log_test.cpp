// The log file: its switch, its UTF-16 form, the line cut, the size rule at
// start and whole lines from several threads.
#include "lullpatch/core/update_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "lullpatch/core/wide_text.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class UpdateLogTest : public ::testing::Test {
 protected:
  // The log and the ini take their names from the program's path: "lullpatch" leads to
  // lullpatch.log and lullpatch.ini in the same folder.
  std::string Program() { return dir_ / "lullpatch"; }
  std::string LogPath() { return dir_ / "lullpatch.log"; }
  // The stream is a temporary, closed at the end of the statement, so the settings are on disk
  // before a log object is built.
  void WriteIni(const std::string& text) { std::ofstream(dir_ / "lullpatch.ini") << text; }
  // The log's lines as UTF-8, without the byte-order mark and line ends.
  std::vector<std::string> Lines() {
    const std::string bytes = testing_support::ReadFile(LogPath());
    std::u16string units;
    // Starts behind the two bytes of the mark and joins pairs with the low byte first: 4B 6D
    // becomes 0x6D4B. Without the casts to unsigned char, a byte from 0x80 up would be
    // sign-extended and spoil the other half.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
    std::vector<std::string> lines;
    std::istringstream in(Utf16ToUtf8(units));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  testing_support::TempDir dir_;
};

TEST_F(UpdateLogTest, OnlyAPositiveSwitchWrites) {
  // The switch counts only in section SET and only as a number above zero; letter case, blanks
  // around the equals sign and CR LF line ends make no difference.
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"[SET]\nLOG=0\n", false},
      {"[SET]\nLOG=-1\n", false},
      {"[SET]\nLOG=x\n", false},
      {"[OTHER]\nLOG=1\n", false},
      {"[SET]\r\nLOG=1\r\n", true},
      {"[set]\nlog = 2\n", true},
  };
  for (const auto& [ini, writes] : cases) {
    SCOPED_TRACE(ini);
    fs::remove(LogPath());
    // The empty case means no ini at all. It has to stay first, because the ini of an earlier
    // round is overwritten but not removed.
    if (*ini) WriteIni(ini);
    UpdateLogFile log(Program());
    WriteLogLineAt(log, "INFO", "lullpatch", 5750, "hello %d", 7);
    EXPECT_EQ(fs::exists(LogPath()), writes);
  }
}

TEST_F(UpdateLogTest, LinesAreUtf16WithTheirPrefix) {
  WriteIni("[SET]\nLOG=1\n");
  UpdateLogFile log(Program());
  WriteLogLineAt(log, "INFO", "lullpatch", 5750, "浏览器ID:[%s]", "ab");
  // The argument contains "%d" and must arrive unchanged, which shows that text once formatted is
  // not used as a format again.
  WriteLogLineAt(log, "ERROR", "kwep_crash_file_report", 12, "%s", "100%d");
  const std::string bytes = testing_support::ReadFile(LogPath());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // The length is given because the text contains zero bytes; without it the string would end
  // after "\r".
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4));
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  // "[20250811 09:03:07 042]" then the prefix.
  EXPECT_EQ(lines[0].substr(23), "[  INFO| lullpatch|005750] 浏览器ID:[ab]");
  // The timestamp takes 23 characters: the bracket at 0, eight date digits, a blank at 9, the
  // time, a blank, three digits of milliseconds and the bracket at 22.
  EXPECT_EQ(lines[0][0], '[');
  EXPECT_EQ(lines[0][9], ' ');
  EXPECT_EQ(lines[0][22], ']');
  // The level is padded to 6 characters and the component to 10, but a longer component is written
  // in full, and the number is filled with zeros to 6 digits.
  EXPECT_EQ(lines[1].substr(23), "[ ERROR|kwep_crash_file_report|000012] 100%d");
  // The mark only starts the file.
  EXPECT_EQ(bytes.find("\xFF\xFE", 2), std::string::npos);
}

TEST_F(UpdateLogTest, LongLinesAreCutAtExactly4097Units) {
  const std::string prefix = ComposeLogLine("INFO", "lullpatch", 1, "");
  // 27 is 1 + 6 + 1 + 10 + 1 + 6 + 1 + 1: brackets, bars, the three padded fields and the blank.
  // The timestamp is not part of it.
  ASSERT_EQ(prefix.size(), 27u);
  const size_t fits = kMaxLogText - prefix.size();
  // With 4070 letters fitting, the three lengths are 27 + 4069 = 4096, 27 + 4070 = 4097, and 27 +
  // 4120 = 4147 cut back to 4097.
  EXPECT_EQ(ComposeLogLine("INFO", "lullpatch", 1, std::string(fits - 1, 'a')).size(), 4096u);
  EXPECT_EQ(ComposeLogLine("INFO", "lullpatch", 1, std::string(fits, 'a')).size(), 4097u);
  EXPECT_EQ(ComposeLogLine("INFO", "lullpatch", 1, std::string(fits + 50, 'a')).size(), 4097u);
  // The message itself is cut at 4097 units; a character is never split.
  EXPECT_EQ(FormatLogText("%s", std::string(5000, 'b').c_str()).size(), 4097u);
  // The first wide character is unit 4097 and stays, the second would be 4098 and goes. Units are
  // counted, not UTF-8 bytes, of which each of these characters takes three.
  const std::string wide = FormatLogText("%s", (std::string(4096, 'c') + "测试").c_str());
  EXPECT_EQ(wide, std::string(4096, 'c') + "测");
}

TEST_F(UpdateLogTest, ALogOverOneMebibyteIsDeletedAtStart) {
  WriteIni("[SET]\nLOG=1\n");
  for (const long long size : {kMaxLogFileBytes, kMaxLogFileBytes + 1}) {
    SCOPED_TRACE(size);
    std::ofstream(LogPath(), std::ios::binary | std::ios::trunc)
        << std::string(static_cast<size_t>(size), 'x');
    // Nothing is written through this log, so whether the file exists depends on the constructor
    // alone. A file of exactly the limit stays; one more byte and it goes.
    UpdateLogFile log(Program());
    EXPECT_EQ(fs::exists(LogPath()), size == kMaxLogFileBytes);
  }
}

TEST_F(UpdateLogTest, ThreadsNeverInterleaveWithinALine) {
  WriteIni("[SET]\nLOG=1\n");
  UpdateLogFile log(Program());
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      // Each thread repeats a letter of its own 300 times, so a line mixed from two threads would
      // contain a second letter.
      const std::string body(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) WriteLogLineAt(log, "DEBUG", "lullpatch", i, "%s", body.c_str());
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& line : lines) {
    // The search starts behind the 23 characters of the timestamp and finds the end of the prefix;
    // the two added skip the bracket and the blank.
    const std::string body = line.substr(line.find("] ", 23) + 2);
    ASSERT_EQ(body, std::string(300, body[0]));
  }
}

}  // namespace
