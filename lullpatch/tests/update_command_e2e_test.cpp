// The update check and the update command port (TCP 16003) of the real
// lullpatch, against the fake management server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "lullpatch/tests/command_port_client.h"
#include "lullpatch/tests/installed_updater.h"
#include "testing/servers/fake_bank_server.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lullpatch_testing::AnswerText;
using lullpatch_testing::BlockText;
using lullpatch_testing::CommandPortOpen;
using lullpatch_testing::InstalledUpdater;
using testing_support::FakeBankServer;

constexpr const char* kCheckSuffix = "/client/browser/patchUpdateCheck";

std::vector<std::string> Command(const std::string& text, bool zero = true, int timeoutSeconds = 20) {
  return lullpatch_testing::CommandBlocks(16003, text, zero, timeoutSeconds);
}

// extra lands inside data right behind the version, so it must bring its own leading comma: with
// ,"updatePath":[] the data object reads {"recentBrowserVerNo":"2.0.0","updatePath":[]}.
std::string CheckReply(const std::string& version, const char* extra = "") {
  return R"({"code":"0","data":{"recentBrowserVerNo":")" + version + "\"" + extra + "}}";
}

class UpdateCommandTest : public ::testing::Test {
 protected:
  // A scripted reply must be in place before this when testFlag is set, because the automatic pass
  // then asks at once. clientExtra is appended to the brhCode entry and needs a leading comma.
  void Start(bool testFlag, const std::string& clientExtra = "") {
    updater_ = std::make_unique<InstalledUpdater>(
        dir_ / "prog", bank_,
        InstalledUpdater::Options{.testFlag = testFlag, .clientExtra = R"(,"brhCode":"0101")" + clientExtra});
    prog_ = updater_->folder();
    ASSERT_TRUE(updater_->Start(dir_ / "out.txt"));
    // The port answers once the service runs.
    for (int i = 0; i < 500; ++i) {
      // Polled for at least 10 seconds, 500 times 20 ms; a fatal failure in this helper leaves
      // Start only, not the calling test.
      if (CommandPortOpen(16003)) return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "port 16003 did not open";
  }
  std::string Log() { return updater_->Log(); }
  bool LogShows(const std::string& text) { return updater_->LogShows(text); }
  // The answer to a "StartUpdate" that starts a new manual update: one sent
  // while the previous update's worker still ends is told "START_UPDATE".
  std::string StartUpdate() {
    std::string answer;
    for (int i = 0; i < 200; ++i) {
      const auto blocks = Command("StartUpdate");
      // Anything but one block is turned into a text such as <2 blocks>, so the caller's
      // comparison fails with the count in view.
      answer = blocks.size() == 1 ? BlockText(blocks[0]) : "<" + std::to_string(blocks.size()) + " blocks>";
      // The closing quote in the search matters: without it START_UPDATE_ERROR and
      // START_UPDATE_NOW would match too and be retried as if busy.
      if (answer.find("\"START_UPDATE\"") == std::string::npos) break;
      std::this_thread::sleep_for(25ms);
    }
    return answer;
  }
  // Delay comes before status here, the other way round than in the server's reply, which takes
  // status first and delay last.
  void ScriptCheck(const std::string& body, int delayMs = 0, int status = 200) {
    bank_.Script(kCheckSuffix, {status, body, "application/json", delayMs});
  }

  // Declaration order matters: members are destroyed from the last up, so the updater goes before
  // the server it asks and the folder it runs in.
  testing_support::TempDir dir_;
  FakeBankServer bank_;
  std::unique_ptr<InstalledUpdater> updater_;
  std::string prog_;
};

TEST_F(UpdateCommandTest, WithTestFlagTheAutomaticPassAsksAtOnce) {
  ScriptCheck(CheckReply("1.0.0"));
  Start(true);
  for (int i = 0; i < 500 && bank_.CountRequests(kCheckSuffix) == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(bank_.CountRequests(kCheckSuffix), 1u);
  std::string target;
  for (const auto& r : bank_.Requests())
    if (r.path.ends_with(kCheckSuffix)) target = r.target;
  // The terminal's own values are taken from the request itself.
  auto value = [&](const std::string& key) {
    // Searching for & plus the name keeps one key from matching the tail of another, but it cannot
    // find the first parameter. The 2 skips & and =; when no further & follows, npos minus start
    // is clipped to the rest of the text.
    const size_t at = target.find("&" + key + "=");
    if (at == std::string::npos) return std::string("<missing " + key + ">");
    const size_t start = at + key.size() + 2;
    return target.substr(start, target.find('&', start) - start);
  };
  // Values that depend on the machine are copied from the request, so this compares names, order
  // and fixed values; the size and colon checks after it cover two of the copied ones.
  const std::string expected =
      "/tessalyapi/browser-manager/client/browser/patchUpdateCheck?browserVerNo=1.0.0"
      "&brhCode=0101&browserId=" +
      value("browserId") + "&oprSystem=Windows&proBits=32&cpuArch=X86&kernelVersion=79&MAC=" + value("MAC") +
      "&hostIP=" + value("hostIP") + "&networkEnv=" + value("networkEnv") + "&areaIP=&updateType=auto";
  EXPECT_EQ(target, expected);
  EXPECT_EQ(value("browserId").size(), 32u);
  EXPECT_EQ(value("MAC").find(':'), std::string::npos);  // percent-encoded
  EXPECT_TRUE(LogShows("自动更新，向[http://127.0.0.1:"));
  EXPECT_TRUE(LogShows("服务端版本与本地版本一致"));
  EXPECT_EQ(Log().find("等待["), std::string::npos);
}

TEST_F(UpdateCommandTest, ManualPassesAnswerStartUpdateByReplyForm) {
  Start(false);
  EXPECT_TRUE(LogShows("等待["));
  // Three outcomes share the text START_UPDATE_ERROR and differ by code: 1000 when there is
  // nothing to fetch, 1002 when a reply came but cannot be used, 1001 when none came in time. The
  // server's code may be text or number, but "00" is not taken as 0.
  const struct {
    const char* name;
    std::string reply;
    int delayMs, status;
    std::string answer;
    const char* log;
  } cases[] = {
      {"server has the installed version", CheckReply("1.0.0"), 0, 200,
       AnswerText(1000, "START_UPDATE_ERROR"), "服务端版本与本地版本一致"},
      {"numeric code", R"({"code":0,"data":{"recentBrowserVerNo":"1.0.0"}})", 0, 200,
       AnswerText(1000, "START_UPDATE_ERROR"), nullptr},
      {"new version without files", CheckReply("2.0.0", R"(,"updatePath":[])"), 0, 200,
       AnswerText(1000, "START_UPDATE_ERROR"), "新版本无更新文件列表，无需更新！"},
      {"not JSON", "<html>", 0, 200, AnswerText(1002, "START_UPDATE_ERROR"), nullptr},
      {"code not 0", R"({"code":"00","data":{"recentBrowserVerNo":"2.0.0"}})", 0, 200,
       AnswerText(1002, "START_UPDATE_ERROR"), "服务端返回非零code = 00，此次升级不再继续进行"},
      {"empty body", "", 0, 404, AnswerText(1002, "START_UPDATE_ERROR"), nullptr},
      {"array reply", "[0]", 0, 200, AnswerText(1002, "START_UPDATE_ERROR"), nullptr},
      {"unsafe version", CheckReply("../2.0", R"(,"updatePath":[{"browserVerNo":"x"}])"), 0, 200,
       AnswerText(1002, "START_UPDATE_ERROR"), nullptr},
      {"slow server", CheckReply("2.0.0"), 6000, 200, AnswerText(1001, "START_UPDATE_ERROR"),
       "本次检测失败，等待下次检查"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptCheck(c.reply, c.delayMs, c.status);
    EXPECT_EQ(StartUpdate(), c.answer);
    if (c.log) {
      EXPECT_TRUE(LogShows(c.log));
    }
    EXPECT_TRUE(LogShows("手动更新，向["));
  }
  std::string manual;
  for (const auto& r : bank_.Requests())
    if (r.path.ends_with(kCheckSuffix)) manual = r.target;
  EXPECT_EQ(manual.find("updateType"), std::string::npos);

  // A staged update of the server's version is reported at once, complete.
  std::ofstream(prog_ + "/_fileupdate.json") << R"({"update":[{"operation":"M"}],"version":"2.0.1"})";
  // The staged record names the same version as the server, so the update counts as already in
  // place: code 0 at once and progress at 100%.
  ScriptCheck(CheckReply("2.0.1", R"(,"updatePath":[{"browserVerNo":"2.0.1"}])"));
  EXPECT_EQ(StartUpdate(), AnswerText(0, "START_UPDATE_NOW"));
  EXPECT_EQ(BlockText(Command("GetUpdatePercent").at(0)), AnswerText(3, "100%"));
  // A staged 2.0.10 is not the server's 2.0.1.
  std::ofstream(prog_ + "/_fileupdate.json") << R"({"update":[{"operation":"M"}],"version":"2.0.10"})";
  // Versions are compared whole: a prefix match of 2.0.1 in 2.0.10 would have answered
  // START_UPDATE_NOW. This reply lists no files, so the pass ends with 1000.
  ScriptCheck(CheckReply("2.0.1"));
  EXPECT_EQ(StartUpdate(), AnswerText(1000, "START_UPDATE_ERROR"));
  // The next manual update starts the progress afresh.
  EXPECT_EQ(BlockText(Command("GetUpdatePercent").at(0)), AnswerText(3, "0%"));
}

TEST_F(UpdateCommandTest, CommandsAnswerInWholeBlocks) {
  Start(false);
  ScriptCheck(CheckReply("2.0.0"));
  // Code 2 carries a version that differs from the installed 1.0.0. Code 1 covers both the same
  // version and a server code other than 0, while 1002 stands for a reply that is not JSON and
  // 1001 for an empty one with status 500.
  EXPECT_EQ(BlockText(Command("GetRemoteVersion").at(0)), AnswerText(2, "2.0.0"));
  ScriptCheck(CheckReply("1.0.0"));
  EXPECT_EQ(BlockText(Command("GetRemoteVersion", false).at(0)), AnswerText(1, "LOACAL_HAS_NEW_VERSION"));
  ScriptCheck(R"({"code":"9"})");
  EXPECT_EQ(BlockText(Command("GetRemoteVersion").at(0)), AnswerText(1, "LOACAL_HAS_NEW_VERSION"));
  ScriptCheck("not json");
  EXPECT_EQ(BlockText(Command("GetRemoteVersion").at(0)), AnswerText(1002, "RECEIVE_DATE_ERROR"));
  ScriptCheck("", 0, 500);
  EXPECT_EQ(BlockText(Command("GetRemoteVersion").at(0)), AnswerText(1001, "GET_REMOTE_VERSION_ERROR"));

  ScriptCheck(CheckReply("2.0.0"));
  // This command and requestUpdate answer in plain text, in two blocks: a notice first, then the
  // version from the check.
  auto blocks = Command("GetServerVersion");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(BlockText(blocks[0]), "checking ServerVersion!");
  EXPECT_EQ(BlockText(blocks[1]), "2.0.0");
  ScriptCheck(CheckReply("1.0.0"));
  blocks = Command("requestUpdate", false);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(BlockText(blocks[0]), "checking update!");
  EXPECT_EQ(BlockText(blocks[1]), "1.0.0");
  ScriptCheck("not json");
  blocks = Command("requestUpdate");
  ASSERT_EQ(blocks.size(), 2u);
  // A reply that cannot be used still brings the second block, filled with zero bytes and no text.
  EXPECT_EQ(blocks[1], std::string(1024, '\0'));

  // Names match to the letter: other case, a trailing blank or an added character gets no block at
  // all, like HTTP text that holds a command. The shorter limit of 5 seconds bounds the wait for
  // silence.
  for (const char* bad : {"getserverversion", "GetServerVersion ", "StartUpdateX", "",
                          "GET /StartUpdate HTTP/1.1\r\nHost: 127.0.0.1:16003\r\n\r\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(Command(bad, false, 5).empty());
  }
  EXPECT_TRUE(Command("", true, 5).empty());
}

TEST_F(UpdateCommandTest, CommandsDuringAnAutomaticPass) {
  // The automatic pass holds the update mutex while its check is slow.
  ScriptCheck(CheckReply("1.0.0"), 3000);
  Start(true);
  // Waits until the check has reached the server, so that the commands below fall into its
  // 3-second delay.
  for (int i = 0; i < 500 && bank_.CountRequests(kCheckSuffix) == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(bank_.CountRequests(kCheckSuffix), 1u);
  auto version = std::async(std::launch::async, [] { return Command("GetServerVersion"); });
  auto update = std::async(std::launch::async, [] { return Command("requestUpdate"); });
  // The manual update gives way at once.
  EXPECT_EQ(BlockText(Command("StartUpdate").at(0)), AnswerText(0, "START_UPDATE"));
  EXPECT_EQ(bank_.CountRequests(kCheckSuffix), 1u);
  // Both waiting clients get the automatic pass's answer.
  const auto v = version.get(), u = update.get();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(BlockText(v[1]), "1.0.0");
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(BlockText(u[0]), "checking update!");
  EXPECT_EQ(BlockText(u[1]), "1.0.0");
  // No second request was made, so both answers came from the one check.
  EXPECT_EQ(bank_.CountRequests(kCheckSuffix), 1u);
}

TEST_F(UpdateCommandTest, OnlyTheAutomaticPassHonoursTheBlacklist) {
  ScriptCheck(CheckReply("2.0.0", R"(,"updatePath":[])"));
  // The blacklist pairs the installed 1.0.0 with the offered 2.0.0, so the automatic pass logs the
  // server's version but stops before the file list.
  Start(true, R"(,"idleUpdateBlackList":[{"oldVersion":"1.0.0","newVersion":"2.0.0"}])");
  EXPECT_TRUE(LogShows("服务端版本:2.0.0"));
  // Absence cannot be waited for, so 400 ms are given for a wrong line to turn up.
  for (int i = 0; i < 20; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Log().find("新版本无更新文件列表"), std::string::npos);
  EXPECT_EQ(StartUpdate(), AnswerText(1000, "START_UPDATE_ERROR"));
  EXPECT_TRUE(LogShows("新版本无更新文件列表，无需更新！"));
}

// The settings file is reported written only when it was: without the browser's UserData folder
// both writes fail and say so.
TEST(UpdaterSettingsFile, WritesAreLoggedAsTheyTurnedOut) {
  FakeBankServer bank;
  bank.Script(kCheckSuffix, {200, CheckReply("1.0.0"), "application/json", 0});
  for (const bool userData : {false, true}) {
    SCOPED_TRACE(userData ? "with UserData" : "without UserData");
    testing_support::TempDir dir;
    InstalledUpdater updater(dir / "prog", bank, InstalledUpdater::Options{.testFlag = true});
    // Removed in both rounds, so the second starts from an empty UserData and a client.json found
    // at the end was written by this run.
    fs::remove_all(dir / "prog/UserData");
    if (userData) fs::create_directories(dir / "prog/UserData");
    ASSERT_TRUE(updater.Start(dir / "out.txt"));
    // The exact counts below are compared just once, so the updater must first have got as far as
    // this log line.
    ASSERT_TRUE(updater.LogShows("取得本地配置信息"));
    const std::string path = "[UserData/client.json]";
    // ok is the wording this round must show and failed the opposite: 成功 means success, 失败
    // failure. Without the folder the expected wording is therefore failure.
    const std::string ok = userData ? "成功" : "失败", failed = userData ? "失败" : "成功";
    EXPECT_EQ(updater.LogCount("生成默认配置文件" + path + ok), 1u) << updater.Log();
    EXPECT_EQ(updater.LogCount("保存文件" + path + ok), 1u) << updater.Log();
    EXPECT_EQ(updater.LogCount("生成默认配置文件" + path + failed), 0u);
    EXPECT_EQ(updater.LogCount("保存文件" + path + failed), 0u);
    EXPECT_EQ(fs::exists(dir / "prog/UserData/client.json"), userData);
  }
}

}  // namespace
