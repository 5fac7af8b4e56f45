// Rollback to the backed-up version and its eligibility check, in-process:
// the exact rollback script, the answers on the waiting connections, the
// report to the management server and what every failure leaves.
#include "lullpatch/apply/rollback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "lullpatch/apply/restart_scripts.h"
#include "lullpatch/apply/rollback_check.h"
#include "lullpatch/config/client_config.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/text_json.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/report/browser_report.h"
#include "lullpatch/tests/apply_test_layout.h"
#include "lullpatch/update/command_notifier.h"
#include "platform/code_page.h"
#include "testing/servers/fake_bank_server.h"

namespace {

namespace fs = std::filesystem;
using lullpatch_testing::AnswerText;
using lullpatch_testing::Exists;
using lullpatch_testing::Peer;
using lullpatch_testing::WriteFile;
using namespace std::chrono_literals;

// The update mutex held by another thread, as a running pass holds it.
class HeldUpdateMutex {
 public:
  // Returns only when the mutex is really taken, so the test's next line already meets a busy
  // mutex. By default it is held far longer than a test needs; a short time plays a pass that ends
  // by itself.
  explicit HeldUpdateMutex(std::chrono::milliseconds holdFor = 60s) {
    std::promise<void> taken;
    auto isTaken = taken.get_future();
    holder_ = std::thread([this, holdFor, &taken] {
      // The mutex belongs to the thread that acquired it, so the same thread has to release it,
      // and holding it on the test's own thread would not look like another pass.
      UpdateMutex().Acquire(platform::OwnedMutex::kInfinite);
      taken.set_value();
      // Ends at the destructor's signal or after holdFor, whichever comes first.
      release_.get_future().wait_for(holdFor);
      UpdateMutex().Release();
    });
    isTaken.wait();
  }
  ~HeldUpdateMutex() {
    // Wakes the holder if it still waits. The join then makes sure the mutex is free again before
    // the next test runs.
    if (!released_) release_.set_value();
    holder_.join();
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
  std::thread holder_;
};

class RollbackTest : public ::testing::Test {
 protected:
  // The notifier and the client values are shared by the whole process, so each test begins by
  // clearing what an earlier one left. The update URL then points to the fake server, where the
  // reports are to arrive.
  RollbackTest() {
    notifier_.ResetForTest();
    ChangeClientValues([&](ClientValueSet& v) {
      v = ClientValueSet();
      v.updateUrl = bank_.BaseUrl();
    });
    bank_.Script(std::string("/") + kReportPath, {200, R"({"data":true})"});
    // An empty object, so the blacklist found there afterwards comes from the rollback alone.
    WriteFile(Exe(kClientConfigPath), "{}");
    // The eligibility check wants the folder named after both versions; this one fits
    // WriteRecord's default versions.
    fs::create_directories(Exe("UpdateBak/1.0.0to2.0.0"));
  }
  // The notifier outlives the fixture, so waiting sockets and states must not reach the next test.
  ~RollbackTest() override { notifier_.ResetForTest(); }

  std::string Exe(const std::string& name) const { return layout_.exe() + "/" + name; }
  std::string Program(const std::string& name) const { return layout_.browser() + "/Program/" + name; }
  // An entry of the record; a file it replaced has its backup.
  Json::Value Entry(const std::string& operation, const std::string& name) {
    Json::Value entry = layout_.Stage(operation, "Program", name, "new " + name);
    // An added file ("A") replaced nothing and so has no backup. "old" and "new" in the contents
    // show later which copy a file came from.
    if (operation != "A") WriteFile(entry["backup"].asString(), "old " + name);
    WriteFile(Program(name), "new " + name);
    return entry;
  }
  void WriteRecord(const Json::Value& update, const std::string& oldVersion = "1.0.0",
                   const std::string& newVersion = "2.0.0") {
    Json::Value record(Json::objectValue);
    record["newVersion"] = newVersion;
    record["oldVersion"] = oldVersion;
    // A null update leaves the member out, which is not the same as an empty array: the first
    // makes the rollback fail, the second lets it succeed with no files to swap.
    if (!update.isNull()) record["update"] = update;
    WriteFile(Exe(kRollbackRecord), platform::Utf8ToGbk(record.toStyledString()));
  }
  // Runs the rollback thread's body for one waiting "RollBack" connection.
  std::string RollBack(const std::string& installed, bool rollBackFrom = false, int* result = nullptr) {
    // The notifier gets the server end of a connection, and the answer is read from the other end.
    // RollbackVersion runs on the test's own thread, so its result, files and reports are complete
    // when this returns.
    Peer peer;
    notifier_.AddSocket(kRollBack, peer.server());
    const int rc =
        RollbackVersion(new RollbackRequest{installed, rollBackFrom, &CommandNotifier::Instance()});
    if (result) *result = rc;
    return peer.Answer();
  }
  // The same for the eligibility check, which answers the connections waiting under
  // kCheckRollBack.
  std::string Check(const std::string& installed, bool* result = nullptr) {
    Peer peer;
    notifier_.AddSocket(kCheckRollBack, peer.server());
    const bool ok = CheckRollback(installed, CommandNotifier::Instance());
    if (result) *result = ok;
    return peer.Answer();
  }
  // The rollback messages the management server received.
  std::vector<Json::Value> Reports() {
    std::vector<Json::Value> reports;
    for (const auto& r : bank_.Requests()) {
      Json::Value doc;
      // The server records other requests as well; only report bodies that parse are counted. The
      // list grows through a test, so a loop over cases has to compare with an earlier size.
      if (r.path.ends_with(kReportPath) && ParseJsonText(r.body, doc) == 0)
        reports.push_back(doc["Messages"][0]["value"]);
    }
    return reports;
  }

