// The client settings file and the server choice, against listeners on
// loopback addresses and the fake management server.
#include "lullpatch/config/client_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "lullpatch/config/server_probe.h"
#include "lullpatch/core/text_json.h"
#include "lullpatch/core/update_service.h"
#include "platform/net/tcp.h"
#include "platform/program_dir.h"
#include "testing/files.h"
#include "testing/servers/fake_bank_server.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeBankServer;

// A TCP listener on one loopback address and port; connections wait in its
// backlog, which is all a reachability probe needs.
class Listener {
 public:
  // Port 0 lets the system pick a free port, which port() then returns. Check ok() before relying
  // on the listener, since a failed Listen isn't reported in any other way.
  Listener(const std::string& address, uint16_t port) { ok_ = listener_.Listen(address, port, 16); }
  bool ok() const { return ok_; }
  uint16_t port() const { return listener_.LocalPort(); }

 private:
  platform::net::TcpListener listener_;
  bool ok_ = false;
};

// Loopback addresses of this test alone, so tests running side by side never
// share a listener on the management port.
std::string LoopbackAddress(int last) {
  // Both numbers are static, so they are drawn once per process and all calls share them. With 17
  // and 203, LoopbackAddress(2) gives 127.17.203.2. The second part is at least 1, which keeps
  // clear of 127.0.0.1.
  static const int block = std::random_device{}() % 250 + 1;
  static const int sub = std::random_device{}() % 250 + 1;
  return "127." + std::to_string(block) + "." + std::to_string(sub) + "." + std::to_string(last);
}

// The program directory and the working directory both point at the same temporary folder, so
// settings, version file and flag file are found there. Client values are process-wide and
// therefore reset for each test.
class ClientConfigTest : public ::testing::Test {
 protected:
  ClientConfigTest() {
    platform::OverrideProgramDirectory(dir_.path());
    fs::current_path(dir_.path());
    fs::create_directories("UserData");
    service_.exeDir = dir_.path();
    ChangeClientValues([](ClientValueSet& v) { v = ClientValueSet(); });
  }
  // The override isn't part of the fixture and would otherwise still name the removed folder in
  // the next test.
  ~ClientConfigTest() override { platform::OverrideProgramDirectory(""); }

  void Servers(const std::string& s1, const std::string& s2, const std::string& s3, const std::string& s4) {
    std::ofstream("lullpatch.ini") << "[SERVER]\nAddress1=" << s1 << "\nAddress2=" << s2
                                   << "\nAddress3=" << s3 << "\nAddress4=" << s4 << "\n";
  }
  // Reads the file from disk each time, so a test sees what was saved and not what is held in
  // memory.
  Json::Value File() {
    Json::Value v;
    ParseJsonText(ReadTextFile(kClientConfigPath), v);
    return v;
  }
  void WriteFile(const std::string& text) { std::ofstream(kClientConfigPath, std::ios::trunc) << text; }

  testing_support::KeepCurrentDirectory keepCwd_;
  testing_support::TempDir dir_;
  UpdateService service_;
};

