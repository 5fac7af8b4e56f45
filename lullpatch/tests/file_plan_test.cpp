// The update file plan's pieces: paths of a file, the names the server may
// send, merging staged operations and files to verify, the check before
// staging and the staged-update record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lullpatch/core/update_service.h"
#include "lullpatch/core/version_records.h"
#include "lullpatch/update/file_operations.h"
#include "lullpatch/update/file_plan.h"
#include "lullpatch/update/full_package.h"
#include "lullpatch/update/staging.h"
#include "platform/program_dir.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Installed files resolve against the parent of the program folder (/t), while new files,
// difference files and both backups lie below the program folder itself (/t/prog). The table runs
// the server's path through trimming of blanks and of separators at both ends and through turning
// backslashes into slashes, so " /bin/ " ends up as bin.
TEST(UpdateFilePaths, FoldersOfTheServersCliPath) {
  const struct {
    const char* cliPath;
    const char* op;
    const char* installed;
    const char* newFile;
    const char* diffFile;
  } cases[] = {
      {"", "M", "/t/a.dll", "/t/prog/Update/1.0.3/a.dll", "/t/prog/DownLoadDiff/1.0.3/a.diff"},
      {"bin", "M", "/t/bin/a.dll", "/t/prog/Update/1.0.3/bin/a.dll", "/t/prog/DownLoadDiff/1.0.3/bin/a.diff"},
      {" /bin/ ", "A", "/t/bin/a.dll", "/t/prog/Update/1.0.3/bin/a.dll",
       "/t/prog/DownLoadDiff/1.0.3/bin/a.diff"},
      {"\\Program\\x64\\", "M", "/t/Program/x64/a.dll", "/t/prog/Update/1.0.3/Program/x64/a.dll",
       "/t/prog/DownLoadDiff/1.0.3/Program/x64/a.diff"},
      // The dot goes only after the separators, so one stays in front.
      {"./bin/", "M", "/t/bin/a.dll", "/t/prog/Update/1.0.3//bin/a.dll",
       "/t/prog/DownLoadDiff/1.0.3//bin/a.diff"},
      {"bin", "D", "/t/bin/a.dll", "/t/prog/Update/1.0.3/bin/a.dll", ""},
      {"bin", "X", "/t/bin/a.dll", "/t/prog/Update/1.0.3/bin/a.dll", ""},
  };
  // The step's version and the version being updated to are both 1.0.3 here, and the installed one
  // is 1.0.1. The first names the Update and DownLoadDiff folders, the other two form the backup
  // folder 1.0.1to1.0.3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cliPath + std::string(" ") + c.op);
    UpdateFilePaths paths;
    std::string refused;
    ASSERT_TRUE(BuildUpdateFilePaths("/t/prog", "1.0.3", "1.0.1", "1.0.3", c.cliPath, "a.dll", "a.diff", c.op,
                                     paths, refused))
        << refused;
    EXPECT_EQ(paths.installedFile, c.installed);
    EXPECT_EQ(paths.newFile, c.newFile);
    // Only M and A get a difference file. For D, and for an unknown code such as X, the path stays
    // empty although the build succeeds and the new file's path is still filled in.
    EXPECT_EQ(paths.diffFile, c.diffFile);
    // The backups are named by the pass's versions, not by the step.
    const std::string sub = paths.cliSubPath.empty() ? "" : paths.cliSubPath + "/";
    EXPECT_EQ(paths.tmpBackupFile, "/t/prog/Update_TmpBAK/1.0.1to1.0.3/" + sub + "a.dll");
    EXPECT_EQ(paths.backupFile, "/t/prog/UpdateBak/1.0.1to1.0.3/" + sub + "a.dll");
  }
}

