// Preparing a staged update: the exact scripts and record left for the
// browser, the new copies and backups, and what each failure leaves behind.
#include "lullpatch/apply/apply_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "lullpatch/apply/restart_scripts.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/tests/apply_test_layout.h"
#include "platform/code_page.h"
#include "platform/registry_store.h"

namespace {

namespace fs = std::filesystem;
using lullpatch_testing::Exists;
using lullpatch_testing::WriteFile;

// Script text as the browser reads it: ANSI code page, CR LF.
std::string ScriptBytes(std::string text, const std::map<std::string, std::string>& values) {
  // Each placeholder is replaced until none is left, so a value must not contain its own
  // placeholder or the inner loop would never end. A value that contained a later placeholder in
  // map order would have that one replaced too.
  for (const auto& [name, value] : values)
    for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  std::string crlf;
  // The raw strings in the tests have bare line feeds, so each one becomes CR LF here. The
  // expected text must hold no carriage return of its own, which would then stand twice.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The code page conversion comes last, so the searches above run on the same UTF-8 as the
  // placeholders and the paths put in their place.
  return platform::Utf8ToGbk(crlf);
}

// Each test gets a browser of its own at version 1.0.0 with an empty Program folder. A test puts
// old files in Program, stages entries and a record through layout_, and then calls
// ApplyStagedUpdate. The results are read back from disk and from the two report flags, since the
// call's only argument is service_.
class ApplyTest : public ::testing::Test {
 protected:
  // layout_ is built before this body runs, so the folders, the working directory and
  // KWEP_REGISTRY_FILE are in place by the time the version file and the registry value are
  // written.
  ApplyTest() {
    service_.exeDir = layout_.exe();
    service_.localVersion = "1.0.0";
    // No server answer is needed: the staged record names the new version.
    service_.serverVersion = "";
    // The installed version is held twice, in the service and in this file, and the two agree
    // here. Preparation needs the file itself: without it no script is made, even though
    // service_.localVersion is set.
    WriteFile(layout_.exe() + "/_version", "1.0.0");
    platform::WriteRegistryValue(UninstallKey(), "InstallDate", "20200101");
    // Both flags live outside the fixture and keep their value from one test to the next. Without
    // this reset, a true left by an earlier test could pass for the result of the current one.
    ReportUpdateResult = false;
    ReportCreateScriptFile = false;
  }
  std::string Exe(const std::string& name) const { return layout_.exe() + "/" + name; }
  std::string Program(const std::string& name) const { return layout_.browser() + "/Program/" + name; }
  // The backup folder is named after the step from old to new version, 1.0.0to2.0.0, which is also
  // the default pair that Stage puts in the entries. A test that stages another pair can't use
  // this helper.
  std::string Backup(const std::string& name) const { return Exe("UpdateBak/1.0.0to2.0.0/Program/" + name); }
  // Nothing of a preparation is there: no script, no restore script, no record,
  // no new copy.
  void ExpectNothingPrepared() {
    // The staged record isn't in this list on purpose: a refused update keeps its
    // _fileupdate.json, and the caller checks that separately.
    for (const char* name : {kUpdateScript, kUpdateScriptTemp, kRestoreScript, kRollbackRecord})
      EXPECT_FALSE(Exists(Exe(name))) << name;
    // The walk goes into subfolders and compares whole paths, so a new copy is found at any depth
    // under Program.
    for (const auto& file : fs::recursive_directory_iterator(layout_.browser() + "/Program"))
      EXPECT_EQ(file.path().string().find("NewVer"), std::string::npos) << file.path();
    EXPECT_FALSE(ReportUpdateResult);
  }

