// JSON pass-through methods over WebSocket against the fake pass-through
// library installed beside the real perisvc.
#include <fstream>
#include <string>
#include <vector>

#include "perisvc/tests/service_fixture.h"
#include "testing/vendors/vendor_kit.h"

namespace {

using namespace perisvc_testing;
namespace kit = testing_support;

class JsonPassThroughServiceTest : public VendorServiceTest {
 protected:
  void SetUp() override {
    VendorServiceTest::SetUp();
    WriteRetCodes("5=\xC9\xE8\xB1\xB8\xC3\xA6\r\n");  // 设备忙
  }

  using VendorServiceTest::Install;
  // Supplies the fake's name and forwards to the inherited three-argument Install(). Declaring
  // this overload hides the inherited one, so the using line above is needed for the call to
  // compile.
  void Install(const char* brand, const char* library) { Install(brand, "fake_passthrough", library); }
};

// The brand comes from the DEV element and the first part of the library name from the request, so
// one service reaches two libraries here, each with its own script and call log.
TEST_F(JsonPassThroughServiceTest, DeviceInteractionLoadsTheLibraryOfItsDeviceType) {
  Install("CENT", "PIN_GM_CENT.dll");
  Install("CENT", "PRT_COMM_CENT.dll");
  // The results are used in order: the first call returns 0 and the second 3.
  Script("PIN_GM_CENT.dll",
         "DEV_CommCall result=0,3 out=" + kit::ScriptText(R"({"Result":"ok","Data":[1,2]})") + "\n");
  Script("PRT_COMM_CENT.dll", "DEV_CommCall out=" + kit::ScriptText(R"({"a":)") + "\n");
  StartWith({{"DEV", {{"Name", "CENT"}}}});
  auto page = Page();

  std::string ok =
      Ask(*page,
          R"({"InvokeMethod":"DEV290010","DeviceType":"PIN","RequestInjson":"{\"FunctionCode\":\"Beep\"}"})");
  EXPECT_NE(ok.find(R"("ReturnCode":0,)"), std::string::npos) << ok;
  // The output is embedded as an object, without quotes around it.
  EXPECT_NE(ok.find(R"("RespondOutjson":{"Result":"ok","Data":[1,2]})"), std::string::npos) << ok;
  EXPECT_EQ(ok.find("RequestInjson"), std::string::npos) << ok;

  std::string failed =
      Ask(*page,
          R"({"InvokeMethod":"DEV290010","DeviceType":"PIN","RequestInjson":"{\"FunctionCode\":\"Beep\"}"})");
  EXPECT_NE(failed.find(R"("ReturnCode":3,)"), std::string::npos) << failed;
  EXPECT_EQ(Member(failed, "ReturnMessage"), "调用外设通用交互接口失败");
  // A failed interaction gives the request text back and has no output member; a successful one
  // does the reverse.
  EXPECT_EQ(Member(failed, "RequestInjson"), R"({"FunctionCode":"Beep"})");
  EXPECT_EQ(failed.find("RespondOutjson"), std::string::npos) << failed;

  // A library that writes broken JSON still gives the page a valid answer.
  std::string broken = Ask(*page, R"({"InvokeMethod":"DEV290010","DeviceType":"PRT","RequestInjson":"{}"})");
  // Parsing the whole answer is the real check: the unfinished text must have been stored as a
  // string, because embedding it as it is would break the answer.
  JsonValue answer;
  ASSERT_TRUE(answer.parse(broken)) << broken;
  EXPECT_EQ(answer.get("RespondOutjson").toString(), R"({"a":)");

  // Both PIN requests went to the first library, and the PRT request alone to the second. The 2 in
  // its log line is the length of "{}".
  EXPECT_EQ(Calls("PIN_GM_CENT.dll").size(), 2u);
  EXPECT_EQ(Calls("PRT_COMM_CENT.dll"), (std::vector<std::string>{R"(DEV_CommCall("{}", 2, "", 102400))"}));
}

TEST_F(JsonPassThroughServiceTest, StringFormsOnTheWire) {
  Install("ABCD", "BPT_COMM_ABCD.dll");
  Install("ABCD", "MBR_COMM_ABCD.dll");
  Install("TOK", "TOK_COMM_TOK.dll");
  Script("BPT_COMM_ABCD.dll", "BPT_CommonCall result=0,7 out={}\n");
  Script("MBR_COMM_ABCD.dll", "MBR_CommCall out=" + kit::ScriptText(R"({"f":"1"})") + "\n");
  Script("TOK_COMM_TOK.dll", "TOK_CommCall result=5 out=t\n");
  StartWith({{"BPT", {{"Name", "ABCD"}}}, {"MBR", {{"Name", "ABCD"}}}});
  auto page = Page();

  std::string ok = Ask(*page, R"({"InvokeMethod":"BPT250010","Requestinjson":"{\"x\":1}"})");
  EXPECT_NE(ok.find(R"("ReturnCode":0,"ReturnMessage":"success")"), std::string::npos) << ok;
  // The quotes around {} matter: these methods hand the output over as text, even when it is valid
  // JSON.
  EXPECT_NE(ok.find(R"("Respondoutjson":"{}")"), std::string::npos) << ok;
  EXPECT_EQ(ok.find("Requestinjson"), std::string::npos) << ok;

  std::string failed = Ask(*page, R"({"InvokeMethod":"BPT250010","Requestinjson":"{}"})");
  EXPECT_NE(failed.find(R"("ReturnCode":7,"ReturnMessage":"fail")"), std::string::npos) << failed;
  // Unlike the device interaction above, a failed call here still answers the library's output.
  EXPECT_NE(failed.find(R"("Respondoutjson":"{}")"), std::string::npos) << failed;

  std::string mbr = Ask(*page, R"({"InvokeMethod":"MBR280010","Requestinjson":"{}"})");
  EXPECT_NE(mbr.find(R"("Respondoutjson":"{\"f\":\"1\"}")"), std::string::npos) << mbr;

  // The token device has no element: its brand comes from the type.
  std::string token = Ask(*page, R"({"InvokeMethod":"TOK260010","Requestinjson":"{}"})");
  EXPECT_NE(token.find(R"("ReturnCode":5,)"), std::string::npos) << token;
  EXPECT_EQ(Member(token, "ReturnMessage"), "设备忙");
  // The output t is not JSON, which does no harm because it is passed on as a string.
  EXPECT_EQ(Member(token, "Respondoutjson"), "t");
}

}  // namespace
