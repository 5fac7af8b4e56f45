// The update check's pieces in-process: the notifier's answers and state,
// the version records, the check URL and address list, and the scheduler's
// cycle.
#include "lullpatch/update/update_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lullpatch/config/client_config.h"
#include "lullpatch/core/terminal_identity.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/core/version_records.h"
#include "lullpatch/tests/command_port_client.h"
#include "lullpatch/update/command_notifier.h"
#include "lullpatch/update/command_server.h"
#include "testing/files.h"
#include "testing/servers/fake_bank_server.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lullpatch_testing::Peer;
using testing_support::FakeBankServer;

// The wire form of an answer: cut to 1024 bytes, then filled up with zero bytes, so a short text
// and its padding compare as one string.
std::string Block(const std::string& text) {
  std::string block = text.substr(0, 1024);
  block.resize(1024, '\0');
  return block;
}

// The notifier is one object for the whole process, so waiting connections, states and counts
// would leak from test to test without a reset on both sides. The reference member is bound before
// the constructor body uses it.
class NotifierTest : public ::testing::Test {
 protected:
  NotifierTest() { notifier_.ResetForTest(); }
  ~NotifierTest() override { notifier_.ResetForTest(); }
  CommandNotifier& notifier_ = CommandNotifier::Instance();
  UpdateService service_;
};

TEST_F(NotifierTest, AnswersAreStyledJsonInOneBlockToEveryWaitingConnection) {
  EXPECT_EQ(CommandNotifier::MakeReplyJson(1002, "RECEIVE_DATE_ERROR"),
            "{\n\t\"code\" : 1002,\n\t\"content\" : \"RECEIVE_DATE_ERROR\"\n}\n");
  Peer a, b;
  notifier_.AddSocket(kStartUpdate, a.server());
  notifier_.AddSocket(kStartUpdate, b.server());
  // A default-constructed connection is not queued, hence 2 and not 3 below.
  notifier_.AddSocket(kStartUpdate, platform::net::TcpConnection());
  EXPECT_EQ(notifier_.WaitingCount(kStartUpdate), 2u);
  notifier_.Reply(kStartUpdate, 0, "START_UPDATE_NOW");
  const std::string expected = Block(CommandNotifier::MakeReplyJson(0, "START_UPDATE_NOW"));
  EXPECT_EQ(a.Received(), expected);
  EXPECT_EQ(b.Received(), expected);
  EXPECT_EQ(notifier_.WaitingCount(kStartUpdate), 0u);
  // A kind nobody waits for sends nothing; a text over a block is cut.
  notifier_.Reply(kCheckRollBack, 100, "CHECK_ROLLBACK_FAILED");
  Peer c;
  notifier_.AddSocket(kGetRemoteVersion, c.server());
  // 2000 characters of content overrun the block, and the closing quote and brace are lost with
  // the rest.
  notifier_.Reply(kGetRemoteVersion, 2, std::string(2000, 'v'));
  EXPECT_EQ(c.Received().size(), 1024u);
}

// The text is the percentage with its fraction dropped: 2 of 3 is 66.67 and shows 66%. A total of
// 0 gives 0% instead of dividing, and 7 of 5 shows 140% because nothing caps it.
TEST_F(NotifierTest, ProgressTextRoundsDownInSinglePrecision) {
  const struct {
    int done, total;
    const char* text;
  } cases[] = {{0, 0, "0%"},   {5, 0, "0%"},  {0, 3, "0%"},  {1, 3, "33%"}, {2, 3, "66%"},
               {3, 3, "100%"}, {1, 4, "25%"}, {2, 5, "40%"}, {7, 5, "140%"}};
  for (const auto& c : cases) {
    notifier_.SetDoneCount(c.done);
    notifier_.SetTotalCount(c.total);
    EXPECT_EQ(notifier_.PercentText(), c.text) << c.done << "/" << c.total;
  }
  notifier_.SetDoneCount(1);
  notifier_.SetTotalCount(4);
  Peer ok;
  notifier_.OnGetUpdatePercent(ok.server(), service_);
  EXPECT_EQ(ok.Received(), Block(CommandNotifier::MakeReplyJson(3, "25%")));
  // An error state replaces the percentage: the state becomes the code and the text turns into the
  // error name, though the counts still say 25%.
  notifier_.SetState(kGetUpdatePercent, 1002);
  Peer failed;
  notifier_.OnGetUpdatePercent(failed.server(), service_);
  EXPECT_EQ(failed.Received(), Block(CommandNotifier::MakeReplyJson(1002, "GET_UPDATE_PERCENT_ERROR")));
}