  // Declared before service_, so the temporary installation exists for the whole life of the
  // service and is removed after it.
  lullpatch_testing::InstalledLayout layout_;
  UpdateService service_;
};

// Four entries cover four kinds of target: a plain replacement, an added file, the update tool
// relayfix.exe and a name outside ASCII. Both scripts are compared byte for byte, so a changed
// blank, a swapped line or a wrong line end fails the test.
TEST_F(ApplyTest, ScriptsRestoreScriptAndRecordAreExact) {
  WriteFile(Program("app.exe"), "old app");
  WriteFile(Program("relayfix.exe"), "old tool");
  WriteFile(Program("说明.txt"), "old text");
  Json::Value entries(Json::arrayValue);
  entries.append(layout_.Stage("M", "Program", "app.exe", "new app"));
  entries.append(layout_.Stage("A", "Program", "new.dll", "new dll"));
  entries.append(layout_.Stage("M", "Program", "relayfix.exe", "new tool"));
  entries.append(layout_.Stage("M", "Program", "说明.txt", "new text"));
  layout_.WriteStagedRecord(entries);

  ApplyStagedUpdate(service_);

  const std::string key = UninstallKey();
  const std::string restore = layout_.Read(Exe(kRestoreScript));
  const std::string restoreText = platform::GbkToUtf8(restore);
  // The update tool's aside name carries the time of preparation.
  const size_t at = restoreText.find("\"relayfix.exe.");
  ASSERT_NE(at, std::string::npos);
  // The searched text is 14 characters long with its opening quote and last dot, so the stamp
  // starts at at + 14; the second 14 is the length of the stamp itself. The opening quote makes
  // the search hit the bare new name in the ren line, because in a full path a slash stands before
  // the file name.
  const std::string stamp = restoreText.substr(at + 14, 14);
  // The stamp is taken from the script under test and then put into the expected text, so the
  // exact comparison can't catch a bad one. This check of 14 digits is what does.
  ASSERT_TRUE(IsAllDigits(stamp) && stamp.size() == 14) << stamp;
  const std::map<std::string, std::string> values{{"<B>", layout_.browser()},
                                                  {"<E>", layout_.exe()},
                                                  {"<KEY>", key},
                                                  {"<DATE>", LocalDateText()},
                                                  {"<STAMP>", stamp}};
  // A replaced file takes four steps: delete an old aside copy, move the current file aside, give
  // the new copy its name, delete the aside copy. The added new.dll needs only the rename, and
  // relayfix.exe has no line here at all. If app.exe can't be renamed, its name stays taken, the
  // second ren fails too and app.exeNewVer remains, which is the sign the restore script looks for
  // when it is called near the end.
  EXPECT_EQ(layout_.Read(Exe(kUpdateScript)), ScriptBytes(R"(REM "1.0.0"
del /s /q /f "<B>/Program/app.exeOldVer"
ren "<B>/Program/app.exe" "app.exeOldVer"
ren "<B>/Program/app.exeNewVer" "app.exe"
del /s /q /f "<B>/Program/app.exeOldVer"
ren "<B>/Program/new.dllNewVer" "new.dll"
del /s /q /f "<B>/Program/说明.txtOldVer"
ren "<B>/Program/说明.txt" "说明.txtOldVer"
ren "<B>/Program/说明.txtNewVer" "说明.txt"
del /s /q /f "<B>/Program/说明.txtOldVer"
set /p=2.0.0<nul>"<E>/_version"
reg add "<KEY>" /v DisplayVersion /d 2.0.0 /f
reg add "<KEY>" /v InstallDate /d <DATE> /f
rd /s /q "<E>/Update"
del /s /q /f "<E>/_fileupdate.json"
ren UpdateVersion_temp.json UpdateVersion.json
call restore_version.bat
del /s /q /f restore_version.bat
)",
                                                          values));
  // Replaced files get a flag line and the added new.dll gets none. The goto :eof before the label
  // keeps a run with flag 0 from falling through into the restore lines. An added file is deleted
  // under both names, since its rename may or may not have happened. relayfix.exe is first renamed
  // aside and only then is its backup moved in, while the other backups are moved straight over
  // their targets. The date 20200101 is the one the constructor stored.
  EXPECT_EQ(restore, ScriptBytes(R"(setlocal enabledelayedexpansion
set "flag=0"
if exist "<B>/Program/app.exeNewVer" ( set "flag=1" )
if exist "<B>/Program/relayfix.exeNewVer" ( set "flag=1" )
if exist "<B>/Program/说明.txtNewVer" ( set "flag=1" )
if "!flag!"=="1" (
   call :restore_version
) else (
  rd /s /q  "<E>/DownLoadDiff"
)
endlocal
goto :eof
:restore_version
move  "<E>/UpdateBak/1.0.0to2.0.0/Program/app.exe"  "<B>/Program/app.exe"
del /q /f  "<B>/Program/new.dllNewVer"
del /q /f  "<B>/Program/new.dll"
ren  "<B>/Program/relayfix.exe"  "relayfix.exe.<STAMP>"
move  "<E>/UpdateBak/1.0.0to2.0.0/Program/relayfix.exe"  "<B>/Program/relayfix.exe"
move  "<E>/UpdateBak/1.0.0to2.0.0/Program/说明.txt"  "<B>/Program/说明.txt"
reg add "<KEY>" /v DisplayVersion /d 1.0.0 /f
reg add "<KEY>" /v InstallDate /d 20200101 /f
set /p=1.0.0<nul>"<E>/_version"
goto :eof

)",
                                 values));
  // The record keeps every member of every entry, in the styled form.
  Json::Value expected(Json::objectValue);
  expected["newVersion"] = "2.0.0";
  expected["oldVersion"] = "1.0.0";
  expected["update"] = entries;
  // Read back without a code page conversion, unlike the scripts. The order in which expected was
  // filled doesn't matter, because the library writes members sorted by name.
  EXPECT_EQ(layout_.Read(Exe(kRollbackRecord)), expected.toStyledString());

  // New copies beside their targets, backups of what they replace.
  for (const auto& [name, newBytes, oldBytes] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"app.exe", "new app", "old app"},
           {"relayfix.exe", "new tool", "old tool"},
           {"说明.txt", "new text", "old text"}}) {
    EXPECT_EQ(layout_.Read(Program(name + "NewVer")), newBytes);
    // Preparing leaves the target untouched; the swap is left to the script, so the old bytes must
    // still be here next to the finished new copy.
    EXPECT_EQ(layout_.Read(Program(name)), oldBytes);
    EXPECT_EQ(layout_.Read(Backup(name)), oldBytes);
  }
  EXPECT_EQ(layout_.Read(Program("new.dllNewVer")), "new dll");
  // An added file replaces nothing, so there is nothing to back up, and the restore script deletes
  // it instead of moving a copy back.
  EXPECT_FALSE(Exists(Backup("new.dll")));
  // The version file is saved along with the replaced files, inside the backup's Program folder.
  EXPECT_EQ(layout_.Read(Backup("_version")), "1.0.0");
  // The staged record outlives the preparation because the update script deletes it itself, after
  // the files have been swapped.
  EXPECT_TRUE(Exists(Exe(kStagedUpdateFile)));
  EXPECT_FALSE(Exists(Exe(kUpdateScriptTemp)));
  EXPECT_TRUE(ReportUpdateResult);
  EXPECT_TRUE(ReportCreateScriptFile);

  // A waiting script stops the next call before it touches anything.
  fs::remove(Backup("app.exe"));
  // The backup removed above serves as a marker. app.exe and the staged record are both still
  // there, so a second full pass would make the backup again.
  ApplyStagedUpdate(service_);
  EXPECT_FALSE(Exists(Backup("app.exe")));
}

