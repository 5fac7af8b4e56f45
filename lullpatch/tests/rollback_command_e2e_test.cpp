// The rollback command port (TCP 16005) of the real lullpatch: the
// eligibility check, the rollback with its script, report and blacklist
// entry, and commands it does not know.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lullpatch/tests/command_port_client.h"
#include "lullpatch/tests/installed_updater.h"
#include "lullpatch/tests/patch_files.h"
#include "platform/code_page.h"
#include "testing/files.h"
#include "testing/servers/fake_bank_server.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lullpatch_testing::AnswerText;
using lullpatch_testing::WriteFile;

// Compared as the end of a request's path, both for the scripted answer and in Reports().
constexpr const char* kReportSuffix = "/client/browser/upBrowserProb";

// One command connection: the answer's text, "" when the port closed it
// unanswered.
std::string Command(const std::string& text) { return lullpatch_testing::CommandAnswer(16005, text, false); }

class RollbackCommandTest : public ::testing::Test {
 protected:
  // The report's answer and the program file are in place before any test calls Start(). "app 2"
  // marks the installed file, "app 1" in WriteRecord its backup, so the content tells which one
  // was copied.
  RollbackCommandTest() {
    bank_.Script(kReportSuffix, {200, R"({"data":true})"});
    WriteFile(browser_ + "/Program/app.exe", "app 2");
  }
  void Start() {
    ASSERT_TRUE(updater_.Start(dir_ / "out.txt"));
    // The port is served and the installed version read.
    for (int i = 0; i < 500; ++i) {
      // An open port alone is not enough: the eligibility check compares the record with the
      // installed version, so a command sent before the log shows the configuration read could be
      // answered differently.
      if (lullpatch_testing::CommandPortOpen(16005) && Log().find("取得本地配置信息") != std::string::npos)
        return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "port 16005 did not open";
  }
  std::string Log() { return updater_.Log(); }
  size_t LogCount(const std::string& text) { return updater_.LogCount(text); }
  // Some lines follow the answer: waits until the log holds the line n times.
  bool LogReaches(const std::string& text, size_t n) {
    // Polls for up to 500 x 20 ms = 10 s. Once n is reached the count must be exactly n, so a line
    // logged too often fails the test just like a missing one.
    for (int i = 0; i < 500; ++i) {
      if (LogCount(text) >= n) return LogCount(text) == n;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The record an update from 1.0.0 to 2.0.0 of app.exe left, with its backup.
  void WriteRecord(const std::string& newVersion) {
    // Only newVersion varies. The backup folder stays 1.0.0to2.0.0, so passing "3.0.0" gives a
    // record that does not fit the installed 2.0.0 while its backups are still there.
    Json::Value entry(Json::objectValue);
    entry["operation"] = "M";
    entry["target"] = browser_ + "/Program/app.exe";
    entry["backup"] = prog_ + "/UpdateBak/1.0.0to2.0.0/Program/app.exe";
    Json::Value record(Json::objectValue);
    record["newVersion"] = newVersion;
    record["oldVersion"] = "1.0.0";
    record["update"].append(entry);
    // The record is stored in GBK, not UTF-8, so it is converted before writing.
    WriteFile(prog_ + "/UpdateBak/rollbackinfo.json", platform::Utf8ToGbk(record.toStyledString()));
    WriteFile(prog_ + "/UpdateBak/1.0.0to2.0.0/Program/app.exe", "app 1");
    WriteFile(prog_ + "/UpdateBak/1.0.0to2.0.0/Program/_version", "1.0.0");
  }
  std::vector<Json::Value> Reports() {
    std::vector<Json::Value> reports;
    for (const auto& r : bank_.Requests()) {
      Json::Value doc;
      Json::Reader reader;
      // Other requests to the server and bodies that are not JSON are skipped; the size of the
      // result is thus the number of rollback reports sent so far.
      if (r.path.ends_with(kReportSuffix) && reader.parse(r.body, doc))
        reports.push_back(doc["Messages"][0]["value"]);
    }
    return reports;
  }

  // The order matters: the paths are built from dir_, and updater_ takes both prog_ and bank_.
  // Being last, it is also destroyed first, while its folder and server still exist.
  testing_support::TempDir dir_;
  std::string browser_ = dir_ / "browser", prog_ = browser_ + "/lullpatch";
  testing_support::FakeBankServer bank_;
  lullpatch_testing::InstalledUpdater updater_{prog_, bank_, {.version = "2.0.0"}};
};

// One updater is led through the whole sequence, so each step builds on the last: no record, a
// usable record, a waiting script, and a record for another version. Log counts and report indexes
// below include the earlier steps.
TEST_F(RollbackCommandTest, CheckThenRollBackPreparesTheScript) {
  Start();
  // Only the loopback address is served.
  EXPECT_FALSE(lullpatch_testing::ConnectCommandPort(16005, "127.0.0.2").IsOpen());

  // No rollbackinfo.json has been written yet, so the check already fails at reading the record.
  EXPECT_EQ(Command("CheckRollBack"), AnswerText(100, "CHECK_ROLLBACK_FAILED"));
  EXPECT_TRUE(LogReaches("不符合回退条件，解析rollback_info.json失败", 1));
  // No check has found a version to return to.
  EXPECT_EQ(Command("RollBack"), AnswerText(102, "ROLLBACK_FAILED"));
  EXPECT_TRUE(LogReaches("回退版本号为空", 1));
  // The refused rollback is reported too, while the failed check before it sent nothing.
  ASSERT_EQ(Reports().size(), 1u);

  WriteRecord("2.0.0");
  // A backup folder of an older update. The script's last line removes it, but leaves
  // 1.0.0to2.0.0, from which this rollback takes its files.
  fs::create_directories(prog_ + "/UpdateBak/0.9.0to1.0.0");
  EXPECT_EQ(Command("CheckRollBack"), AnswerText(0, "1.0.0"));
  EXPECT_TRUE(LogReaches("可回退至版本[1.0.0]", 1));
  EXPECT_EQ(Command("RollBack"), AnswerText(101, "ROLLBACK_SUCCESS"));

  const std::string program = browser_ + "/Program";
  std::time_t now = std::time(nullptr);
  // Eight digits and the terminating zero, as in 20240131, need 9 of the 16 bytes.
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", std::localtime(&now));
  const std::string key =
      "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
      "{5B3E8F2A-7C41-4D9A-B6E0-2F1D8C4A9E73}_is1";
  // For a replaced file the script first deletes a leftover CurrentVer file, as ren fails when the
  // new name is taken. It then moves the current file aside, puts the RollBack copy in its place
  // and deletes the old one. "set /p" with input from nul writes the version without a line break.
  EXPECT_EQ(testing_support::ReadFile(prog_ + "/rollback.list"),
            "REM \"2.0.0\"\r\n"
            "del /s /q /f \"" +
                program +
                "/app.exeCurrentVer\"\r\n"
                "ren \"" +
                program +
                "/app.exe\" \"app.exeCurrentVer\"\r\n"
                "ren \"" +
                program +
                "/app.exeRollBack\" \"app.exe\"\r\n"
                "del /s /q /f \"" +
                program +
                "/app.exeCurrentVer\"\r\n"
                "set /p=1.0.0<nul>\"" +
                prog_ +
                "/_version\"\r\n"
                "reg add \"" +
                key +
                "\" /v DisplayVersion /d 1.0.0 /f\r\n"
                "reg add \"" +
                key + "\" /v InstallDate /d " + date +
                " /f\r\n"
                "rd /s /q \"" +
                prog_ + "/UpdateBak/0.9.0to1.0.0\"\r\n");
  // The rollback itself only puts the backup beside the program under a new name; swapping the two
  // is left to the script.
  EXPECT_EQ(testing_support::ReadFile(program + "/app.exeRollBack"), "app 1");
  Json::Value client, blackList;
  Json::Reader reader;
  reader.parse(testing_support::ReadFile(prog_ + "/UserData/client.json"), client);
  reader.parse(R"([{"oldVersion":"1.0.0","newVersion":"2.0.0"}])", blackList);
  EXPECT_EQ(client["idleUpdateBlackList"], blackList);
  auto reports = Reports();
  // Index 0 is the report of the refused rollback above, index 1 that of the successful one.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[1]["rollbackResult"].asBool());
  EXPECT_EQ(reports[1]["browserOldVerNo"], "1.0.0");
  EXPECT_EQ(reports[1]["versionList"][0]["fileName"], "app.exe");
  EXPECT_TRUE(LogReaches("回退准备已完成", 1));

  // While the script waits for the browser every rollback succeeds at once.
  const std::string script = testing_support::ReadFile(prog_ + "/rollback.list");
  EXPECT_EQ(Command("RollBack"), AnswerText(101, "ROLLBACK_SUCCESS"));
  EXPECT_TRUE(LogReaches("rollback.list已存在，等待浏览器重启", 1));
  EXPECT_EQ(testing_support::ReadFile(prog_ + "/rollback.list"), script);

  // RollBackFrom_ anywhere in the text checks again first; the version after it is not read.
  fs::remove(prog_ + "/rollback.list");
  // The script was removed first because a waiting one would be answered with success without a
  // new check. The log count of 2 covers the earlier CheckRollBack and this command.
  EXPECT_EQ(Command("xRollBackFrom_9.9.9"), AnswerText(101, "ROLLBACK_SUCCESS"));
  EXPECT_TRUE(LogReaches("可回退至版本[1.0.0]", 2));
  EXPECT_TRUE(fs::exists(prog_ + "/rollback.list"));
  // A refused check is the only answer: no report.
  fs::remove(prog_ + "/rollback.list");
  // The installed version is still 2.0.0, so a record that leads to 3.0.0 is refused.
  WriteRecord("3.0.0");
  const size_t reportCount = Reports().size();
  EXPECT_EQ(Command("RollBackFrom_1.0.0"), AnswerText(102, "ROLLBACK_FAILED"));
  EXPECT_TRUE(LogReaches("不符合回退条件，版本号不匹配", 1));
  EXPECT_FALSE(fs::exists(prog_ + "/rollback.list"));
  EXPECT_EQ(Reports().size(), reportCount);
}

// The record and the backup folders are complete before the requests are sent, so a rollback would
// be possible and the refusal can only come from the form of the text.
TEST_F(RollbackCommandTest, HttpRequestsOfWebPagesOrderNoRollback) {
  Start();
  WriteRecord("2.0.0");
  fs::create_directories(prog_ + "/UpdateBak/0.9.0to1.0.0");
  // What a page's fetch() or form post to 127.0.0.1:16005 sends.
  for (const char* text : {"POST / HTTP/1.1\r\nHost: 127.0.0.1:16005\r\nContent-Type: text/plain\r\n"
                           "Content-Length: 18\r\n\r\nRollBackFrom_1.0.0",
                           "GET /RollBackFrom_1.0.0 HTTP/1.1\r\nHost: 127.0.0.1:16005\r\n\r\n"}) {
    // Both texts contain RollBackFrom_, which is otherwise accepted anywhere in a command, as
    // "xRollBackFrom_9.9.9" shows. The POST body is 18 bytes: 13 up to the underscore and 5 for
    // the version.
    SCOPED_TRACE(text);
    EXPECT_EQ(Command(text), "");
  }
  // An empty answer alone would not prove that nothing happened, so the script, the copied backup
  // and the blacklist entry are each looked for.
  EXPECT_FALSE(fs::exists(prog_ + "/rollback.list"));
  EXPECT_FALSE(fs::exists(browser_ + "/Program/app.exeRollBack"));
  Json::Value client;
  Json::Reader().parse(testing_support::ReadFile(prog_ + "/UserData/client.json"), client);
  EXPECT_TRUE(client["idleUpdateBlackList"].empty());
  // The plain command still does it.
  EXPECT_EQ(Command("RollBackFrom_1.0.0"), AnswerText(101, "ROLLBACK_SUCCESS"));
  EXPECT_TRUE(fs::exists(prog_ + "/rollback.list"));
}

TEST_F(RollbackCommandTest, OtherTextsAreClosedUnanswered) {
  Start();
  // Near misses: a trailing line break, other letter case, a longer word, and RollBackFrom without
  // its underscore. The last text is empty.
  for (const char* text : {"CheckRollBack\n", "checkrollback", "ROLLBACK", "RollBackX", "RollBackFrom", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Command(text), "");
  }
  // The port still serves.
  EXPECT_EQ(Command("CheckRollBack"), AnswerText(100, "CHECK_ROLLBACK_FAILED"));
}

}  // namespace