TEST_F(NotifierTest, StateKeysAndRunningFlags) {
  EXPECT_EQ(notifier_.State(kRollBack), 101);
  notifier_.SetState(kCheckRollBack, 5);  // kind 3 holds no state
  notifier_.SetState(kGetRemoteVersion, 5);
  EXPECT_EQ(notifier_.State(kCheckRollBack), 0);
  EXPECT_EQ(notifier_.State(kGetRemoteVersion), 0);
  notifier_.SetState(kRollBack, 102);
  notifier_.EndRollback();
  EXPECT_EQ(notifier_.State(kRollBack), 101);

  // While an update runs, a lone StartUpdate hears the state at once; one
  // that joins a waiting client waits with it.
  notifier_.SetUpdating();
  notifier_.SetState(kStartUpdate, 1001);
  Peer lone;
  notifier_.OnStartUpdate(lone.server(), service_);
  EXPECT_EQ(lone.Received(), Block(CommandNotifier::MakeReplyJson(1001, "START_UPDATE")));
  Peer first, second;
  notifier_.AddSocket(kStartUpdate, first.server());
  notifier_.OnStartUpdate(second.server(), service_);
  EXPECT_EQ(notifier_.WaitingCount(kStartUpdate), 2u);
  // Both waiting clients hear 1000 though the state was 1001, and the call also clears the state
  // and the running flag, so that a new update can start.
  notifier_.ReplyStartUpdateError();
  EXPECT_EQ(first.Received(), Block(CommandNotifier::MakeReplyJson(1000, "START_UPDATE_ERROR")));
  EXPECT_EQ(second.Received(), Block(CommandNotifier::MakeReplyJson(1000, "START_UPDATE_ERROR")));
  EXPECT_EQ(notifier_.State(kStartUpdate), 0);
  EXPECT_FALSE(notifier_.Updating());
  // Only one of two quick starters takes the running flag.
  EXPECT_TRUE(notifier_.TryStartUpdating());
  // The first call set the flag and nothing has ended that update, so the second is refused.
  EXPECT_FALSE(notifier_.TryStartUpdating());
}

