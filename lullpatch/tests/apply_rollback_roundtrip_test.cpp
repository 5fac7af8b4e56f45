// The scripts carried out as the browser carries them out at its next start:
// an update installs the new files and version, a failed one puts the old
// ones back, and a rollback after it restores the original installation.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "lullpatch/apply/apply_update.h"
#include "lullpatch/apply/restart_scripts.h"
#include "lullpatch/apply/rollback.h"
#include "lullpatch/apply/rollback_check.h"
#include "lullpatch/config/client_config.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/report/browser_report.h"
#include "lullpatch/tests/apply_test_layout.h"
#include "lullpatch/tests/script_interpreter.h"
#include "lullpatch/update/command_notifier.h"
#include "platform/registry_store.h"
#include "testing/servers/fake_bank_server.h"

namespace {

namespace fs = std::filesystem;
using lullpatch_testing::Exists;
using lullpatch_testing::InstalledLayout;
using lullpatch_testing::ScriptInterpreter;
using lullpatch_testing::WriteFile;

class RoundTripTest : public ::testing::Test {
 protected:
  RoundTripTest() {
    CommandNotifier::Instance().ResetForTest();
    ChangeClientValues([&](ClientValueSet& v) {
      v = ClientValueSet();
      v.updateUrl = bank_.BaseUrl();
    });
    service_.exeDir = layout_.exe();
    service_.localVersion = "1.0.0";
    service_.serverVersion = "2.0.0";
    WriteFile(Exe("_version"), "1.0.0");
    WriteFile(Exe(kClientConfigPath), "{}");
    WriteFile(Exe("DownLoadDiff/2.0.0/Program/app.exe.diff"), "diff");
    platform::WriteRegistryValue(UninstallKey(), "DisplayVersion", "1.0.0");
    platform::WriteRegistryValue(UninstallKey(), "InstallDate", "20200101");
    WriteFile(Program("app.exe"), "app 1");
    WriteFile(Program("old.dll"), "old 1");
    WriteFile(Program("keep.dll"), "keep");
    WriteFile(Program("relayfix.exe"), "tool 1");
    WriteFile(Program("sub/data.bin"), "data 1");
    original_ = Snapshot();

    Json::Value entries(Json::arrayValue);
    entries.append(layout_.Stage("M", "Program", "app.exe", "app 2"));
    entries.append(layout_.Stage("A", "Program", "new.dll", "new 2"));
    entries.append(layout_.Stage("M", "Program", "relayfix.exe", "tool 2"));
    entries.append(layout_.Stage("D", "Program", "old.dll", ""));
    entries.append(layout_.Stage("M", "Program/sub", "data.bin", "data 2"));
    layout_.WriteStagedRecord(entries);
    // The update report of the pass leaves this for the browser.
    WriteFile(Exe("UpdateVersion_temp.json"), "{}");
  }
  ~RoundTripTest() override { CommandNotifier::Instance().ResetForTest(); }

  std::string Exe(const std::string& name) const { return layout_.exe() + "/" + name; }
  std::string Program(const std::string& name) const { return layout_.browser() + "/Program/" + name; }
  // Every file of the browser's program folder with its bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& f : fs::recursive_directory_iterator(layout_.browser() + "/Program"))
      if (f.is_regular_file())
        files[f.path().string().substr(layout_.browser().size())] = layout_.Read(f.path());
    return files;
  }
  // The browser's start: it installs its update tool from the copy beside
  // it, carries out the waiting script and removes it.
  void BrowserStart(ScriptInterpreter& shell, const char* script, const char* toolSuffix) {
    if (Exists(Program(std::string("relayfix.exe") + toolSuffix)))
      fs::rename(Program(std::string("relayfix.exe") + toolSuffix), Program("relayfix.exe"));
    ASSERT_TRUE(shell.RunFile(script)) << ::testing::PrintToString(shell.errors());
    fs::remove(Exe(script));
  }

  InstalledLayout layout_;
  testing_support::FakeBankServer bank_;
  UpdateService service_;
  std::map<std::string, std::string> original_;
};