// Each row spoils one argument of an otherwise valid call with operation M. Parent steps are
// refused with either separator, in the middle of a path and with blanks around the dots; drive
// letters are refused too. A target must be a bare file name, so even sub\a.dll fails, and neither
// the difference name nor the version may be empty.
TEST(UpdateFilePaths, ServerNamesThatWouldLeaveTheirFoldersAreRefused) {
  // Static, because the table keeps only the pointer from c_str(), which stays valid as long as
  // this string lives unchanged.
  static const std::string kLongName(300, 'n');
  const struct {
    const char *cliPath, *target, *diff, *version;
  } cases[] = {
      {"../x", "a.dll", "a.diff", "1.0.3"},
      {"bin/../../x", "a.dll", "a.diff", "1.0.3"},
      {"..\\..\\Windows", "a.dll", "a.diff", "1.0.3"},
      {"C:/Windows", "a.dll", "a.diff", "1.0.3"},
      {"C:\\Program Files\\X", "a.dll", "a.diff", "1.0.3"},
      {"bin/ .. /x", "a.dll", "a.diff", "1.0.3"},
      {"bin", "..", "a.diff", "1.0.3"},
      {"bin", "../a.dll", "a.diff", "1.0.3"},
      {"bin", "/etc/passwd", "a.diff", "1.0.3"},
      {"bin", "sub\\a.dll", "a.diff", "1.0.3"},
      {"bin", "C:a.dll", "a.diff", "1.0.3"},
      {"bin", "a.dll", "", "1.0.3"},
      {"bin", "a.dll", "../../a.diff", "1.0.3"},
      {"bin", "a.dll", "a.diff", "../1.0.3"},
      {"bin", "a.dll", "a.diff", ""},
      {"bin", kLongName.c_str(), "a.diff", "1.0.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cliPath) + " | " + c.target + " | " + c.diff + " | " + c.version);
    UpdateFilePaths paths;
    std::string refused;
    EXPECT_FALSE(BuildUpdateFilePaths("/t/prog", c.version, "1.0.1", "1.0.3", c.cliPath, c.target, c.diff,
                                      "M", paths, refused));
    // A refusal must come with a reason, since the caller gets nothing else to report besides
    // false.
    EXPECT_FALSE(refused.empty());
  }
  // The installed version becomes part of the backup folder's name, so it has to pass as a single
  // folder name just like the server's values.
  for (const char* local : {"../1.0.1", "1.0.1/x", "C:1"}) {
    UpdateFilePaths paths;
    std::string refused;
    EXPECT_FALSE(BuildUpdateFilePaths("/t/prog", "1.0.3", local, "1.0.3", "bin", "a.dll", "a.diff", "M",
                                      paths, refused))
        << local;
  }
  // A deletion has no difference file to name.
  UpdateFilePaths paths;
  std::string refused;
  // The same empty difference name is refused above for M, so the operation code decides whether
  // that name is checked.
  EXPECT_TRUE(
      BuildUpdateFilePaths("/t/prog", "1.0.3", "1.0.1", "1.0.3", "bin", "a.dll", "", "D", paths, refused));
  // The explicit length keeps the NUL inside the string. Passed on as a C string the name would
  // end at "a", so the name checked and the file opened would differ.
  EXPECT_FALSE(IsSafeFileName(std::string("a\0b", 3)));
}

// All values derive from the source, so a test can tell from any member which step an entry took
// its data from.
Json::Value Operation(const char* op, const char* target, const char* source) {
  Json::Value v(Json::objectValue);
  v["operation"] = op;
  v["source"] = source;
  v["target"] = target;
  v["tmpbackup"] = std::string("tmp-") + source;
  v["backup"] = std::string("bak-") + source;
  v["md5"] = std::string("md5-") + source;
  return v;
}

// M and A on one target share an entry: the later step supplies the values, the first one keeps
// its operation code. A deletion has an entry of its own. Tracing "M, D, M": s0 opens entry 0, s1
// is appended as the deletion, and s2 overwrites the values of entry 0 in place, giving M with s2
// followed by D with s1. Steps with an empty target are never merged, and codes other than the
// capital letters M, A and D add nothing.
TEST(StagedOperations, LaterStepsOfOneTargetMergeIntoOneEntry) {
  using Step = std::pair<const char*, const char*>;  // operation, target
  const struct {
    const char* name;
    std::vector<Step> steps;
    // Each entry: operation and the step (source) whose values it carries.
    std::vector<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"M twice", {{"M", "t"}, {"M", "t"}}, {{"M", "s1"}}},
      {"A then M", {{"A", "t"}, {"M", "t"}}, {{"A", "s1"}}},
      {"D then M", {{"D", "t"}, {"M", "t"}}, {{"D", "s0"}, {"M", "s1"}}},
      {"M then D", {{"M", "t"}, {"D", "t"}}, {{"M", "s0"}, {"D", "s1"}}},
      {"M, D, M", {{"M", "t"}, {"D", "t"}, {"M", "t"}}, {{"M", "s2"}, {"D", "s1"}}},
      {"two targets", {{"M", "t"}, {"M", "u"}, {"M", "t"}}, {{"M", "s2"}, {"M", "s1"}}},
      {"empty target", {{"M", ""}, {"M", ""}}, {{"M", "s0"}, {"M", "s1"}}},
      {"other codes", {{"X", "t"}, {"m", "t"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value list(Json::arrayValue);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const std::string source = "s" + std::to_string(i);
      AddFileUpdateOperation(list, Operation(c.steps[i].first, c.steps[i].second, source.c_str()));
    }
    // Stops here on a mismatch, because the loop below indexes the expected entries by the list's
    // own size.
    ASSERT_EQ(list.size(), c.expected.size());
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i]["operation"].asString(), c.expected[i].first);
      EXPECT_EQ(list[i]["source"].asString(), c.expected[i].second);
      // Digest and backup path must move together with the source; an entry mixing two steps would
      // check one file against the digest of another.
      EXPECT_EQ(list[i]["md5"].asString(), "md5-" + c.expected[i].second);
      EXPECT_EQ(list[i]["backup"].asString(), "bak-" + c.expected[i].second);
    }
  }
}

