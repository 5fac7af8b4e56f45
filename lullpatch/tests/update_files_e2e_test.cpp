// Update passes of the real lullpatch with the patch tool beside it, against
// the fake management server: the automatic pass that stages modified, added
// and deleted files, and a manual one whose difference file never matches.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "lullpatch/core/md5_digest.h"
#include "lullpatch/core/text_json.h"
#include "lullpatch/tests/command_port_client.h"
#include "lullpatch/tests/installed_updater.h"
#include "lullpatch/tests/patch_files.h"
#include "platform/process_runner.h"
#include "testing/files.h"
#include "testing/servers/fake_bank_server.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lullpatch_testing::AnswerText;
using lullpatch_testing::Bytes;
using lullpatch_testing::CommandAnswer;
using lullpatch_testing::CommandPortOpen;
using lullpatch_testing::InstalledUpdater;
using lullpatch_testing::MakePatch;
using lullpatch_testing::WriteFile;
using testing_support::FakeBankServer;
using testing_support::ReadFile;

constexpr const char* kCheckSuffix = "/client/browser/patchUpdateCheck";
constexpr const char* kReportSuffix = "/client/browser/upBrowserProb";

class UpdateFilesProcessTest : public ::testing::Test {
 protected:
  // The answer to the report is scripted before an updater exists, so a pass that gets as far as
  // posting one is told it was accepted.
  UpdateFilesProcessTest() { bank_.Script(kReportSuffix, {200, R"({"data":true})"}); }
  // The install has to come first: it makes the program folder that the tool is copied into, and
  // fs::copy_file creates no folders. The tool must then be in place before the process runs,
  // because an automatic pass may need it at once.
  void Start(bool testFlag) {
    updater_ = std::make_unique<InstalledUpdater>(
        prog_, bank_, InstalledUpdater::Options{.testFlag = testFlag, .version = "1.0.1", .clientExtra = ""});
    fs::copy_file(HPATCHZ_BINARY, prog_ + "/hpatchz");
    ASSERT_TRUE(updater_->Start(dir_ / "out.txt"));
  }
  // Describes one file and serves its difference file under the target's name, so "a.dll" is
  // fetched from /files/a.dll.diff. The new bytes themselves are not served; they enter only as a
  // digest.
  Json::Value Model(const std::string& cliPath, const std::string& op, const std::string& target,
                    const std::string& diff, const std::string& newBytes) {
    const std::string name = target + ".diff";
    bank_.AddFile("/files/" + name, diff);
    Json::Value m(Json::objectValue);
    m["cliPath"] = cliPath;
    m["oprMode"] = op;
    m["targetFileName"] = target;
    m["diffFileName"] = name;
    m["filePath"] = bank_.Origin() + "/files/" + name;
    // The two digests guard different moments: this one is for the difference file as downloaded,
    // the next for the target file after the merge.
    m["diffFileMd5Code"] = Md5OfString(diff);
    m["targetFileMd5Code"] = Md5OfString(newBytes);
    return m;
  }
  // Scripts a check reply with a single step whose version is also the newest one, so the pass
  // goes straight from the installed version to it.
  void Check(const std::string& version, const Json::Value& models) {
    Json::Value reply(Json::objectValue);
    reply["code"] = "0";
    reply["data"]["recentBrowserVerNo"] = version;
    Json::Value step(Json::objectValue);
    step["browserVerNo"] = version;
    step["fileModelList"] = models;
    reply["data"]["updatePath"].append(step);
    bank_.Script(kCheckSuffix, {200, reply.toStyledString()});
  }
  // The first update report the fake received, waited for at most 30 s.
  Json::Value Report() {
    // 1500 rounds of 20 ms make up the 30 s. When they run out the result is a null value, which
    // the callers catch with isObject() and explain with the updater's log.
    for (int i = 0; i < 1500; ++i) {
      for (const auto& r : bank_.Requests()) {
        Json::Value v;
        // A report whose body does not parse is passed over, and the search goes on.
        if (r.path.ends_with(kReportSuffix) && ParseJsonText(r.body, v) == 0) return v;
      }
      std::this_thread::sleep_for(20ms);
    }
    return Json::Value();
  }
  std::string Log() { return updater_->Log(); }
  size_t LogCount(const std::string& text) { return updater_->LogCount(text); }

