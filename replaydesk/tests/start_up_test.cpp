#include "replaydesk/start_up.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/process_runner.h"
#include "testing/temp_dir.h"

namespace replaydesk {
namespace {

using testing_support::TempDir;
using Args = std::vector<std::string>;

TEST(SplitCommandLine, QuotesBlanksAndBackslashes) {
  struct Case {
    const char* text;
    bool strip;
    Args expected;
  } cases[] = {
      {"\"C:\\Program Files\\replay.exe\" -P \"D:\\rec\\day one.7z\" /t 7", true,
       {"C:\\Program Files\\replay.exe", "-P", "D:\\rec\\day one.7z", "/t", "7"}},
      {"\"C:\\Program Files\\replay.exe\" -P \"D:\\rec\\day one.7z\"", false,
       {"\"C:\\Program Files\\replay.exe\"", "-P", "\"D:\\rec\\day one.7z\""}},
      // One backslash before a quote: a literal quote, and quoting goes on.
      {"a \"b\\\" c\" d", false, {"a", "\"b\" c\"", "d"}},
      // Two backslashes before a quote: one backslash and a literal quote.
      {"a b\\\\\"c d", false, {"a", "b\\\"c", "d"}},
      {"  lead\t\ttabs  ", false, {"lead", "tabs"}},
      {"\\start", false, {"\\start"}},
      {"\"\"", true, {""}},
      {"", true, {}},
  };
  for (const Case& c : cases) {
    auto split = SplitCommandLine(c.text, c.strip);
    ASSERT_TRUE(split.has_value()) << c.text;
    EXPECT_EQ(*split, c.expected) << c.text;
  }
  EXPECT_FALSE(SplitCommandLine(nullptr, true).has_value());
}

TEST(StartOptions, ArchiveRingSizeAndMode) {
  struct Case {
    Args arguments;
    std::string folder;
    int ring;
    bool withArguments;
  } cases[] = {
      {{"replay", "-P", "D:\\rec\\day one.7z", "/t", "7"}, "D:\\rec\\day one.7z", 7, true},
      {{"replay"}, "", 5, false},
      {{"replay", "unknown"}, "", 5, true},
      {{"replay", "-p", "a.7z", "-t"}, "a.7z", 5, true},
      {{"replay", "-T", "x"}, "", 0, true},
      {{"replay", "-x", "-p"}, "", 5, true},
  };
  for (const Case& c : cases) {
    StartParameters p = ParseStartOptions(c.arguments);
    EXPECT_EQ(p.recordFolder, c.folder);
    EXPECT_EQ(p.ringSize, c.ring);
    EXPECT_EQ(p.startedWithArguments, c.withArguments);
  }
}

TEST(ResolvePath, AnchorsRelativePathsAtTheProgramFolder) {
  setenv("REPLAY_ROOT", "/srv/records", 1);
  unsetenv("REPLAY_UNSET");
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {".\\ZeltSystem.ini", "/opt/replay/ZeltSystem.ini"},
      {"records\\vtrecord", "/opt/replay/records/vtrecord"},
      {"\\records\\vtrecord", "/opt/replay/records/vtrecord"},
      {"..\\shared\\.\\x", "/opt/shared/x"},
      {"%REPLAY_ROOT%\\vtrecord", "/srv/records/vtrecord"},
      {"%REPLAY_UNSET%\\vtrecord", "/opt/replay/%REPLAY_UNSET%/vtrecord"},
      {"/var/rec/../log/vtrecord", "/var/log/vtrecord"},
      {"d:\\dovrik\\temp\\vtrecord", "d:/dovrik/temp/vtrecord"},
      {"\\\\server\\share\\rec", "//server/share/rec"},
      {"HKLM\\Software\\x", "HKLM\\Software\\x"},
      {"2147483650\\Software", "2147483650\\Software"},
      {"", "/opt/replay"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolvePath(c.path, "/opt/replay"), c.expected) << c.path;
  EXPECT_EQ(ResolvePath(std::string(400, 'a'), "/opt").size(), 259u);
}

TEST(UnpackArchive, RunsTheArchiverWithOneArgumentEach) {
  Args seen;
  int slept = 0;
  auto run = [&seen](const Args& argv) {
    seen = argv;
    return true;
  };
  std::string result = UnpackArchive(ArchiveOutputFolder("/rec/day 1.zip"), "/rec/day 1.zip",
                                     "/usr/bin/7za", "/opt/replay", run,
                                     [&slept](int ms) { slept += ms; });
  EXPECT_EQ(result, "/rec/day 1.zip");
  EXPECT_EQ(seen, (Args{"/usr/bin/7za", "x", "/rec/day 1.zip", "-o/rec/day 1", "*.*", "-y"}));
  EXPECT_EQ(slept, 2000);  // the archive cannot be opened afterwards

  // A hostile archive name stays one argument.
  UnpackArchive("/rec/x", "/rec/x\"; rm -rf ~; \".7z", "/usr/bin/7za", "/opt", run, [](int) {});
  EXPECT_EQ(seen[2], "/rec/x\"; rm -rf ~; \".7z");

  // A short archive path: the output folder is the program's own; the archiver still runs.
  EXPECT_EQ(ArchiveOutputFolder("a.7"), "");
  seen.clear();
  UnpackArchive("", "a.7", "/usr/bin/7za", "/opt/replay", run, [](int) {});
  EXPECT_EQ(seen[3], "-o/opt/replay");

  // An archiver that cannot start: an empty result.
  EXPECT_EQ(UnpackArchive("/rec/x", "/rec/x.7z", "/nonexistent/7za", "/opt",
                          SystemArchiverRunner(), [](int) {}),
            "");
}

TEST(UnpackArchive, RealArchiverUnpacksARecordFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "src/day1");
  std::ofstream(dir / "src/day1/VTScrClt.ini") << "[curfile]\ncurfile=0\n";
  std::ofstream(dir / "src/day1/data0.dat") << "record";
  auto made = platform::RunProcess({"7za", "a", "-tzip", dir / "day1.zip", dir / "src/day1/*"}, {});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::string result = UnpackArchive(ArchiveOutputFolder(dir / "day1.zip"), dir / "day1.zip",
                                     "/usr/bin/7za", "/", SystemArchiverRunner(), [](int) {});
  EXPECT_EQ(result, dir / "day1.zip");
  EXPECT_TRUE(std::filesystem::exists(dir / "day1/VTScrClt.ini"));
  EXPECT_TRUE(std::filesystem::exists(dir / "day1/data0.dat"));
}

TEST(SystemSettings, DefaultsAndValues) {
  TempDir dir;
  SystemSettings defaults = LoadSystemSettings(dir.path(), "/home/teller/.local/share/replaydesk");
  EXPECT_EQ(defaults.ringSize, 10);
  EXPECT_EQ(defaults.recordFolder, "/home/teller/.local/share/replaydesk/vtrecord");
  EXPECT_EQ(defaults.archiver, "/usr/bin/7za");
  std::ofstream(dir / "ZeltSystem.ini") << "[VTRecord]\r\nVTRecordDict=\r\n";
  EXPECT_EQ(LoadSystemSettings(dir.path(), "/data/replaydesk").recordFolder,
            "/data/replaydesk/vtrecord");

  std::ofstream(dir / "ZeltSystem.ini") << "[VTRecord]\r\nVTRecordNum=3\r\nVTRecordDict=records\r\n"
                                        << "[Replay]\r\nArchiver=/opt/7z/7za\r\n";
  SystemSettings set = LoadSystemSettings(dir.path());
  EXPECT_EQ(set.ringSize, 3);
  EXPECT_EQ(set.recordFolder, dir / "records/vtrecord");
  EXPECT_EQ(set.archiver, "/opt/7z/7za");
}

TEST(SystemSettings, DefaultRootIsInTheUsersDataFolder) {
  struct Case {
    const char* data;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/srv/data", "/home/teller", "/srv/data/replaydesk"},
      {nullptr, "/home/teller", "/home/teller/.local/share/replaydesk"},
      {"relative/data", "/home/teller", "/home/teller/.local/share/replaydesk"},
      {nullptr, nullptr, "temp"},
  };
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const Case& c : cases) {
    c.data ? setenv("XDG_DATA_HOME", c.data, 1) : unsetenv("XDG_DATA_HOME");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    EXPECT_EQ(DefaultRecordRoot(), c.expected);
  }
  unsetenv("XDG_DATA_HOME");
  if (!savedHome.empty()) setenv("HOME", savedHome.c_str(), 1);
  EXPECT_EQ(LoadSystemSettings("/opt/replay", "temp").recordFolder, "/opt/replay/temp/vtrecord");
}

}  // namespace
}  // namespace replaydesk
