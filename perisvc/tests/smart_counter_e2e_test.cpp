// Smart-counter platform and cash methods over WebSocket against the real
// perisvc and the fake smart-counter library installed as YHUA/SCD_COMM_YHUA.dll.
#include <fstream>

#include "perisvc/tests/service_fixture.h"
#include "testing/vendors/vendor_kit.h"

namespace {

using namespace perisvc_testing;
namespace kit = testing_support;

// Each test scripts the fake library, starts the service, opens a page connection and asks in
// JSON. The parsed answer is used for values, and the raw body wherever the exact JSON form
// matters, such as 0 against "0". The library's own record of calls, loads and unloads then shows
// what reached it. Scripts are written before the request that uses them, and one script can give
// different results to successive calls.
constexpr const char* kLib = "SCD_COMM_YHUA.dll";

// Installs the library before the test body runs, so that it is there when StartService is called.
class SmartCounterServiceTest : public VendorServiceTest {
 protected:
  void SetUp() override {
    VendorServiceTest::SetUp();
    // GBK: -5 = 设备忙
    WriteRetCodes("-5=\xC9\xE8\xB1\xB8\xC3\xA6\r\n");
    Install("YHUA", "fake_smart_counter", kLib);
  }
};

TEST_F(SmartCounterServiceTest, DepositFlowAnswersNumericCodesAndFreesTheLibrary) {
  // A list of results is used up call by call: the first CI_CashInStart returns 0, the second -5.
  // That lets one test cover both a good start and a busy device.
  Script(kLib,
         "CI_CashInStart result=0,-5\n"
         "CI_CashIn out=300 out2=\"100:3\" out3=\"A1,A2,A3\"\n");
  StartService();
  auto page = Page();

  std::string raw;
  JsonValue start = AskJson(
      *page,
      R"({"InvokeMethod":"SCD150010","RequestTimeout":"60","RequestnDepositType":1,"RequestnCashType":"2"})",
      &raw);
  // No quotes after the colon, so this matches only the number 0.
  EXPECT_NE(raw.find(R"("ReturnCode":0)"), std::string::npos) << raw;
  EXPECT_EQ(start.get("ReturnMessage").toString(), "成功调用存款业务(页面点击存款按钮)接口");

  JsonValue counted =
      AskJson(*page, R"({"InvokeMethod":"SCD150020","RequestTimeout":"60","RequestnCashType":"2"})");
  EXPECT_EQ(counted.get("ReturnCode").type(), JsonValue::kInt);
  // Compared as text, so this fixes the value 300 but not its JSON type.
  EXPECT_EQ(counted.get("RespondnAmount").toString(), "300");
  EXPECT_EQ(counted.get("RespondszNoteList").toString(), "100:3");
  EXPECT_EQ(counted.get("RespondszSingleNotesList").toString(), "A1,A2,A3");

  JsonValue ended = AskJson(*page, R"({"InvokeMethod":"SCD150030","RequestnCashType":"2","RequestnResult":"1",
                                       "RequestnSerial":"S-9"})");
  EXPECT_EQ(ended.get("ReturnCode").type(), JsonValue::kInt);
  EXPECT_EQ(ended.get("ReturnCode").asInt(), 0);

  // The escrow query is the one method of the module that answers the text "0".
  AskJson(*page, R"({"InvokeMethod":"SCD150050"})", &raw);
  EXPECT_NE(raw.find(R"("ReturnCode":"0")"), std::string::npos) << raw;

  // A second start fails with the retCode.ini text, converted for the page.
  JsonValue busy = AskJson(*page, R"({"InvokeMethod":"SCD150010","RequestTimeout":"60"})");
  // Failure keeps the numeric form that the successful start had.
  EXPECT_EQ(busy.get("ReturnCode").type(), JsonValue::kInt);
  EXPECT_EQ(busy.get("ReturnCode").asInt(), -5);
  EXPECT_EQ(busy.get("ReturnMessage").toString(), "设备忙");

  // The whole sequence in order. The last start left out its deposit and cash type, which arrive
  // as 0, while the missing text member is passed as null in both starts.
  EXPECT_EQ(Calls(kLib), (std::vector<std::string>{
                             R"(CI_CashInStart(60, 1, "null", 2, 0))", R"(CI_CashIn(60, 2, "", "", ""))",
                             R"(CI_CashInEnd(2, 1, "S-9"))", R"(CI_GetEscrowStatus(""))",
                             R"(CI_CashInStart(60, 0, "null", 0, 0))"}));
  // The handlers keep nothing: the library is loaded and freed for every call.
  EXPECT_EQ(kit::CountEvents(control_, kLib, "load"), 5);
  // Five requests, five loads and five unloads. A library kept open between calls would give lower
  // counts.
  EXPECT_EQ(kit::CountEvents(control_, kLib, "unload"), 5);
}