// Unlike the staged operations above, a repeated entry is replaced whole here, operation included:
// M from s1 followed by A from s2 leaves A with s2. Name and target together form the key, so the
// same name under /t/b stays separate.
TEST(StagedOperations, FilesToVerifyAreKeptOncePerFileAndTarget) {
  Json::Value list;  // null until the first entry
  auto entry = [](const char* op, const char* name, const char* target, const char* source) {
    Json::Value v(Json::objectValue);
    v["operation"] = op;
    v["targetfilename"] = name;
    v["target"] = target;
    v["source"] = source;
    v["md5"] = std::string("md5-") + source;
    return v;
  };
  AddVerifyEntry(list, entry("D", "a", "/t/a", "s0"));
  // A deletion leaves no file to verify, and skipping it must not even turn the null value into an
  // array.
  EXPECT_TRUE(list.isNull());
  AddVerifyEntry(list, entry("M", "a", "/t/a", "s1"));
  AddVerifyEntry(list, entry("A", "a", "/t/a", "s2"));
  AddVerifyEntry(list, entry("M", "a", "/t/b/a", "s3"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["source"].asString(), "s2");
  EXPECT_EQ(list[0]["operation"].asString(), "A");
  EXPECT_EQ(list[0]["md5"].asString(), "md5-s2");
  EXPECT_EQ(list[1]["source"].asString(), "s3");
}

// The valid entry always comes first, so a false result can only stem from the second one and
// shows that the check goes on past the first. Its digest is in capitals, which makes the
// comparison independent of case.
TEST(Staging, PreparedFilesAreCheckedBeforeTheRecordIsWritten) {
  testing_support::TempDir dir;
  std::ofstream(dir / "a.dll", std::ios::binary) << "abc";
  auto list = [&](const std::string& source, const std::string& md5) {
    Json::Value l(Json::arrayValue);
    Json::Value good(Json::objectValue);
    good["source"] = dir / "a.dll";
    good["md5"] = "900150983CD24FB0D6963F7D28E17F72";
    l.append(good);
    Json::Value e(Json::objectValue);
    e["source"] = source;
    e["md5"] = md5;
    l.append(e);
    return l;
  };
  // With no sources listed there is nothing that could fail, so both a null value and an empty
  // array pass.
  EXPECT_TRUE(CheckStagedSources(Json::Value()));
  EXPECT_TRUE(CheckStagedSources(Json::Value(Json::arrayValue)));
  EXPECT_TRUE(CheckStagedSources(list(dir / "a.dll", "900150983cd24fb0d6963f7d28e17f72")));
  EXPECT_FALSE(CheckStagedSources(list(dir / "moved.dll", "900150983cd24fb0d6963f7d28e17f72")));
  EXPECT_FALSE(CheckStagedSources(list(dir / "a.dll", "NULL")));
  // This is the digest of empty input, while a.dll holds "abc".
  EXPECT_FALSE(CheckStagedSources(list(dir / "a.dll", "d41d8cd98f00b204e9800998ecf8427e")));
  // An empty path must not pass as an empty file, even when the digest given is that of empty
  // input.
  EXPECT_FALSE(CheckStagedSources(list("", "d41d8cd98f00b204e9800998ecf8427e")));
}

TEST(Staging, TheRecordIsReplacedWholeOrNotAtAll) {
  testing_support::TempDir dir;
  UpdateService service;
  // The record is written to this folder, so it has to be set before the first write.
  service.exeDir = dir.path();
  const std::string record = dir / "_fileupdate.json";
  const std::string text = "{\n\t\"update\" : [],\n\t\"version\" : \"2.0.0\"\n}\n";
  ASSERT_TRUE(WriteFileUpdateJson(service, text, {1, 0}));
  EXPECT_EQ(testing_support::ReadFile(record), text);
  // The text goes to a .tmp file beside the record first, and none may be left over after success.
  EXPECT_FALSE(fs::exists(record + ".tmp"));
  // Nothing to write leaves the record alone.
  EXPECT_TRUE(WriteFileUpdateJson(service, "", {1, 0}));
  EXPECT_EQ(testing_support::ReadFile(record), text);
  // A record that cannot be made leaves the earlier one as it was.
  fs::create_directory(record + ".tmp");
  // A folder now occupies the temporary file's name, so the write fails before the record itself
  // is touched.
  EXPECT_FALSE(WriteFileUpdateJson(service, "{}\n", {2, 0}));
  EXPECT_EQ(testing_support::ReadFile(record), text);
  EXPECT_EQ(ReadCachedVersion(record), "");
}

}  // namespace

