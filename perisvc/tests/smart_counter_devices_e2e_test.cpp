// Smart-counter device methods over WebSocket against the fake smart-counter
// library installed beside the real perisvc, including the smart-counter mode
// that sends printer and PIN-pad requests to it.
#include "perisvc/tests/service_fixture.h"
#include "testing/vendors/vendor_kit.h"

namespace {

using namespace perisvc_testing;
namespace kit = testing_support;

constexpr const char* kLib = "SCD_COMM_YHUA.dll";

class SmartCounterDevicesServiceTest : public VendorServiceTest {
 protected:
  void SetUp() override {
    VendorServiceTest::SetUp();
    Install("YHUA", "fake_smart_counter", kLib);
    // GBK texts: -5 = 超时
    WriteRetCodes("-5=\xB3\xAC\xCA\xB1\r\n");
  }
};

TEST_F(SmartCounterDevicesServiceTest, SmartCounterModeSendsPrintsAndPinRequestsToItsLibrary) {
  StartWith({{"PRT", {{"DevMode", "2"}}}, {"PIN", {{"DevMode", "2"}}}});
  auto page = Page();

  // Passbook print: the number 0 on success, the direction forced to 0.
  JsonValue passbook =
      AskJson(*page, R"({"InvokeMethod":"PRT700010","RequestPrintType":"2","RequestDirection":"1",)"
                     R"("RequestTimeOut":"15","RequestFilePath":"C:\\p\\book.txt"})");
  EXPECT_EQ(passbook.get("ReturnCode").type(), JsonValue::kInt);
  EXPECT_EQ(passbook.get("ReturnCode").asInt(), 0);
  EXPECT_EQ(passbook.get("ReturnMessage").toString(), "成功调用存折打印接口");
  EXPECT_EQ(passbook.get("InvokeMethod").toString(), "SCD130480");
  EXPECT_EQ(passbook.get("RequestBrand").toString(), "YHUA");

  // Document print: the text "0".
  JsonValue document =
      AskJson(*page, R"({"InvokeMethod":"PRT700010","RequestPrintType":"0","RequestFilePath":"doc.pdf"})");
  EXPECT_EQ(document.get("ReturnCode").type(), JsonValue::kString);
  EXPECT_EQ(document.get("ReturnCode").toString(), "0");
  EXPECT_EQ(document.get("ReturnMessage").toString(), "打印文档成功");

  // Any other print type names no smart-counter method.
  JsonValue other = AskJson(*page, R"({"InvokeMethod":"PRT700010","RequestPrintType":"1"})");
  EXPECT_EQ(other.get("ReturnCode").toString(), "-96");

  EXPECT_EQ(Calls(kLib), (std::vector<std::string>{R"(CZ_PrintRawDataStamp(15, 0, "C:\\p\\book.txt"))",
                                                   R"(LP_PrintRawDataStamp(0, "doc.pdf"))"}));

  // A PIN-pad request keeps its own method and runs against the smart
  // counter's library, which has no PIN-pad function here.
  const int loads = kit::CountEvents(control_, kLib, "load");
  JsonValue pin = AskJson(*page, R"({"InvokeMethod":"PIN200110","RequestInfo":"x"})");
  EXPECT_EQ(pin.get("ReturnCode").toString(), "-97");
  EXPECT_EQ(pin.get("RequestBrand").toString(), "YHUA");
  EXPECT_EQ(kit::CountEvents(control_, kLib, "load"), loads + 1);
}

TEST_F(SmartCounterDevicesServiceTest, IdentityImagesArriveWhole) {
  Script(kLib, "ID_ReadTrack fill=1 len=4097\n");
  StartService();
  auto page = Page();
  JsonValue a = AskJson(*page, R"({"InvokeMethod":"SCD130280","RequestTrack":"3","RequestTimeOut":20})");
  EXPECT_EQ(a.get("ReturnCode").toString(), "0");
  EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kString);
  EXPECT_EQ(a.get("ReturnMessage").toString(), "读取证件信息成功");
  EXPECT_EQ(a.get("RespondTrackLen").asInt(), 4097);
  EXPECT_EQ(a.get("RespondTrackData").stringLength(), 4097u);
  EXPECT_EQ(a.get("RespondHeadData").stringLength(), 102399u);
  EXPECT_EQ(a.get("RespondFrontData").stringLength(), 409599u);
  EXPECT_EQ(a.get("RespondBackData").stringLength(), 409599u);
  EXPECT_EQ(a.get("RespondBothData").stringLength(), 409599u);
  EXPECT_EQ(Calls(kLib).back(), R"(ID_ReadTrack("3", 20, -1, "", "", "", "", ""))");
  // The service keeps serving after the large answer.
  JsonValue eject = AskJson(*page, R"({"InvokeMethod":"SCD130290","RequestTimeOut":"5"})");
  EXPECT_EQ(eject.get("ReturnMessage").toString(), "退证成功");
}

TEST_F(SmartCounterDevicesServiceTest, FailureAnswersArriveInUtf8) {
  // 测试 in GBK, left by the library in the AID area before it failed.
  Script(kLib, "DS_GetAID result=-5 out=" + kit::ScriptText("\xB2\xE2\xCA\xD4") +
                   "\nDS_SendCardToIDC result=-5 out=x\nCR_Eject result=-5\n");
  StartService();
  auto page = Page();

  JsonValue aid = AskJson(*page, R"({"InvokeMethod":"SCD130180"})");
  EXPECT_EQ(aid.get("ReturnCode").type(), JsonValue::kInt);
  EXPECT_EQ(aid.get("ReturnCode").asInt(), -5);
  EXPECT_EQ(aid.get("ReturnMessage").toString(), "超时");
  EXPECT_EQ(aid.get("RespondcAIDData").toString(), "测试");

  const char* others[] = {R"({"InvokeMethod":"SCD130170"})", R"({"InvokeMethod":"SCD130260"})"};
  for (const char* request : others) {
    SCOPED_TRACE(request);
    JsonValue a = AskJson(*page, request);
    EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
    EXPECT_EQ(a.get("ReturnCode").asInt(), -5);
    EXPECT_EQ(a.get("ReturnMessage").toString(), "超时");
    EXPECT_TRUE(a.get("RespondcType").isSharedNull());
  }
}

}  // namespace