TEST_F(SmartCounterServiceTest, CertificateBoxListArrivesAsJsonAlsoOnFailure) {
  // Three results for the three SCD130150 requests below, with the same box list each time. The
  // other function returns one text that is JSON and one that is not.
  Script(kLib,
         "PB_GetSertificateBoxInfo result=0,-5,0 "
         "out=\"{\\\"boxes\\\":[{\\\"id\\\":\\\"B1\\\",\\\"n\\\":40}]}\"\n"
         "PB_AllGetSertificateBoxInfo out=\"[1]\" out2=\"not json\"\n");
  StartService();
  auto page = Page();

  std::string raw;
  JsonValue ok = AskJson(*page, R"({"InvokeMethod":"SCD130150","RequestiType":"3"})", &raw);
  // The list must be embedded as an object. If it were sent as a text, it would be in quotes with
  // its inner quotes escaped.
  EXPECT_NE(raw.find(R"("RespondszSertificateBoxInfo":{"boxes":[{"id":"B1","n":40}]})"), std::string::npos)
      << raw;
  EXPECT_EQ(ok.get("ReturnCode").type(), JsonValue::kInt);

  JsonValue failed = AskJson(*page, R"({"InvokeMethod":"SCD130150","RequestiType":"3"})", &raw);
  EXPECT_EQ(failed.get("ReturnCode").asInt(), -5);
  // The call failed with -5, yet the list is there and can be walked down to the count 40.
  EXPECT_EQ(failed.get("RespondszSertificateBoxInfo").get("boxes").at(0).get("n").asInt(), 40) << raw;

  // The page's own member of that name stays.
  AskJson(*page, R"({"InvokeMethod":"SCD130150","RespondszSertificateBoxInfo":[0]})", &raw);
  EXPECT_NE(raw.find(R"("RespondszSertificateBoxInfo":[0])"), std::string::npos) << raw;

  JsonValue all = AskJson(*page, R"({"InvokeMethod":"SCD130450","RequestType":"1"})", &raw);
  EXPECT_EQ(all.get("ReturnCode").toString(), "0");
  EXPECT_NE(raw.find(R"("RespondBoxInfo1":[1])"), std::string::npos) << raw;
  // Text that does not parse as JSON becomes null, and the member is still present.
  EXPECT_NE(raw.find(R"("RespondBoxInfo2":null)"), std::string::npos) << raw;
}

// The code for a missing function has two forms, the number -97 for the cash method SCD150010 and
// the text "-97" for the other two. Pages see this difference, so unifying the forms would change
// the interface.
TEST_F(SmartCounterServiceTest, MissingFunctionCodeFormsDiffer) {
  // A library of another brand without any smart-counter function.
  Install("ABCD", "fake_probe", "SCD_COMM_ABCD.dll");
  StartService();
  auto page = Page();

  std::string raw;
  AskJson(*page, R"({"InvokeMethod":"SCD150010","RequestBrand":"ABCD"})", &raw);
  EXPECT_NE(raw.find(R"("ReturnCode":-97)"), std::string::npos) << raw;
  EXPECT_NE(raw.find("将指针指向函数首地址失败"), std::string::npos) << raw;
  AskJson(*page, R"({"InvokeMethod":"SCD140010","RequestBrand":"ABCD"})", &raw);
  EXPECT_NE(raw.find(R"("ReturnCode":"-97")"), std::string::npos) << raw;
  AskJson(*page, R"({"InvokeMethod":"SCD130440","RequestBrand":"ABCD"})", &raw);
  EXPECT_NE(raw.find(R"("ReturnCode":"-97")"), std::string::npos) << raw;
}

// The handlers take no lock: a deposit start that the library holds does not
// stop another page's call into the same library.
TEST_F(SmartCounterServiceTest, CallsIntoTheLibraryRunSideBySide) {
  // The file does not exist yet. The scripted start stays inside the library until it appears.
  const std::string release = dir_ / "release";
  Script(kLib, "CI_CashInStart block=" + release + "\nCI_GetEscrowStatus out=1\n");
  StartService();
  auto first = Page();
  auto second = Page();

  // Sent without waiting for the answer, which cannot come before the file is written.
  ASSERT_TRUE(first->Send(R"({"InvokeMethod":"SCD150010","RequestTimeout":"9"})"));
  // Makes sure the first call is inside the library before the second page asks; otherwise the two
  // might not overlap and the test would prove nothing.
  ASSERT_TRUE(kit::WaitForCalls(control_, kLib, 1));
  // A lock around library calls would leave this request waiting for the held start, which is
  // released only further down.
  JsonValue escrow = AskJson(*second, R"({"InvokeMethod":"SCD150050"})");
  EXPECT_EQ(escrow.get("RespondEscrowStatus").toString(), "1");
  EXPECT_EQ(escrow.get("ReturnMessage").toString(), "调用是否支持暂存成功");

  // The temporary stream is closed at the end of the statement, so the file is complete when the
  // blocked call goes on.
  std::ofstream(release) << "go";
  JsonValue start;
  ASSERT_TRUE(start.parse(Body(*first, first->Read())));
  EXPECT_EQ(start.get("ReturnCode").asInt(), 0);
  EXPECT_EQ(start.get("ReturnCode").type(), JsonValue::kInt);
}

}  // namespace