namespace {

TEST(FullPackage, TheAnsweringPrimaryServerTakesTheOthersPlaceInThePackageAddress) {
  testing_support::TempDir dir;
  // The unnamed stream is closed at the end of this statement, so the settings are on disk before
  // they are read.
  std::ofstream(dir / "lullpatch.ini") << "[SERVER]\r\nAddress1=10.0.0.1\r\nAddress2=10.0.0.2\r\n";
  platform::OverrideProgramDirectory(dir.path());
  const struct {
    const char* url;
    const char* env;
    const char* expected;
  } cases[] = {
      {"http://10.0.0.2:8090/f/Program.zip", "01", "http://10.0.0.1:8090/f/Program.zip"},
      {"http://10.0.0.1:8090/f/Program.zip", "02", "http://10.0.0.2:8090/f/Program.zip"},
      {"http://10.0.0.1:8090/f/Program.zip", "01", "http://10.0.0.1:8090/f/Program.zip"},
      {"http://10.0.0.2:8090/f/Program.zip", "03", "http://10.0.0.2:8090/f/Program.zip"},
      {"http://10.0.0.2:8090/f/Program.zip", "01,02", "http://10.0.0.2:8090/f/Program.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramZipUrl(c.url, c.env), c.expected) << c.url << " " << c.env;
  // Without both addresses nothing is swapped.
  std::ofstream(dir / "lullpatch.ini", std::ios::trunc) << "[SERVER]\r\nAddress1=10.0.0.1\r\n";
  // The rewritten settings count on the very next call. With Address2 gone, the same input that
  // was swapped in the first row comes back unchanged.
  EXPECT_EQ(ProgramZipUrl("http://10.0.0.2:8090/f/Program.zip", "01"), "http://10.0.0.2:8090/f/Program.zip");
  // The override is process-wide and would otherwise leave later tests pointing at a folder that
  // is deleted when this test ends.
  platform::OverrideProgramDirectory("");
}

}  // namespace