  // The order of the members matters. prog_ is built from dir_, and since members are destroyed in
  // reverse, the updater goes first, while the server and the folder it uses still exist.
  testing_support::TempDir dir_;
  const std::string prog_ = dir_ / "prog";
  FakeBankServer bank_;
  std::unique_ptr<InstalledUpdater> updater_;
};

// The installed files lie in dir_, the parent of the program folder, and that is where the targets
// in the staged record must point.
TEST_F(UpdateFilesProcessTest, AnAutomaticPassStagesModifiedAddedAndDeletedFiles) {
  const std::string a0 = Bytes("a0", 400), a1 = Bytes("a1", 420), added = Bytes("n", 30);
  WriteFile(dir_ / "bin/a.dll", a0);
  WriteFile(dir_ / "old.dll", "old");
  Json::Value models(Json::arrayValue);
  models.append(Model("bin", "M", "a.dll", MakePatch(a0, a1), a1));
  models.append(Model("bin", "A", "n.dll", MakePatch("", added), added));
  // A deletion has nothing to merge. Its digest is of "gone", although the installed file holds
  // "old", so the record below shows that the digest is passed on without a comparison to the
  // disk.
  models.append(Model("", "D", "old.dll", "-", "gone"));
  // The reply must be scripted before the start, as the automatic pass asks the server without
  // waiting for a command.
  Check("1.0.2", models);
  Start(true);
  // The report doubles as the signal that the pass is over; the files it staged are read only
  // afterwards.
  const Json::Value report = Report();
  ASSERT_TRUE(report.isObject()) << Log();

  const std::string p = prog_, tag = "/1.0.1to1.0.2/";
  // The JSON is written out by hand because the record is compared byte for byte, tabs and the
  // order of members included.
  auto entry = [](const std::string& op, const std::string& source, const std::string& target,
                  const std::string& tmpbackup, const std::string& backup, const std::string& md5) {
    return "\t\t{\n\t\t\t\"backup\" : \"" + backup + "\",\n\t\t\t\"md5\" : \"" + md5 +
           "\",\n\t\t\t\"operation\" : \"" + op + "\",\n\t\t\t\"source\" : \"" + source +
           "\",\n\t\t\t\"target\" : \"" + target + "\",\n\t\t\t\"tmpbackup\" : \"" + tmpbackup + "\"\n\t\t}";
  };
  // Entries follow the order of the models. The deleted file has an empty source, since nothing is
  // prepared for it, but it still gets both backup paths.
  const std::string expected =
      "{\n\t\"update\" : \n\t[\n" +
      entry("M", p + "/Update/1.0.2/bin/a.dll", dir_ / "bin/a.dll", p + "/Update_TmpBAK" + tag + "bin/a.dll",
            p + "/UpdateBak" + tag + "bin/a.dll", Md5OfString(a1)) +
      ",\n" +
      entry("A", p + "/Update/1.0.2/bin/n.dll", dir_ / "bin/n.dll", p + "/Update_TmpBAK" + tag + "bin/n.dll",
            p + "/UpdateBak" + tag + "bin/n.dll", Md5OfString(added)) +
      ",\n" +
      entry("D", "", dir_ / "old.dll", p + "/Update_TmpBAK" + tag + "old.dll",
            p + "/UpdateBak" + tag + "old.dll", Md5OfString("gone")) +
      "\n\t],\n\t\"version\" : \"1.0.2\"\n}\n";
  EXPECT_EQ(ReadFile(p + "/_fileupdate.json"), expected);
  EXPECT_EQ(ReadFile(p + "/Update/1.0.2/bin/a.dll"), a1);
  EXPECT_EQ(ReadFile(p + "/Update/1.0.2/bin/n.dll"), added);
  // The difference file stays on disk after a successful merge.
  EXPECT_EQ(ReadFile(p + "/DownLoadDiff/1.0.2/bin/a.dll.diff"), MakePatch(a0, a1));
  EXPECT_EQ(bank_.CountRequests("/files/old.dll.diff"), 0u);

  const std::string log = Log();
  EXPECT_NE(log.find("第[1]次合入diff文件[" + p + "/DownLoadDiff/1.0.2/bin/a.dll.diff]"), std::string::npos);
  EXPECT_NE(log.find("当前文件为新增文件，文件路径: [" + p + "/DownLoadDiff/1.0.2/bin/n.dll.diff]"),
            std::string::npos);
  // Two of the three models have a difference file to verify; the deletion has none.
  EXPECT_EQ(LogCount("MD5校验通过，diff文件["), 2u);
  EXPECT_NE(log.find("保存更新信息完毕!"), std::string::npos);
  EXPECT_NE(log.find("开始上报升级信息:"), std::string::npos);

  const Json::Value& info = report["Messages"][0]["value"];
  EXPECT_EQ(info["updateType"].asString(), "auto");
  EXPECT_EQ(info["versionList"][0]["versionNumber"].asString(), "1.0.2");
  // The report lists the deletion too, hence three files here against two downloads. Index 1 below
  // is the added n.dll.
  EXPECT_EQ(info["versionList"][0]["fileList"].size(), 3u);
  EXPECT_TRUE(info["versionList"][0]["fileList"][1]["diffmerge"].asBool());
}