TEST_F(RoundTripTest, UpdateThenRollbackRestoresTheOriginalFilesAndVersion) {
  ApplyStagedUpdate(service_);
  ASSERT_TRUE(Exists(Exe(kUpdateScript)));
  ScriptInterpreter update(layout_.exe());
  BrowserStart(update, kUpdateScript, "NewVer");
  EXPECT_TRUE(update.failures().empty()) << ::testing::PrintToString(update.failures());

  const std::map<std::string, std::string> updated{{"/Program/app.exe", "app 2"},
                                                   {"/Program/keep.dll", "keep"},
                                                   {"/Program/new.dll", "new 2"},
                                                   {"/Program/relayfix.exe", "tool 2"},
                                                   {"/Program/sub/data.bin", "data 2"}};
  EXPECT_EQ(Snapshot(), updated);
  EXPECT_EQ(layout_.Read(Exe("_version")), "2.0.0");
  EXPECT_EQ(InstalledLayout::Registry("DisplayVersion"), "2.0.0");
  EXPECT_EQ(InstalledLayout::Registry("InstallDate"), LocalDateText());
  for (const char* gone :
       {"Update", "DownLoadDiff", kStagedUpdateFile, kRestoreScript, "UpdateVersion_temp.json"})
    EXPECT_FALSE(Exists(Exe(gone))) << gone;
  EXPECT_TRUE(Exists(Exe("UpdateVersion.json")));

  // The browser now runs 2.0.0 and asks to go back.
  service_.GetLocalVersion();
  ASSERT_EQ(service_.LocalVersion(), "2.0.0");
  fs::create_directories(Exe("UpdateBak/0.9.0to1.0.0"));
  ASSERT_TRUE(CheckRollback(service_.LocalVersion(), CommandNotifier::Instance()));
  ASSERT_EQ(
      RollbackVersion(new RollbackRequest{service_.LocalVersion(), false, &CommandNotifier::Instance()}), 0);
  ScriptInterpreter rollback(layout_.exe());
  BrowserStart(rollback, kRollbackScript, "RollBack");
  // The deleted file has no current copy to put aside; that rename alone fails.
  EXPECT_EQ(rollback.failures(),
            std::vector<std::string>{"ren \"" + Program("old.dll") + "\" \"old.dllCurrentVer\""});

  EXPECT_EQ(Snapshot(), original_);
  EXPECT_EQ(layout_.Read(Exe("_version")), "1.0.0");
  EXPECT_EQ(InstalledLayout::Registry("DisplayVersion"), "1.0.0");
  EXPECT_TRUE(Exists(Exe("UpdateBak/1.0.0to2.0.0")));
  EXPECT_FALSE(Exists(Exe("UpdateBak/0.9.0to1.0.0")));
  // Back on 1.0.0 the same rollback is no longer offered.
  service_.GetLocalVersion();
  EXPECT_FALSE(CheckRollback(service_.LocalVersion(), CommandNotifier::Instance()));
}

TEST_F(RoundTripTest, AnUpdateThatFailsPartWayPutsTheOldVersionBack) {
  ApplyStagedUpdate(service_);
  ScriptInterpreter update(layout_.exe());
  // app.exe is in use: it cannot be put aside, so its new copy stays.
  update.Lock(Program("app.exe"));
  BrowserStart(update, kUpdateScript, "NewVer");

  auto files = Snapshot();
  EXPECT_EQ(files.erase("/Program/app.exeNewVer"), 1u);
  // The restore script puts the update tool's new copy aside with a time stamp.
  size_t stamped = 0;
  for (auto it = files.begin(); it != files.end();)
    it = it->first.starts_with("/Program/relayfix.exe.2") ? (++stamped, files.erase(it)) : std::next(it);
  EXPECT_EQ(stamped, 1u);
  EXPECT_EQ(files, original_);
  EXPECT_EQ(layout_.Read(Exe("_version")), "1.0.0");
  EXPECT_EQ(InstalledLayout::Registry("DisplayVersion"), "1.0.0");
  EXPECT_EQ(InstalledLayout::Registry("InstallDate"), "20200101");
  // The downloads stay for the next try.
  EXPECT_TRUE(Exists(Exe("DownLoadDiff")));
}

}  // namespace
