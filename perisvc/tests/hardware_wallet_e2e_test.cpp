// Hardware-wallet methods over WebSocket against the fake wallet library
// installed beside the real perisvc.
#include <string>
#include <vector>

#include "perisvc/tests/service_fixture.h"
#include "testing/vendors/vendor_kit.h"

namespace {

using namespace perisvc_testing;
namespace kit = testing_support;

constexpr const char* kLib = "HWA_COMM_ABCD.dll";

class HardwareWalletServiceTest : public VendorServiceTest {
 protected:
  void SetUp() override {
    VendorServiceTest::SetUp();
    Install("ABCD", "fake_wallet", kLib);
    StartWith({{"HWA", {{"Name", "ABCD"}, {"Port", "3"}}}});
  }
};

TEST_F(HardwareWalletServiceTest, WalletJsonReachesThePageAsAnObject) {
  auto page = Page();
  // 测试 in GBK, as the library writes it.
  Script(kLib, "HWA_GetWalletInfo out=" + kit::ScriptText("{\"bal\":\"12\",\"n\":\"\xB2\xE2\xCA\xD4\"}") +
                   "\nHWA_GetSEID out=" + kit::ScriptText(R"({"bal":"12"})") + "\n");

  std::string info = Ask(*page, R"({"InvokeMethod":"HWA170080","Note":"{\"x\":1}"})");
  EXPECT_NE(info.find(R"("RespondResInfo":{"bal":"12","n":"测试"})"), std::string::npos) << info;
  EXPECT_NE(info.find(R"("Note":"{\"x\":1}")"), std::string::npos) << info;
  EXPECT_NE(info.find(R"("ReturnCode":"0")"), std::string::npos) << info;

  // The identifier is never rewritten.
  std::string seid = Ask(*page, R"({"InvokeMethod":"HWA170070"})");
  EXPECT_NE(seid.find(R"("RespondSEID":"{\"bal\":\"12\"}")"), std::string::npos) << seid;

  // Broken JSON from the library: still a whole, valid answer with its text.
  Script(kLib, "HWA_GetWalletInfo out=" + kit::ScriptText(R"({"bal":"12")") + "\n");
  std::string broken = Ask(*page, R"({"InvokeMethod":"HWA170080"})");
  JsonValue answer;
  ASSERT_TRUE(answer.parse(broken)) << broken;
  EXPECT_EQ(answer.get("RespondResInfo").toString(), R"({"bal":"12")");
  EXPECT_EQ(answer.get("ReturnMessage").toString(), "获取硬件钱包信息成功");
}

TEST_F(HardwareWalletServiceTest, OpeningAWalletKeepsTheLibraryAndHidesThePassword) {
  auto page = Page();
  std::string open = Ask(*page, R"({"InvokeMethod":"HWA170010","ParentWalletId":"W1","WalletPayPswd":"482916",
                                    "TimeStamp":"20240101"})");
  EXPECT_EQ(Member(open, "ReturnCode"), "0");
  Ask(*page, R"({"InvokeMethod":"HWA170070"})");

  EXPECT_EQ(Calls(kLib), (std::vector<std::string>{R"(HWA_OpenInit(3, "", 9600, 30, "W148291620240101", ""))",
                                                   R"(HWA_GetSEID(3, "", 9600, 30, ""))"}));
  // The wallet operation stays open in the library between the steps.
  EXPECT_EQ(kit::CountEvents(control_, kLib, "load"), 1);
  EXPECT_EQ(kit::CountEvents(control_, kLib, "unload"), 0);

  const std::string logs = Logs();
  EXPECT_NE(logs.find("Wallet OpenInit input paras [W1******20240101]"), std::string::npos);
  EXPECT_EQ(logs.find("482916"), std::string::npos);
}

}  // namespace