  lullpatch_testing::InstalledLayout layout_;
  testing_support::FakeBankServer bank_;
  CommandNotifier& notifier_ = CommandNotifier::Instance();
};

// Follows one successful rollback through its traces: script, copied backups, report, blacklist,
// and the notifier and mutex afterwards.
TEST_F(RollbackTest, ScriptReportAndBlacklistAreExact) {
  Json::Value update(Json::arrayValue);
  update.append(Entry("M", "app.exe"));
  update.append(Entry("A", "new.dll"));
  // These two names differ only in case and each keeps its own content, so the test relies on a
  // file system that tells them apart. The script leaves out relayfix.exe but swaps RelayFix.exe,
  // which shows that the exception is an exact, case-sensitive match.
  update.append(Entry("M", "relayfix.exe"));
  update.append(Entry("M", "RelayFix.exe"));
  WriteRecord(update);
  fs::create_directories(Exe("UpdateBak/0.9.0to1.0.0"));
  // Takes the place of an earlier successful check: a plain "RollBack" finds the version to return
  // to here.
  notifier_.SetContent("1.0.0");
  int rc = 0;

  EXPECT_EQ(RollBack("2.0.0", false, &rc), AnswerText(101, "ROLLBACK_SUCCESS"));

  EXPECT_EQ(rc, 0);
  // A replaced file takes four lines: delete, move aside, put the backup in place, delete again.
  // The added new.dll is just deleted, since there is nothing to restore.
  std::string expected = R"(REM "2.0.0"
del /s /q /f "<B>/Program/app.exeCurrentVer"
ren "<B>/Program/app.exe" "app.exeCurrentVer"
ren "<B>/Program/app.exeRollBack" "app.exe"
del /s /q /f "<B>/Program/app.exeCurrentVer"
del /q /f "<B>/Program/new.dll"
del /s /q /f "<B>/Program/RelayFix.exeCurrentVer"
ren "<B>/Program/RelayFix.exe" "RelayFix.exeCurrentVer"
ren "<B>/Program/RelayFix.exeRollBack" "RelayFix.exe"
del /s /q /f "<B>/Program/RelayFix.exeCurrentVer"
set /p=1.0.0<nul>"<E>/_version"
reg add "<KEY>" /v DisplayVersion /d 1.0.0 /f
reg add "<KEY>" /v InstallDate /d <DATE> /f
rd /s /q "<E>/UpdateBak/0.9.0to1.0.0"
)";
  // Each placeholder is replaced until none is left, so a value must not contain its own
  // placeholder or the loop would not end.
  for (const auto& [name, value] : std::map<std::string, std::string>{{"<B>", layout_.browser()},
                                                                      {"<E>", layout_.exe()},
                                                                      {"<KEY>", UninstallKey()},
                                                                      {"<DATE>", LocalDateText()}})
    for (size_t at; (at = expected.find(name)) != std::string::npos;)
      expected.replace(at, name.size(), value);
  std::string crlf;
  // The literal above has plain line feeds, while the script is written with CR LF.
  for (char c : expected) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(layout_.Read(Exe(kRollbackScript)), crlf);
  // The temporary script must be gone once the final one is there.
  EXPECT_FALSE(Exists(Exe(kRollbackScriptTemp)));