// With only added files there is no flag line, so flag stays 0 and the restore branch isn't taken,
// yet the restore lines are still written. The test also empties the registry store, which drops
// the InstallDate set by the constructor.
TEST_F(ApplyTest, AddedFilesOnlyNeverRestoreAndRecordTheirEntries) {
  Json::Value entries(Json::arrayValue);
  entries.append(layout_.Stage("A", "Program", "b.dll", "b"));
  layout_.WriteStagedRecord(entries);
  // Without an InstallDate the restore script sets none; the update script still does.
  WriteFile(platform::RegistryFilePath(), "");

  ApplyStagedUpdate(service_);

  // No <DATE> or <STAMP> is needed: the restore script has no date to put back, and no
  // relayfix.exe to rename aside.
  const std::map<std::string, std::string> values{
      {"<B>", layout_.browser()}, {"<E>", layout_.exe()}, {"<KEY>", UninstallKey()}};
  EXPECT_EQ(layout_.Read(Exe(kRestoreScript)), ScriptBytes(R"(setlocal enabledelayedexpansion
set "flag=0"
if "!flag!"=="1" (
   call :restore_version
) else (
  rd /s /q  "<E>/DownLoadDiff"
)
endlocal
goto :eof
:restore_version
del /q /f  "<B>/Program/b.dllNewVer"
del /q /f  "<B>/Program/b.dll"
reg add "<KEY>" /v DisplayVersion /d 1.0.0 /f
set /p=1.0.0<nul>"<E>/_version"
goto :eof

)",
                                                           values));
  EXPECT_NE(
      platform::GbkToUtf8(layout_.Read(Exe(kUpdateScript))).find("/v InstallDate /d " + LocalDateText()),
      std::string::npos);
  // The expected text is spelled out by hand because the other test builds its side with
  // toStyledString as well and wouldn't notice a change in the writer's layout. The paths go in
  // unescaped, so the temporary folder's path must hold no character that JSON escapes.
  const std::string b = layout_.browser() + "/Program/b.dll", e = layout_.exe();
  // The library's styled form: tabs, members by name, one line end.
  EXPECT_EQ(layout_.Read(Exe(kRollbackRecord)),
            "{\n"
            "\t\"newVersion\" : \"2.0.0\",\n"
            "\t\"oldVersion\" : \"1.0.0\",\n"
            "\t\"update\" : \n"
            "\t[\n"
            "\t\t{\n"
            "\t\t\t\"backup\" : \"" +
                e +
                "/UpdateBak/1.0.0to2.0.0/Program/b.dll\",\n"
                "\t\t\t\"md5\" : \"0123456789abcdef0123456789abcdef\",\n"
                "\t\t\t\"operation\" : \"A\",\n"
                "\t\t\t\"source\" : \"" +
                e +
                "/Update/2.0.0/Program/b.dll\",\n"
                "\t\t\t\"target\" : \"" +
                b +
                "\",\n"
                "\t\t\t\"tmpbackup\" : \"" +
                e +
                "/Update_TmpBAK/1.0.0to2.0.0/Program/b.dll\"\n"
                "\t\t}\n"
                "\t]\n"
                "}\n");
}