// The rows fix the order of choice. The second server wins when it answers, then the first, then
// the third, or the fourth in its place when the flag file exists. With no answer the address is
// empty, but the environment is still 03. A test address of at least 9 characters is used as it
// stands, without the port 8090, even while the third server is up.
TEST_F(ClientConfigTest, ServerChoiceByWhichServersAnswer) {
  const std::string a1 = LoopbackAddress(1), a2 = LoopbackAddress(2), a3 = LoopbackAddress(3),
                    a4 = LoopbackAddress(4);
  auto base = [](const std::string& a) { return "http://" + a + ":8090/tessalyapi/browser-manager/"; };
  const struct {
    const char* what;
    bool up1, up2, up3;
    const char* testUrl;
    bool flag;
    std::string url;
    const char* env;
  } cases[] = {
      {"both", true, true, false, "", false, base(a2), "01,02"},
      {"first", true, false, true, "", false, base(a1), "01"},
      {"second", false, true, false, "", false, base(a2), "02"},
      {"third", false, false, true, "", false, base(a3), "03"},
      {"third with the flag", false, false, true, "", true, base(a4), "03"},
      {"none", false, false, false, "", false, "", "03"},
      {"8 characters are ignored", false, false, true, "10.0.0.9", false, base(a3), "03"},
      {"9 characters, no probe", false, false, true, "127.0.0.9", false,
       "http://127.0.0.9/tessalyapi/browser-manager/", "03"},
      {"scheme kept as written", false, false, false, "HTTPS://srv:9443", false,
       "HTTPS://srv:9443/tessalyapi/browser-manager/", "03"},
  };
  Servers(a1, a2, a3, a4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The listeners close at the end of each pass, so a server that is up in one row doesn't
    // answer in the next.
    std::unique_ptr<Listener> l1, l2, l3;
    if (c.up1) l1 = std::make_unique<Listener>(a1, 8090);
    if (c.up2) l2 = std::make_unique<Listener>(a2, 8090);
    if (c.up3) l3 = std::make_unique<Listener>(a3, 8090);
    for (auto* l : {l1.get(), l2.get(), l3.get()}) {
      if (l) {
        ASSERT_TRUE(l->ok());
      }
    }
    WriteFile(std::string("{\"TestNetworkDetectUrl\":\"") + c.testUrl + "\"}");
    // An empty file is enough: its presence is the signal.
    if (c.flag) std::ofstream(kAlternateServerFlag) << "";
    LoadClientConfig(service_);
    // Removed right after loading, or a later row with only the third server up would get the
    // fourth address.
    fs::remove(kAlternateServerFlag);
    EXPECT_EQ(ClientValues().updateUrl, c.url);
    EXPECT_EQ(ClientValues().networkEnv, c.env);
  }
}