  // Every backup is beside its target, the update tool's too; an added file has none.
  for (const char* name : {"app.exe", "relayfix.exe", "RelayFix.exe"})
    EXPECT_EQ(layout_.Read(Program(std::string(name) + "RollBack")), std::string("old ") + name);
  EXPECT_FALSE(Exists(Program("new.dllRollBack")));

  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["browserCurVerNo"], "2.0.0");
  EXPECT_EQ(reports[0]["browserOldVerNo"], "1.0.0");
  EXPECT_TRUE(reports[0]["createScriptFile"].asBool());
  EXPECT_TRUE(reports[0]["rollbackResult"].asBool());
  Json::Value list;
  ParseJsonText(R"([{"fileName":"app.exe","processRet":true},{"fileName":"new.dll","processRet":true},
    {"fileName":"relayfix.exe","processRet":true},{"fileName":"RelayFix.exe","processRet":true}])",
                list);
  // relayfix.exe is listed as processed although the script has no line for it: its backup was
  // copied like the others.
  EXPECT_EQ(reports[0]["versionList"], list);

  Json::Value client;
  ParseJsonText(layout_.Read(Exe(kClientConfigPath)), client);
  Json::Value blackList;
  ParseJsonText(R"([{"oldVersion":"1.0.0","newVersion":"2.0.0"}])", blackList);
  EXPECT_EQ(client["idleUpdateBlackList"], blackList);
  // The state keeps the last result, while the flag of a running rollback is cleared, so a later
  // command can start a new one.
  EXPECT_EQ(notifier_.State(kRollBack), 101);
  EXPECT_FALSE(notifier_.RollingBack());
  // RollbackVersion ran on this thread, so a mutex it had not released would still be owned here.
  EXPECT_FALSE(UpdateMutex().OwnedByCurrentThread());
}