// The table separates two kinds of failure. A record that isn't JSON, or whose update member isn't
// an array, is deleted. An empty record, or a preparation that fails on a file, leaves the record
// where it is.
TEST_F(ApplyTest, WhatEachOutcomeLeaves) {
  const struct {
    const char* name;
    std::function<void()> setup;
    bool prepared;    // update.list in place
    bool recordKept;  // _fileupdate.json still there
  } cases[] = {
      {"no record", [] {}, false, false},
      {"empty record", [this] { WriteFile(Exe(kStagedUpdateFile), ""); }, false, true},
      {"record not JSON", [this] { WriteFile(Exe(kStagedUpdateFile), "{\"update\":["); }, false, false},
      {"update is an object", [this] { WriteFile(Exe(kStagedUpdateFile), R"({"update":{}})"); }, false,
       false},
      {"update is a string", [this] { WriteFile(Exe(kStagedUpdateFile), R"({"update":"x"})"); }, false,
       false},
      {"staged file missing",
       [this] {
         Json::Value entries(Json::arrayValue);
         entries.append(layout_.Stage("M", "Program", "app.exe", "new"));
         // Stage has written the source file, so it is taken away again to leave an entry that
         // names a file which isn't there.
         fs::remove(entries[0]["source"].asString());
         layout_.WriteStagedRecord(entries);
       },
       false, true},
      {"backup cannot be made",
       [this] {
         // The old app.exe gives the update something to back up. The plain file written next
         // stands at the path of the backup's Program folder, so that folder can't be created.
         WriteFile(Program("app.exe"), "old");
         WriteFile(Exe("UpdateBak/1.0.0to2.0.0/Program"), "a file where the folder goes");
         Json::Value entries(Json::arrayValue);
         entries.append(layout_.Stage("M", "Program", "app.exe", "new"));
         layout_.WriteStagedRecord(entries);
       },
       false, true},
      {"no version file",
       [this] {
         // Only the file goes; service_.localVersion still says 1.0.0, so the failure comes from
         // the missing file and not from an unknown version.
         fs::remove(Exe("_version"));
         layout_.WriteStagedRecord(Json::Value(Json::arrayValue));
       },
       false, true},
      // A version-only update still gets its version backup folder.
      {"empty update list", [this] { layout_.WriteStagedRecord(Json::Value(Json::arrayValue)); }, true, true},
      {"empty waiting script is replaced",
       [this] {
         WriteFile(Exe(kUpdateScript), "");
         layout_.WriteStagedRecord(Json::Value(Json::arrayValue));
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one installation. A script left by one case would stop the next call at
    // once, and a leftover record would spoil the case that has none.
    for (const char* name : {kStagedUpdateFile, kUpdateScript, kRestoreScript}) fs::remove(Exe(name));
    // This also clears the plain file that the backup case puts in place of a folder; _version is
    // written again because one case deletes it.
    fs::remove_all(Exe("UpdateBak"));
    WriteFile(Exe("_version"), "1.0.0");
    ReportUpdateResult = false;
    c.setup();
    ApplyStagedUpdate(service_);
    // The size counts as well as the existence, since one setup creates an empty script that must
    // be replaced by a filled one.
    EXPECT_EQ(Exists(Exe(kUpdateScript)) && fs::file_size(Exe(kUpdateScript)) > 0, c.prepared);
    EXPECT_EQ(bool(ReportUpdateResult), c.prepared);
    EXPECT_EQ(Exists(Exe(kStagedUpdateFile)), c.recordKept);
    EXPECT_FALSE(Exists(Exe(kUpdateScriptTemp)));
  }
}

// old.dll exists and gone.dll doesn't, so the test shows both sides of a deletion: a present file
// is backed up and gets a del line, and a file that is already absent gets no line in the update
// script.
TEST_F(ApplyTest, DeletedFileIsBackedUpDeletedAndRestorable) {
  WriteFile(Program("old.dll"), "old");
  Json::Value entries(Json::arrayValue);
  entries.append(layout_.Stage("D", "Program", "old.dll", ""));
  entries.append(layout_.Stage("D", "Program", "gone.dll", ""));
  layout_.WriteStagedRecord(entries);

  ApplyStagedUpdate(service_);

  const std::string update = platform::GbkToUtf8(layout_.Read(Exe(kUpdateScript)));
  // The line ends on both sides make the search match a whole line and not part of a longer one.
  EXPECT_NE(update.find("\r\ndel /q /f \"" + Program("old.dll") + "\"\r\n"), std::string::npos);
  EXPECT_EQ(update.find("gone.dll"), std::string::npos);
  EXPECT_EQ(layout_.Read(Backup("old.dll")), "old");
  EXPECT_NE(platform::GbkToUtf8(layout_.Read(Exe(kRestoreScript)))
                .find("move  \"" + Backup("old.dll") + "\"  \"" + Program("old.dll") + "\"\r\n"),
            std::string::npos);
}

// Each row changes one value and leaves the others at their defaults, so a refusal can be traced
// to that value. The values end up in batch lines and paths, where a quote, &, % or a line end
// changes what a line means; ! does so too because the restore script turns on delayed expansion.
TEST_F(ApplyTest, HostileValuesAreRefusedWithNothingWritten) {
  const struct {
    const char* name;
    std::string localVersion = "1.0.0";
    std::string version = "2.0.0";
    std::string fileName = "app.exe";
    std::string tmpbackupFrom = "Update_TmpBAK";  // replaced in the entry's tmpbackup
    std::string tmpbackupTo = "Update_TmpBAK";
  } cases[] = {
      {"installed version with a blank and &", "1.0 & del /q x"},
      {"installed version with a quote", "1.0\""},
      {"installed version with %", "%PATH%"},
      {"installed version with a line end", "1.0\r\nrd /s /q c:"},
      {"empty installed version", ""},
      {"staged version with &", "1.0.0", "2.0&calc"},
      {"staged version with ..", "1.0.0", "../2.0"},
      {"empty staged version", "1.0.0", ""},
      {"file name with a quote", "1.0.0", "2.0.0", "a\" & calc & \".exe"},
      {"file name with &", "1.0.0", "2.0.0", "a&b.exe"},
      {"file name with %", "1.0.0", "2.0.0", "%TEMP%.exe"},
      {"file name with !", "1.0.0", "2.0.0", "a!flag!.exe"},
      {"file name with a line end", "1.0.0", "2.0.0", "a.exe\r\nrd x"},
      {"target climbing up", "1.0.0", "2.0.0", "../../outside.exe"},
      {"backup climbing up", "1.0.0", "2.0.0", "app.exe", "Update_TmpBAK", "Update_TmpBAK/../.."},
      {"backup outside the staging folder", "1.0.0", "2.0.0", "app.exe", "Update_TmpBAK", "Elsewhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Program("app.exe"), "old");
    service_.localVersion = c.localVersion;
    Json::Value entry = layout_.Stage("M", "Program", "app.exe", "new");
    // Only the record gets the unusual name; the staged file keeps the plain name app.exe, so the
    // row doesn't depend on what the file system accepts. The climbing row gives
    // <browser>/Program/../../outside.exe, which lies one level above the browser folder.
    entry["target"] = layout_.browser() + "/Program/" + c.fileName;
    std::string tmpbackup = entry["tmpbackup"].asString();
    // With the default members the text is replaced by itself. In the climbing row
    // Update_TmpBAK/../.. leads back out of the updater's folder into the browser folder. The
    // searched text must occur in the path, or replace would throw.
    tmpbackup.replace(tmpbackup.find(c.tmpbackupFrom), c.tmpbackupFrom.size(), c.tmpbackupTo);
    entry["tmpbackup"] = tmpbackup;
    Json::Value entries(Json::arrayValue);
    entries.append(entry);
    layout_.WriteStagedRecord(entries, c.version);

    ApplyStagedUpdate(service_);

    ExpectNothingPrepared();
    // Without even the backup folder, the refusal must come before the first file is copied. That
    // is also why the rows need no clean-up between them: only the staged record stays, and the
    // next row overwrites it.
    EXPECT_FALSE(Exists(Exe("UpdateBak")));
    EXPECT_TRUE(Exists(Exe(kStagedUpdateFile)));
  }
}

// Every name a line joins to a path takes that path's own separator, so the
// lines agree with the paths of the staged record whichever form they have.
TEST(RestartScripts, NamesJoinAPathWithItsOwnSeparator) {
  // In the mixed row the two paths end differently: C:\b/Program\a.dll has a backslash last and
  // C:\b/prog a slash, so the aside name follows a backslash while _version follows a slash.
  const struct {
    const char* target;
    const char* exeDir;
    const char* deleteAside;
    const char* setVersion;
  } cases[] = {
      {"/b/Program/a.dll", "/b/prog", "del /s /q /f \"/b/Program/a.dllOldVer\"",
       "set /p=2.0<nul>\"/b/prog/_version\""},
      {"C:\\b\\Program\\a.dll", "C:\\b\\prog", "del /s /q /f \"C:\\b\\Program\\a.dllOldVer\"",
       "set /p=2.0<nul>\"C:\\b\\prog\\_version\""},
      // Only the last separator counts.
      {"C:\\b/Program\\a.dll", "C:\\b/prog", "del /s /q /f \"C:\\b/Program\\a.dllOldVer\"",
       "set /p=2.0<nul>\"C:\\b/prog/_version\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    TargetParts parts;
    ASSERT_TRUE(SplitTarget(c.target, parts));
    EXPECT_EQ(DeleteAsideLine(parts, parts.name + "OldVer"), c.deleteAside);
    // The suffix goes straight onto the full target, so splitting and joining must give back the
    // same path, separators included.
    EXPECT_EQ(BesideTarget(parts, "OldVer"), std::string(c.target) + "OldVer");
    EXPECT_EQ(SetVersionLine("2.0", c.exeDir), c.setVersion);
  }
}

}  // namespace