// A "StartUpdate" that comes while the previous manual update ends is answered
// for itself: by the running update ("START_UPDATE") or by the worker it starts,
// which gives way to the held update mutex with the same text; never with the
// ending update's 1000.
TEST_F(NotifierTest, StartUpdateNeverHearsTheEndOfThePreviousUpdate) {
  // Held for the whole test, so a worker started by OnStartUpdate cannot get on to a real check.
  platform::OwnedMutexLock passRuns(UpdateMutex(), platform::OwnedMutex::kInfinite);
  const std::string expected = Block(CommandNotifier::MakeReplyJson(0, "START_UPDATE"));
  int heardTheEnd = 0;
  for (int round = 0; round < 300; ++round) {
    notifier_.SetUpdating();
    Peer peer;
    peer.client_.SetTimeouts(std::chrono::seconds(5), std::chrono::seconds(5));
    // The handshake has the other thread already running when go is set, so ReplyStartUpdateError
    // and OnStartUpdate overlap as closely as the scheduler allows. Either order is right as long
    // as the peer reads START_UPDATE.
    std::atomic<bool> ready{false}, go{false};
    std::thread previousEnds([&] {
      ready = true;
      while (!go) std::this_thread::yield();
      notifier_.ReplyStartUpdateError();
    });
    while (!ready) std::this_thread::yield();
    go = true;
    notifier_.OnStartUpdate(peer.server(), service_);
    previousEnds.join();
    if (peer.Received() != expected) ++heardTheEnd;
    // A worker it started ends before the next round.
    for (int i = 0; i < 500 && notifier_.Updating(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The worker had about a second to end; one still running could clear the flag in the middle
    // of the next round.
    ASSERT_FALSE(notifier_.Updating());
  }
  EXPECT_EQ(heardTheEnd, 0);
}

// A staged version counts when update is a non-empty array or object and version a non-empty
// string, both inside a top-level object. A wrong type, broken JSON or a missing file gives an
// empty text.
TEST(VersionRecords, StagedVersionNeedsAnOperation) {
  testing_support::TempDir dir;
  const std::pair<const char*, const char*> records[] = {
      {R"({"update":[{"operation":"M"}],"version":"2.1.0"})", "2.1.0"},
      {R"({"update":{"a":1},"version":"2.1.0"})", "2.1.0"},
      {R"({"update":[],"version":"2.1.0"})", ""},
      {R"({"update":[1],"version":""})", ""},
      {R"({"update":[1]})", ""},
      {R"([{"update":[1],"version":"2.1.0"}])", ""},
      {R"({"update":[1],"version":["2"]})", ""},
      {"not json", ""},
      {"", ""},
  };
  for (const auto& [text, version] : records) {
    std::ofstream(dir / "_fileupdate.json", std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(ReadCachedVersion(dir / "_fileupdate.json"), version) << text;
  }
  EXPECT_EQ(ReadCachedVersion(dir / "missing.json"), "");
  // A UTF-16 record is read as well.
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character plus a zero byte is its UTF-16 little-endian form, matching the FF FE
  // mark in front.
  for (char c : std::string(R"({"update":[1],"version":"3"})")) utf16 += std::string{c, '\0'};
  std::ofstream(dir / "_fileupdate.json", std::ios::binary | std::ios::trunc) << utf16;
  EXPECT_EQ(ReadCachedVersion(dir / "_fileupdate.json"), "3");

  std::ofstream(dir / "f.bin", std::ios::binary) << "abc";
  EXPECT_TRUE(CheckFileMd5(dir / "f.bin", "900150983CD24FB0D6963F7D28E17F72"));
  // Hex digits match in either case, while an empty expected digest is refused.
  EXPECT_TRUE(CheckFileMd5(dir / "f.bin", "900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_FALSE(CheckFileMd5(dir / "f.bin", ""));
  EXPECT_FALSE(CheckFileMd5(dir / "missing", "d41d8cd98f00b204e9800998ecf8427e"));

  std::string text = "kept";
  EXPECT_FALSE(Utf8ToAnsiString("", text));
  EXPECT_EQ(text, "kept");
}

TEST(VersionRecords, InstallDateFromTheUninstallKey) {
  testing_support::TempDir dir;
  const std::string registry = dir / "registry.ini";
  ::setenv("KWEP_REGISTRY_FILE", registry.c_str(), 1);
  std::string date;
  // No registry file exists yet, so the first read leaves date empty; the second finds the value,
  // which shows that nothing was remembered from the first.
  ReadInstallDate(date);
  EXPECT_EQ(date, "");
  std::ofstream(registry) << "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                          << kDefaultBrowserAppId << "_is1]\nInstallDate=20261217\n";
  ReadInstallDate(date);
  EXPECT_EQ(date, "20261217");
  ::unsetenv("KWEP_REGISTRY_FILE");
}

TEST(UpdateCheck, VersionsUrlsAndAddressLists) {
  // Letters, digits, dots, hyphens and underscores pass, but two dots in a row do not, at the
  // start or further in. The trailing line break is refused as well, which a check that ignores a
  // final newline would miss.
  const std::pair<const char*, bool> versions[] = {
      {"2.1.0", true}, {"2.1.0-beta_3", true}, {"V10", true},   {"", false},      {"..", false},
      {"2..1", false}, {"../2.1", false},      {"2/1", false},  {"2\\1", false},  {"2 1", false},
      {"2.1;", false}, {"2.1&x", false},       {"中文", false}, {"C:2.1", false}, {"2.1\n", false},
  };
  for (const auto& [version, ok] : versions) EXPECT_EQ(IsPlainVersionText(version), ok) << version;

  // These values are process-wide and feed the brhCode and networkEnv parameters of the tail
  // below, so they are set before a URL is built.
  ChangeClientValues([](ClientValueSet& v) {
    v.brhCode = "0101";
    v.networkEnv = "03";
  });
  const std::string tail =
      "client/browser/patchUpdateCheck?browserVerNo=1.0&brhCode=0101&browserId=" + BrowserId +
      "&oprSystem=Windows&proBits=32&cpuArch=X86&kernelVersion=79&MAC=M&hostIP=H&networkEnv=03"
      "&areaIP=P";
  EXPECT_EQ(BuildCheckUrl("a.b/x/", "1.0", "M", "H", "P", false), "http://a.b/x/" + tail);
  EXPECT_EQ(BuildCheckUrl("HTTPS://a.b/x/", "1.0", "M", "H", "P", true),
            "HTTPS://a.b/x/" + tail + "&updateType=auto");
  EXPECT_EQ(BuildCheckUrl("Http://a/", "1.0", "M", "H", "P", false), "Http://a/" + tail);

  std::vector<std::string> entries;
  // Two list forms are taken: parts between bars, where the empty one in front is dropped, and
  // parts between blanks, where a quoted empty part stays as an entry. A list with nothing in it
  // returns false.
  EXPECT_FALSE(SplitAddressList("", entries));
  EXPECT_FALSE(SplitAddressList("|", entries));
  ASSERT_TRUE(SplitAddressList("|http://a/|http://b/", entries));
  EXPECT_EQ(entries, (std::vector<std::string>{"http://a/", "http://b/"}));
  ASSERT_TRUE(SplitAddressList("\"\" x", entries));
  EXPECT_EQ(entries, (std::vector<std::string>{"", "x"}));

  // The text ends at the first zero byte or at the given length: 16 covers the name, the zero and
  // junk, 11 the name alone.
  EXPECT_EQ(CommandText("StartUpdate\0junk", 16), "StartUpdate");
  EXPECT_EQ(CommandText("StartUpdate", 11), "StartUpdate");
}

// A text counts as HTTP by a request line with target and version, or by a header line that ends
// in a line break. So a command in the body of a POST is no command.
TEST(CommandPorts, HttpShapedTextsAreNoCommands) {
  const std::pair<const char*, bool> cases[] = {
      {"POST /x HTTP/1.1\r\nHost: 127.0.0.1:16005\r\n\r\nRollBackFrom_1.0.0", true},
      {"GET /RollBackFrom_1 HTTP/1.0", true},
      {"RollBackFrom_1\r\nContent-Type: text/plain\r\n", true},
      {"x\nHost:y\n", true},
      {"RollBackFrom_1.0.0", false},
      {"xRollBackFrom_9.9.9", false},
      {"CheckRollBack\n", false},
      {"GetServerVersion", false},
      {"RollBackFrom_a: b", false},  // no line break after it
      {"GET  HTTP/1.1", false},
      {"", false},
  };
  for (const auto& [text, http] : cases) EXPECT_EQ(IsHttpShapedText(text), http) << text;
}

TEST(UpdateCheck, OnlyTheFirstAddressIsAsked) {
  FakeBankServer bank;
  UpdateService service;
  CommandNotifier::Instance().ResetForTest();
  // Nothing listens on the first address.
  ChangeClientValues([&](ClientValueSet& v) { v.updateUrl = "http://127.0.0.1:1/x/|" + bank.BaseUrl(); });
  // Stays false through the failed pass, since an unreachable server says nothing about versions;
  // the listening bank in second place gets no request either.
  bool upToDate = false;
  CheckAndDownloadUpdate(service, "1.0.0", false, &upToDate, CommandNotifier::Instance());
  EXPECT_EQ(CommandNotifier::Instance().State(kStartUpdate), 1001);
  EXPECT_TRUE(bank.Requests().empty());
  EXPECT_FALSE(upToDate);

  // The quoted empty part is passed over, so here the bank is the first address asked.
  ChangeClientValues([&](ClientValueSet& v) { v.updateUrl = "\"\" " + bank.BaseUrl(); });
  bank.Script("/client/browser/patchUpdateCheck",
              {200, R"({"code":"0","data":{"recentBrowserVerNo":"1.0.0"}})"});
  service.SetCachedVersion("0.9");
  CheckAndDownloadUpdate(service, "1.0.0", false, &upToDate, CommandNotifier::Instance());
  EXPECT_EQ(bank.Requests().size(), 1u);
  EXPECT_TRUE(upToDate);
  EXPECT_EQ(service.CachedVersion(), "");
  EXPECT_EQ(service.ServerVersion(), "1.0.0");
  CheckAndDownloadUpdate(service, "1.0.0", false, nullptr, CommandNotifier::Instance());
  // Client values and notifier outlive this test, so both go back to their defaults.
  ChangeClientValues([](ClientValueSet& v) { v = ClientValueSet(); });
  CommandNotifier::Instance().ResetForTest();
}

}  // namespace