TEST_F(ClientConfigTest, UnsetServersAreNeverProbed) {
  Servers("", "", "", "");
  WriteFile("{}");
  // A probe of an address that doesn't answer can wait for a time limit. A load that ends within a
  // second shows that empty addresses are skipped.
  const auto start = std::chrono::steady_clock::now();
  LoadClientConfig(service_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(ClientValues().updateUrl, "");
  EXPECT_EQ(ClientValues().networkEnv, "03");
}

TEST_F(ClientConfigTest, ANewFileGetsTheDefaultsAndTheInstalledVersion) {
  std::ofstream("_version") << "2.3.1";
  LoadClientConfig(service_);
  // No settings file existed before the load, so each key found here was written by the load
  // itself.
  const Json::Value v = File();
  for (const char* key : {"timeList", "brhCode", "brhName", "browserId", "regionName", "provinceIP",
                          "TestNetworkDetectUrl", "provinceIPVer"})
    EXPECT_TRUE(v.isMember(key)) << key;
  EXPECT_EQ(v["timeList"].asString(), kDefaultTimeList);
  EXPECT_EQ(v["provinceIPVer"].asString(), "2.3.1");
  EXPECT_EQ(service_.timeList, kDefaultTimeList);
  EXPECT_EQ(service_.localVersion, "2.3.1");
}

TEST_F(ClientConfigTest, OnlyTheOldDefaultTimeListIsReplaced) {
  std::ofstream("_version") << "1.0";
  // The comparison is exact: one blank at the end is enough to keep a stored list, and an empty
  // list is kept as well.
  const std::pair<const char*, const char*> cases[] = {
      {"12:30-13:30|17:30-18:30", kDefaultTimeList},
      {"12:30-13:30|17:30-18:30 ", "12:30-13:30|17:30-18:30 "},
      {"", ""},
      {"08:00-09:00", "08:00-09:00"},
  };
  for (const auto& [stored, loaded] : cases) {
    SCOPED_TRACE(stored);
    // The stored provinceIPVer equals _version, so no province reset takes part in these saves.
    WriteFile(std::string("{\"timeList\":\"") + stored + "\",\"provinceIPVer\":\"1.0\",\"brhCode\":\"B1\"}");
    LoadClientConfig(service_);
    EXPECT_EQ(service_.timeList, loaded);
    EXPECT_EQ(File()["timeList"].asString(), loaded);
    EXPECT_EQ(File()["brhCode"].asString(), "B1");  // other keys survive a save
    EXPECT_EQ(ClientValues().brhCode, "B1");
  }
}

TEST_F(ClientConfigTest, ProvinceChoiceIsResetWhenTheVersionChanges) {
  std::ofstream("_version") << "2.0";
  WriteFile(R"({"provinceIP":"10.1.1.1","provinceIPVer":"2.0","regionName":"R"})");
  LoadClientConfig(service_);
  EXPECT_EQ(ClientValues().provinceIp, "10.1.1.1");
  // The stored provinceIPVer is still 2.0, so this load sees a different version, clears the
  // address and stores 2.1. The earlier load had equal versions and kept 10.1.1.1.
  std::ofstream("_version", std::ios::trunc) << "2.1";
  LoadClientConfig(service_);
  EXPECT_EQ(ClientValues().provinceIp, "");
  EXPECT_EQ(File()["provinceIP"].asString(), "");
  EXPECT_EQ(File()["provinceIPVer"].asString(), "2.1");
}

TEST_F(ClientConfigTest, RegionServersThatAnswerAreKept) {
  FakeBankServer bank;
  const std::string r1 = LoopbackAddress(11), r2 = LoopbackAddress(12), r3 = LoopbackAddress(13);
  // Only r1 and r3 listen, so region B at r2 fails its probe.
  Listener l1(r1, 9001), l3(r3, 9003);
  ASSERT_TRUE(l1.ok() && l3.ok());
  // Regions D, E and F use r1, which does answer on 9001, so they are left out because of their
  // ports: "null", "80a" and "0" aren't usable. B gives its port as a number, the others as text.
  bank.Script("/client/browser/getBrowserIpRegionInfo",
              {200, R"({"data":[{"regionName":"东区","ipData":")" + r1 + R"(","port":"9001"},
                                {"regionName":"B","ipData":")" +
                        r2 + R"(","port":9002},
                                {"regionName":"C","ipData":")" +
                        r3 + R"(","port":"9003"},
                                {"regionName":"D","ipData":")" +
                        r1 + R"(","port":"null"},
                                {"regionName":"E","ipData":")" +
                        r1 + R"(","port":"80a"},
                                {"regionName":"F","ipData":")" +
                        r1 + R"(","port":"0"}]})"});
  std::ofstream("_version") << "3.0";
  Servers("", "", "", "");
  WriteFile(R"({"TestNetworkDetectUrl":")" + bank.Origin().substr(7) + R"(","provinceIPVer":"3.0"})");
  LoadClientConfig(service_);
  ProbeRegionServers(service_);
  // Addresses and region names are joined with | in the order of the answer, so the parts of both
  // texts belong together by position.
  EXPECT_EQ(ClientValues().provinceIp, r1 + "|" + r3);
  EXPECT_EQ(service_.regionName, "东区|C");
  EXPECT_EQ(File()["provinceIP"].asString(), r1 + "|" + r3);
  EXPECT_EQ(File()["regionName"].asString(), "东区|C");
  // The base address ends in '/', so the request path has two.
  ASSERT_EQ(bank.Requests().size(), 1u);
  EXPECT_EQ(bank.Requests()[0].path, "/tessalyapi/browser-manager//client/browser/getBrowserIpRegionInfo");

  // Once chosen, no further request.
  LoadClientConfig(service_);
  // The reload takes the chosen address from the saved file, so the choice lasts beyond the values
  // in memory.
  ProbeRegionServers(service_);
  EXPECT_EQ(bank.Requests().size(), 1u);
}