TEST_F(UpdateFilesProcessTest, AManualPassWithAWrongDifferenceFileStagesNothing) {
  const std::string a0 = Bytes("a0", 100), a1 = Bytes("a1", 100);
  WriteFile(dir_ / "a.dll", a0);
  Json::Value models(Json::arrayValue);
  models.append(Model("", "M", "a.dll", MakePatch(a0, a1), a1));
  // Model() has just served the right bytes under this address. Adding it again replaces them, so
  // this call has to come after Model().
  bank_.AddFile("/files/a.dll.diff", MakePatch(a0, a1), FakeBankServer::FileMode::kWrong);
  Check("1.0.2", models);
  // Without the test flag the updater waits for a command, which gives the test time to ask for
  // the pass itself.
  Start(false);
  // The scheduler has loaded the settings and waits; then the port is asked once.
  ASSERT_TRUE(updater_->LogShows("等待["));
  // Waits up to 500 times 20 ms, or 10 s, for the port to open. If it stays closed, the
  // StartUpdate check that follows fails.
  for (int i = 0; i < 500 && !CommandPortOpen(16003); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(CommandAnswer(16003, "StartUpdate"), AnswerText(0, "START_UPDATE_NOW"));
  // A failed pass reports as well, so the report marks its end here too and the checks below see
  // the final state.
  ASSERT_TRUE(Report().isObject()) << Log();
  EXPECT_EQ(CommandAnswer(16003, "GetUpdatePercent"), AnswerText(1002, "GET_UPDATE_PERCENT_ERROR"));
  EXPECT_EQ(bank_.CountRequests("/files/a.dll.diff"), 3u);
  // The message about downloading again is logged after the last attempt as well, so its count
  // equals the three requests and is not one less.
  EXPECT_EQ(LogCount("即将重新下载。。。"), 3u);
  EXPECT_NE(Log().find("3次尝试下载失败，闲时更新下载失败"), std::string::npos);
  EXPECT_FALSE(fs::exists(prog_ + "/_fileupdate.json"));
  EXPECT_FALSE(fs::exists(prog_ + "/Update/1.0.2/a.dll"));
}

}  // namespace
