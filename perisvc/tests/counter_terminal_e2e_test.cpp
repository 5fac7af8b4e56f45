// The counter terminal and the PIN pad over WebSocket: vendor failures, missing
// functions, the lock they share, plain-text checks and the SM2 library.
#include <chrono>
#include <thread>

#include "perisvc/tests/service_fixture.h"
#include "testing/vendors/vendor_kit.h"

namespace {

using namespace perisvc_testing;
namespace kit = testing_support;

constexpr const char* kMpn = "MPN_COMM_ABCD.dll";
constexpr const char* kPin = "PIN_COMM_ABCD.dll";
constexpr const char* kSoft = "libsoft.dll";

class CounterTerminalServiceTest : public VendorServiceTest {
 protected:
  void SetUp() override {
    VendorServiceTest::SetUp();
    // GBK: -5 = 设备忙.
    WriteRetCodes("-5=\xC9\xE8\xB1\xB8\xC3\xA6\r\n");
    Install("ABCD", "fake_mpn", kMpn);
    Install("ABCD", "fake_pin", kPin);
    StartWith({{"MPN", {{"Name", "ABCD"}}}, {"PIN", {{"Name", "ABCD"}}}});
  }
};

TEST_F(CounterTerminalServiceTest, VendorFailureAndMissingFunction) {
  Script(kMpn, "MP_SetEvaluateInfo result=-5");
  auto page = Page();
  JsonValue failed = AskJson(*page, R"({"InvokeMethod":"MPN300060","RequestTellerName":"n"})");
  EXPECT_EQ(failed.get("ReturnCode").type(), JsonValue::kInt);
  EXPECT_EQ(failed.get("ReturnCode").asInt(), -5);
  EXPECT_EQ(failed.get("ReturnMessage").toString(), "设备忙");

  // A library of the brand that lacks the function.
  Install("MISS", "fake_probe", "MPN_COMM_MISS.dll");
  JsonValue missing = AskJson(*page, R"({"InvokeMethod":"MPN300090","RequestBrand":"MISS"})");
  EXPECT_EQ(missing.get("ReturnCode").toString(), "-97");
  EXPECT_EQ(missing.get("ReturnMessage").toString(), "将指针指向函数首地址失败");
}

TEST_F(CounterTerminalServiceTest, TwoPagesTakeTurnsWhileCancelAnswersAtOnce) {
  const std::string gate = dir_ / "gate";
  Script(kMpn, "MP_StartInfoHtml block=" + gate);
  auto first = Page(), second = Page(), third = Page();
  ASSERT_TRUE(first->Send(R"({"InvokeMethod":"MPN300010","RequestInfo":"<p>1</p>"})"));
  ASSERT_TRUE(kit::WaitForCalls(control_, kMpn, 1));
  ASSERT_TRUE(second->Send(R"({"InvokeMethod":"MPN300090","RequestFilePath":"D:\\v.pdf"})"));

  // The cancel does not wait for the lock.
  JsonValue cancel = AskJson(*third, R"({"InvokeMethod":"MPN300220"})");
  EXPECT_EQ(cancel.get("ReturnMessage").toString(), "交易成功");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Calls(kMpn).size(), 2u);  // the voucher page is still waiting

  std::ofstream(gate) << "";
  JsonValue shown, voucher;
  ASSERT_TRUE(shown.parse(Body(*first, first->Read())));
  ASSERT_TRUE(voucher.parse(Body(*second, second->Read())));
  EXPECT_EQ(shown.get("ReturnMessage").toString(), "信息交互成功");
  EXPECT_EQ(voucher.get("ReturnMessage").toString(), "电子凭证显示成功");
  const auto calls = Calls(kMpn);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].rfind("MP_StartInfoHtml(", 0), 0u);
  EXPECT_EQ(calls[1].rfind("MP_CancelCurrentOperation(", 0), 0u);
  EXPECT_EQ(calls[2].rfind("MP_ShowPDF(", 0), 0u);
}

TEST_F(CounterTerminalServiceTest, StringEncryptionRefusesBadPlainTexts) {
  auto page = Page();
  const struct {
    std::string info;
    const char* code;
    const char* message;
  } cases[] = {
      {"abc", "-402", "明文必须是偶数位"},
      {"", "-403", "明文长度无效"},
      {std::string(222, 'a'), "-404", "明文长度超长"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    JsonValue a = AskJson(*page, R"({"InvokeMethod":"PIN200110","RequestInfo":")" + c.info + "\"}");
    EXPECT_EQ(a.get("ReturnCode").toString(), c.code);
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
  }
  EXPECT_TRUE(Calls(kPin).empty());
}

TEST_F(CounterTerminalServiceTest, PinEncryptionNeedsTheSm2Library) {
  Script(kPin, "PN_ReadDesPin out=1234");
  auto page = Page();
  JsonValue absent = AskJson(*page, R"({"InvokeMethod":"PIN200020"})");
  EXPECT_EQ(absent.get("ReturnCode").toString(), "-34");
  EXPECT_EQ(absent.get("ReturnMessage").toString(), "未知错误！");
  EXPECT_TRUE(absent.get("RespondPinPassword").isSharedNull());

  Install("MG", "fake_libsoft", kSoft);
  Script(kSoft, "KWEP_SM2Encrypt out=CIPHER42");
  JsonValue ok = AskJson(*page, R"({"InvokeMethod":"PIN200020"})");
  EXPECT_EQ(ok.get("ReturnCode").toString(), "0");
  EXPECT_EQ(ok.get("RespondPinPassword").toString(), "CIPHER42");
  EXPECT_EQ(Logs().find("CIPHER42"), std::string::npos);
}

}  // namespace