TEST_F(ClientConfigTest, RegionAnswersThatChooseNothing) {
  FakeBankServer bank;
  std::ofstream("_version") << "3.0";
  Servers("", "", "", "");
  WriteFile(R"({"TestNetworkDetectUrl":")" + bank.Origin().substr(7) + R"(","regionName":"old"})");
  for (const char* body : {"not json", R"({"data":[]})", R"({"data":{}})", ""}) {
    SCOPED_TRACE(body);
    bank.Script("/client/browser/getBrowserIpRegionInfo", {200, body});
    LoadClientConfig(service_);
    // Taken after the load, which may save the file itself; only a change made by the probe should
    // count.
    const std::string before = ReadTextFile(kClientConfigPath);
    ProbeRegionServers(service_);
    EXPECT_EQ(ReadTextFile(kClientConfigPath), before);
    EXPECT_EQ(ClientValues().provinceIp, "");
  }
}

TEST_F(ClientConfigTest, BlackListEntriesAreStoredOnce) {
  AddIdleUpdateBlackListEntry("1.0", "1.1");  // no file: nothing written
  EXPECT_FALSE(fs::exists(kClientConfigPath));

  WriteFile(R"({"brhCode":"B"})");
  AddIdleUpdateBlackListEntry("1.0", "1.1");
  AddIdleUpdateBlackListEntry("1.0", "1.1");
  // The pair has a direction: from 1.0 to 1.1 and from 1.1 to 1.0 are two entries, while the
  // repeated call above adds none. Three calls therefore leave two entries.
  AddIdleUpdateBlackListEntry("1.1", "1.0");
  Json::Value v = File();
  ASSERT_EQ(v["idleUpdateBlackList"].size(), 2u);
  EXPECT_EQ(v["brhCode"].asString(), "B");
  LoadClientConfig(service_);
  EXPECT_TRUE(service_.IsIdleUpdateBlackListed("1.0", "1.1"));
  EXPECT_TRUE(service_.IsIdleUpdateBlackListed("1.1", "1.0"));
  EXPECT_FALSE(service_.IsIdleUpdateBlackListed("1.0", "1.2"));

  // A value that isn't a list is left as it is, and the new entry is dropped.
  WriteFile(R"({"idleUpdateBlackList":"none"})");
  AddIdleUpdateBlackListEntry("1.0", "1.1");
  EXPECT_EQ(File()["idleUpdateBlackList"].asString(), "none");

  // Text that can't be parsed is replaced by a new object that holds only the list.
  WriteFile("not json");
  AddIdleUpdateBlackListEntry("2.0", "2.1");
  v = File();
  EXPECT_EQ(v.getMemberNames(), std::vector<std::string>{"idleUpdateBlackList"});
  // The second argument is the one stored as newVersion.
  EXPECT_EQ(v["idleUpdateBlackList"][0]["newVersion"].asString(), "2.1");
}

TEST(ServerProbe, RefusedAndUnparsableAddressesAreUnreachable) {
  uint16_t port = 0;
  {
    // The inner block closes the listener at its end, so the same port that just answered refuses
    // the later probe.
    Listener listener("127.0.0.1", 0);
    ASSERT_TRUE(listener.ok());
    port = listener.port();
    EXPECT_TRUE(ProbeTcpConnect("127.0.0.1", port));
    EXPECT_FALSE(ProbeTcpConnect("localhost", port));  // names are never resolved
  }
  // Nothing listens any more: the refusal comes at once and counts as no answer.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ProbeTcpConnect("127.0.0.1", port));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Two blanks in a row give no empty item, and quotes hold "b c" together without becoming part
  // of it.
  EXPECT_EQ(SplitCommandLine(R"(a  "b c" d)"), (std::vector<std::string>{"a", "b c", "d"}));
}

}  // namespace