// Each row sets up one situation and gives the expected answer, reports and files. The defaults
// describe a failure that is reported without list items. Fields are filled in order, so a row
// that changes a later one repeats those before it.
TEST_F(RollbackTest, WhatEachOutcomeLeaves) {
  const struct {
    const char* name;
    std::function<void()> setup;
    std::string installed = "2.0.0";
    bool rollBackFrom = false;
    int code = 102;
    size_t reports = 1;        // reports sent
    size_t listItems = 0;      // items in the report's version list
    bool scriptWaits = false;  // rollback.list there afterwards
    // No row changes this: 101 remains even where the answer is 102. A busy update mutex, tested
    // separately below, leaves 102.
    int state = 101;           // kind 4's state afterwards
  } cases[] = {
      {"a waiting empty script counts",
       [this] {
         // The script's existence is enough: with an empty one and no record at all, the rollback
         // still answers 101.
         WriteFile(Exe(kRollbackScript), "");
         notifier_.SetContent("1.0.0");
       },
       "2.0.0", false, 101, 1, 0, true},
      {"no check has found a version", [this] { WriteRecord(Json::Value(Json::arrayValue)); }},
      {"no record", [this] { notifier_.SetContent("1.0.0"); }},
      {"installed version is not the record's",
       [this] {
         // Three different versions: the record leads to 1.0.2, the last check named 1.0.1, and
         // 1.0.3 is installed.
         WriteRecord(Json::Value(Json::arrayValue), "1.0.2", "1.0.2");
         notifier_.SetContent("1.0.1");
       },
       "1.0.3"},
      {"record without an update list",
       [this] {
         WriteRecord(Json::Value());
         notifier_.SetContent("1.0.0");
       }},
      {"empty update list",
       [this] {
         // With no files to swap a script is still written, and the rollback counts as a success.
         WriteRecord(Json::Value(Json::arrayValue));
         notifier_.SetContent("1.0.0");
       },
       "2.0.0", false, 101, 1, 0, true},
      {"the third of five backups is missing",
       [this] {
         Json::Value update(Json::arrayValue);
         for (const char* name : {"a.dll", "b.dll", "c.dll", "d.dll", "e.dll"})
           update.append(Entry("M", name));
         // a.dll and b.dll are copied, c.dll fails and ends the work, so the report lists 3 items,
         // the last with processRet false. d.dll and e.dll are not reached.
         fs::remove(update[2]["backup"].asString());
         WriteRecord(update);
         notifier_.SetContent("1.0.0");
       },
       "2.0.0", false, 102, 1, 3},
      {"old version unfit for the script",
       [this] {
         Json::Value update(Json::arrayValue);
         update.append(Entry("M", "a.dll"));
         // In a command script "&" would start a second command. The version is refused before any
         // file is handled, so the list stays empty although the record has an entry.
         WriteRecord(update, "1.0 & calc");
         notifier_.SetContent("1.0.0");
       }},
      {"target unfit for the script",
       [this] {
         Json::Value update(Json::arrayValue);
         update.append(Entry("M", "a.dll"));
         // The quote would end the quoted path and let the rest run as a command. Here the refusal
         // belongs to the entry, so the report lists that one item as failed.
         update[0]["target"] = Program("a\" & calc & \".dll");
         WriteRecord(update);
         notifier_.SetContent("1.0.0");
       },
       "2.0.0", false, 102, 1, 1},
      {"the eligibility check refuses: only the answer", [] {}, "2.0.0", true, 102, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A script or record from the row before would change the outcome, so both are removed. The
    // RollBack copies are not, and the checks after the loop look at them.
    fs::remove(Exe(kRollbackScript));
    fs::remove(Exe(kRollbackRecord));
    notifier_.ResetForTest();
    // The server keeps the reports of earlier rows, so only the growth is compared.
    const size_t reportsBefore = Reports().size();
    c.setup();
    int rc = 0;
    EXPECT_EQ(RollBack(c.installed, c.rollBackFrom, &rc),
              AnswerText(c.code, c.code == 101 ? "ROLLBACK_SUCCESS" : "ROLLBACK_FAILED"));
    EXPECT_EQ(rc, c.code == 101 ? 0 : -1);
    const auto reports = Reports();
    ASSERT_EQ(reports.size() - reportsBefore, c.reports);
    if (c.reports) {
      EXPECT_EQ(reports.back()["createScriptFile"].asBool(), c.code == 101);
      EXPECT_EQ(reports.back()["rollbackResult"].asBool(), c.code == 101);
      EXPECT_EQ(reports.back()["versionList"].size(), c.listItems);
      if (c.listItems) {
        // Work stops at the first failing entry, which makes it the last item of the list.
        EXPECT_FALSE(reports.back()["versionList"][Json::ArrayIndex(c.listItems - 1)]["processRet"].asBool());
      }
    }
    EXPECT_EQ(Exists(Exe(kRollbackScript)), c.scriptWaits);
    EXPECT_FALSE(Exists(Exe(kRollbackScriptTemp)));
    EXPECT_EQ(notifier_.State(kRollBack), c.state);
    EXPECT_FALSE(notifier_.RollingBack());
  }
  // Copies made before the failing entry stay; nothing after it is made.
  EXPECT_TRUE(Exists(Program("a.dllRollBack")));
  EXPECT_TRUE(Exists(Program("b.dllRollBack")));
  EXPECT_FALSE(Exists(Program("d.dllRollBack")));
}

TEST_F(RollbackTest, BusyUpdatePassFailsTheRollbackAtOnce) {
  WriteRecord(Json::Value(Json::arrayValue));
  notifier_.SetContent("1.0.0");
  // Held for up to 60 s, so an answer within 5 s shows that the rollback does not wait for the
  // pass to end. The eligibility check, in contrast, does wait.
  HeldUpdateMutex held;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RollBack("2.0.0"), AnswerText(102, "ROLLBACK_FAILED"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Unlike the failures in the table above, a busy mutex leaves its own code as the state, and the
  // failure is still reported.
  EXPECT_EQ(notifier_.State(kRollBack), 102);
  EXPECT_FALSE(notifier_.RollingBack());
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_FALSE(Exists(Exe(kRollbackScript)));
}

TEST_F(RollbackTest, CommandsWhileARollbackRunsWaitForItsAnswer) {
  UpdateService service;
  // A rollback thread was started for an earlier command that still waits.
  ASSERT_TRUE(notifier_.TryStartRollingBack());
  Peer first, second;
  notifier_.AddSocket(kRollBack, first.server());
  // A rollback is marked as running and another connection waits, so this one just joins it: two
  // wait, and the single Reply below answers both.
  notifier_.OnRollBack(second.server(), service, false);
  EXPECT_EQ(notifier_.WaitingCount(kRollBack), 2u);
  notifier_.Reply(kRollBack, 101, "ROLLBACK_SUCCESS");
  EXPECT_EQ(first.Answer(), AnswerText(101, "ROLLBACK_SUCCESS"));
  EXPECT_EQ(second.Answer(), AnswerText(101, "ROLLBACK_SUCCESS"));
  // Alone, a command learns the running rollback's state at once.
  Peer third;
  // That Reply emptied the queue, so the third connection has no other to wait with and gets this
  // state, with START_ROLLBACK as its text.
  notifier_.SetState(kRollBack, 102);
  notifier_.OnRollBack(third.server(), service, true);
  EXPECT_EQ(third.Answer(), AnswerText(102, "START_ROLLBACK"));
  EXPECT_TRUE(notifier_.RollingBack());
}

TEST_F(RollbackTest, EligibilityCheckAnswers) {
  // In "old version naming another folder" the joined path UpdateBak/../UpdateBak/1.0.0to2.0.0
  // leads to a folder that exists, so the refusal must come from the version text itself. Without
  // an old version the folder name becomes "to2.0.0", and the check succeeds with an empty
  // version.
  const struct {
    const char* name;
    std::string record;  // written as is; empty: none
    std::string installed;
    bool folderExists;
    std::string answer;
  } cases[] = {
      {"no record", "", "2.0.0", true, AnswerText(100, "CHECK_ROLLBACK_FAILED")},
      {"not JSON", "{", "2.0.0", true, AnswerText(100, "CHECK_ROLLBACK_FAILED")},
      {"other installed version", R"({"oldVersion":"1.0.0","newVersion":"2.0.0"})", "2.0.1", true,
       AnswerText(100, "CHECK_ROLLBACK_FAILED")},
      {"backups removed", R"({"oldVersion":"1.0.0","newVersion":"2.0.0"})", "2.0.0", false,
       AnswerText(100, "CHECK_ROLLBACK_FAILED")},
      {"old version naming another folder", R"({"oldVersion":"../UpdateBak/1.0.0","newVersion":"2.0.0"})",
       "2.0.0", true, AnswerText(100, "CHECK_ROLLBACK_FAILED")},
      {"possible", R"({"oldVersion":"1.0.0","newVersion":"2.0.0"})", "2.0.0", true, AnswerText(0, "1.0.0")},
      {"no old version, folder to2.0.0 there", R"({"newVersion":"2.0.0"})", "2.0.0", true, AnswerText(0, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker that no record contains, to show whether the check changed the stored version.
    notifier_.SetContent("kept");
    fs::remove(Exe(kRollbackRecord));
    if (!c.record.empty()) WriteFile(Exe(kRollbackRecord), c.record);
    fs::remove_all(Exe("UpdateBak/1.0.0to2.0.0"));
    fs::remove_all(Exe("UpdateBak/to2.0.0"));
    // Both folders are made or left out together, so a row's result depends on which name its
    // record leads to.
    if (c.folderExists) {
      fs::create_directories(Exe("UpdateBak/1.0.0to2.0.0"));
      fs::create_directories(Exe("UpdateBak/to2.0.0"));
    }
    bool ok = false;
    EXPECT_EQ(Check(c.installed, &ok), c.answer);
    // The return value must agree with the answer: code 0 means true. The text searched for cannot
    // match code 100, where a 1 follows the colon.
    EXPECT_EQ(ok, c.answer.find("\"code\" : 0,") != std::string::npos);
    // Only a possible rollback changes the version to return to.
    EXPECT_EQ(notifier_.GetContent(),
              ok ? (c.record.find("1.0.0") != std::string::npos ? "1.0.0" : "") : "kept");
  }
}

TEST_F(RollbackTest, EligibilityCheckWaitsForARunningPassAndAnswersEveryone) {
  WriteRecord(Json::Value(Json::arrayValue));
  Peer first, second;
  notifier_.AddSocket(kCheckRollBack, first.server());
  notifier_.AddSocket(kCheckRollBack, second.server());
  {
    // A pass that ends within the wait.
    HeldUpdateMutex held(300ms);
    // The call blocks until the holder lets go after 300 ms and then succeeds. One check answers
    // both waiting connections.
    EXPECT_TRUE(CheckRollback("2.0.0", CommandNotifier::Instance()));
  }
  EXPECT_EQ(first.Answer(), AnswerText(0, "1.0.0"));
  EXPECT_EQ(second.Answer(), AnswerText(0, "1.0.0"));
  EXPECT_EQ(notifier_.GetContent(), "1.0.0");
}

}  // namespace
