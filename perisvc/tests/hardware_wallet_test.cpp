// Hardware-wallet methods, run in-process through the request router against
// the fake wallet library installed in a temporary program folder.
#include "perisvc/handlers/hardware_wallet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "perisvc/core/text_codec.h"
#include "perisvc/tests/family_fixture.h"

namespace fs = std::filesystem;
namespace kit = testing_support;

namespace {

// Sends JSON requests through the in-process router and checks both ends of each exchange: the
// argument text recorded by the fake wallet library and the JSON answer that comes back. The
// fixture prepares device.ini and the library before a test body runs; a test then scripts the
// fake's outcome, makes the call and compares. The kMethods table is shared by the argument,
// failure, missing-function and embedding tests, so a new row has to hold in all four. LastCall
// reports the latest recorded call, so it must be checked before the next request is sent.
constexpr const char* kLib = "HWA_COMM_ABCD.dll";
// Port, ExtPort, BaudRate and TimeOut of the HWA element in the usual order.
#define HEAD "7, \"ext\", 115200, 45"

class HardwareWalletTest : public perisvc_testing::FamilyTest {
 protected:
  // The base constructor has already pointed the program directory at the temporary folder, so
  // both files land where the service looks for them.
  HardwareWalletTest() {
    // Script, Calls and LastCall are used here without a library name, and this member supplies
    // it.
    library_ = kLib;
    // None of these values equals what a bare HWA element yields (9600 and 30 for speed and
    // timeout), so a call that ignored device.ini would show up in the recorded arguments.
    WriteDeviceIni({{"HWA", perisvc_testing::Serial("ABCD", "7", "ext", "115200", "45")}});
    Install("ABCD", "fake_wallet", kLib);
  }
};

struct MethodCase {
  const char* request;
  const char* function;
  // The complete recorded call. The "" standing for the output buffer shows it as it arrived,
  // empty even when the script then fills it.
  const char* call;
  // The answer member that carries the library's output; its name differs between methods.
  const char* respond;
  const char* message;
  // True when an output that is a whole JSON object comes back as an object; false when the same
  // output stays a string.
  bool embeds;
};

// Every method with a distinct value in each member it reads.
const MethodCase kMethods[] = {
    {R"({"InvokeMethod":"HWA170010","ParentWalletId":"a1","WltLmt":"b2","SEID":"c3","WltTxnCd":"d4",
        "WalletName":"e5","AppType":"f6","PswdFreeFlg":"g7","WalletPayPswd":"h8","TimeStamp":"i9"})",
     "HWA_OpenInit", "HWA_OpenInit(" HEAD ", \"a1b2c3d4e5f6g7h8i9\", \"\")", "RespAPDUData",
     "钱包开立初始化成功", true},
    {R"({"InvokeMethod":"HWA170030","DebtorWalletId":"a1","TransType":"b2","TxnAmt":"c3","PswdFreeFlg":"d4",
        "WalletPayPswd":"e5","TimeStamp":"f6"})",
     "HWA_RechargeInit", "HWA_RechargeInit(" HEAD ", \"a1b2c3d4e5f6\", \"\")", "RespAPDUData",
     "钱包充值初始化成功", true},
    {R"({"InvokeMethod":"HWA170050","CardType":"3","StartInfo":"s1"})", "HWA_RechargeStart",
     "HWA_RechargeStart(7, 115200, \"ext\", 3, \"s1\", \"\", 45)", "RespondResInfo", "钱包充值开始成功",
     true},
    {R"({"InvokeMethod":"HWA170060","CardType":"4","OverInfo":"o1"})", "HWA_RechargeOver",
     "HWA_RechargeOver(7, 115200, \"ext\", 4, \"o1\", \"\", 45)", "RespondResInfo", "钱包充值结束成功", true},
    {R"({"InvokeMethod":"HWA170070"})", "HWA_GetSEID", "HWA_GetSEID(" HEAD ", \"\")", "RespondSEID",
     "获取SEID成功", false},
    {R"({"InvokeMethod":"HWA170080"})", "HWA_GetWalletInfo",
     "HWA_GetWalletInfo(7, \"ext\", 45, 115200, \"\")", "RespondResInfo", "获取硬件钱包信息成功", true},
    {R"({"InvokeMethod":"HWA170090","WaitSignInfo":"w1"})", "HWA_GetSign",
     "HWA_GetSign(" HEAD ", \"w1\", \"\")", "RespondSingedInfo", "获取P10签名成功", false},
    {R"({"InvokeMethod":"HWA170100","PowerFlag":"1","APDUCmd":"00A4"})", "HWA_ExecAPDU",
     "HWA_ExecAPDU(" HEAD ", 1, \"00A4\", \"\")", "RespAPDUCmd", "执行APDU指令成功", false},
    {R"({"InvokeMethod":"HWA170110","TimeStamp":"t1"})", "HWA_CancelInit",
     "HWA_CancelInit(" HEAD ", \"t1\", \"\")", "RespAPDUData", "钱包注销初始化成功", false},
    {R"({"InvokeMethod":"HWA170120","CreditorWalletId":"a1","TransType":"b2","TxnAmt":"c3","PswdFreeFlg":"d4",
        "WalletPayPswd":"e5","TimeStamp":"f6"})",
     "HWA_DrawInit", "HWA_DrawInit(" HEAD ", \"a1b2c3d4e5f6\", \"\")", "RespAPDUData", "钱包提现初始化成功",
     false},
    {R"({"InvokeMethod":"HWA170130","ParentWalletId":"a1","TimeStamp":"b2"})", "HWA_SyncInit",
     "HWA_SyncInit(" HEAD ", \"a1b2\", \"\")", "RespAPDUData", "钱包同步初始化成功", false},
};

// Output such as r-HWA_GetSEID names its own function, so an answer taken from the wrong call or
// put in the wrong member fails. It is no JSON object, so embedding methods return it as text too.
TEST_F(HardwareWalletTest, EveryMethodPassesItsArgumentsAndAnswers) {
  for (const auto& m : kMethods) {
    SCOPED_TRACE(m.function);
    Script(std::string(m.function) + " out=r-" + m.function);
    JsonValue a = Call(m.request);
    EXPECT_EQ(LastCall(), m.call);
    EXPECT_TRUE(a.get("ReturnCode").isString());
    EXPECT_EQ(a.get("ReturnCode").toString(), "0");
    EXPECT_EQ(a.get("ReturnMessage").toString(), m.message);
    EXPECT_EQ(a.get(m.respond).toString(), std::string("r-") + m.function);
  }
}

// The first row joins "p", nothing for the lower-case "null" text, "NULL", nothing for the JSON
// null, and "t", giving pNULLt. A text passed on its own behaves differently: a missing StartInfo
// arrives as the word null. For integers a missing CardType gives 0, and " -2x" gives -2 because
// conversion skips the blank and stops at x.
TEST_F(HardwareWalletTest, ParameterTextsAndMemberConversions) {
  const std::pair<const char*, const char*> cases[] = {
      // Missing and "null" parts vanish; other spellings stay.
      {R"({"InvokeMethod":"HWA170010","ParentWalletId":"p","SEID":"null","WltTxnCd":"NULL","WalletName":null,
          "TimeStamp":"t"})",
       "HWA_OpenInit(" HEAD ", \"pNULLt\", \"\")"},
      {R"({"InvokeMethod":"HWA170030","TxnAmt":100,"TimeStamp":""})",
       "HWA_RechargeInit(" HEAD ", \"100\", \"\")"},
      {R"({"InvokeMethod":"HWA170110"})", "HWA_CancelInit(" HEAD ", \"\", \"\")"},
      {R"({"InvokeMethod":"HWA170110","TimeStamp":"null"})", "HWA_CancelInit(" HEAD ", \"\", \"\")"},
      // The other texts go as they came, integers by decimal conversion.
      {R"({"InvokeMethod":"HWA170050"})", "HWA_RechargeStart(7, 115200, \"ext\", 0, \"null\", \"\", 45)"},
      {R"({"InvokeMethod":"HWA170060","CardType":" -2x","OverInfo":""})",
       "HWA_RechargeOver(7, 115200, \"ext\", -2, \"\", \"\", 45)"},
      {R"({"InvokeMethod":"HWA170100","PowerFlag":1})", "HWA_ExecAPDU(" HEAD ", 1, \"null\", \"\")"},
      {R"({"InvokeMethod":"HWA170090","WaitSignInfo":{"a":1}})",
       "HWA_GetSign(" HEAD ", \"{\\\"a\\\":1}\", \"\")"},
  };
  for (const auto& [request, call] : cases) {
    SCOPED_TRACE(request);
    Call(request);
    EXPECT_EQ(LastCall(), call);
  }
}

// A failing call must answer with the library's number as a JSON integer, whereas success uses the
// string "0"; pages can tell the two apart by type.
TEST_F(HardwareWalletTest, VendorFailuresCarryTheCodeAndNoRespondMember) {
  WriteRetCodes("-5=\xB3\xAC\xCA\xB1\r\n");  // GBK 超时
  for (const auto& m : kMethods) {
    SCOPED_TRACE(m.function);
    // The output is a valid object on purpose: even text that could be embedded must be dropped
    // when the result is not 0.
    Script(std::string(m.function) + " result=-5 out=\"{\\\"a\\\":1}\"");
    JsonValue a = Call(m.request);
    EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
    EXPECT_EQ(a.get("ReturnCode").asInt(), -5);
    EXPECT_EQ(a.get("ReturnMessage").toString(), "超时");
    EXPECT_TRUE(a.get(m.respond).isSharedNull());
  }
  // Code 9 has no line in retCode.ini, so the number still goes out but the message is empty.
  Script("HWA_GetSEID result=9");
  JsonValue unlisted = Call(R"({"InvokeMethod":"HWA170070"})");
  EXPECT_EQ(unlisted.get("ReturnCode").asInt(), 9);
  EXPECT_EQ(unlisted.get("ReturnMessage").toString(), "");
}

TEST_F(HardwareWalletTest, MissingFunctions) {
  // Replaces the wallet library under the same name with one that lacks these functions, so the
  // library is found and the function lookup is what fails.
  Install("ABCD", "fake_probe", kLib);
  for (const auto& m : kMethods) {
    SCOPED_TRACE(m.function);
    std::string request = m.request;
    // Position 1 is just after the opening brace. The inserted text ends in a comma, which is
    // valid because every row has at least InvokeMethod following it. Keep then shows that request
    // members are echoed on this path as well.
    request.insert(1, R"("Keep":"k",)");
    JsonValue a = Call(request);
    // This code is the service's own and is a string, unlike the integers that come from the
    // library.
    EXPECT_TRUE(a.get("ReturnCode").isString());
    EXPECT_EQ(a.get("ReturnCode").toString(), "-97");
    EXPECT_EQ(a.get("ReturnMessage").toString(), "将指针指向函数首地址失败");
    EXPECT_EQ(a.get("Keep").toString(), "k");
    EXPECT_TRUE(a.get(m.respond).isSharedNull());
  }
}

TEST_F(HardwareWalletTest, ObjectAnswersAreEmbeddedOnlyWhereTheMethodDoesSo) {
  for (const auto& m : kMethods) {
    SCOPED_TRACE(m.function);
    // Once the script's escapes are undone the library returns {"bal":"12"}, the same for each
    // method, so the difference in the answers comes from the method alone.
    Script(std::string(m.function) + " out=\"{\\\"bal\\\":\\\"12\\\"}\"");
    JsonValue a = Call(m.request);
    const JsonValue& r = a.get(m.respond);
    if (m.embeds) {
      EXPECT_TRUE(r.isObject());
      EXPECT_EQ(r.get("bal").toString(), "12");
    } else {
      EXPECT_TRUE(r.isString());
      EXPECT_EQ(r.toString(), R"({"bal":"12"})");
    }
    EXPECT_EQ(a.get("ReturnCode").toString(), "0");
  }
}

// The first row hides a closing brace and an escaped quote inside a string, so counting braces
// without regard to strings would cut the object short. A leading blank, a tail, a surplus brace
// or an outer array each leave the output as text.
TEST_F(HardwareWalletTest, OnlyAWholeJsonObjectIsEmbedded) {
  const struct {
    std::string out;
    const char* embedded;  // serialized object, or nullptr: stays the library's text
  } cases[] = {
      {R"({"a":{"b":"}\""},"c":[1,2]})", R"({"a":{"b":"}\""},"c":[1,2]})"},
      {"{\"n\":\"\xB2\xE2\xCA\xD4\"}", "{\"n\":\"测试\"}"},  // GBK becomes UTF-8 inside the object
      {R"({"a":)", nullptr},
      {R"({"a":1}}")", nullptr},
      {R"({"a":1} tail)", nullptr},
      {R"( {"a":1})", nullptr},
      {R"([{"a":1}])", nullptr},
      {"{", nullptr},
      {"plain", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    Script("HWA_GetWalletInfo out=" + kit::ScriptText(c.out));
    // A request member that starts with a brace is never taken for the answer.
    std::string raw = Raw(R"({"InvokeMethod":"HWA170080","Note":"{\"x\":1}"})");
    JsonValue a;
    ASSERT_TRUE(a.parse(raw)) << raw;
    EXPECT_EQ(a.get("Note").toString(), R"({"x":1})");
    EXPECT_TRUE(a.get("Note").isString());
    EXPECT_EQ(a.get("ReturnCode").toString(), "0");
    const JsonValue& r = a.get("RespondResInfo");
    if (c.embedded) {
      EXPECT_TRUE(r.isObject());
      // Compares the raw answer rather than the parsed value, which also fixes member order and
      // spacing of the embedded object.
      EXPECT_NE(raw.find(std::string("\"RespondResInfo\":") + c.embedded), std::string::npos) << raw;
    } else {
      EXPECT_TRUE(r.isString());
      // The rows that stay text are ASCII, so the scripted bytes equal the answered ones; a GBK
      // row could not be compared this way.
      EXPECT_EQ(r.toString(), c.out);
    }
  }
}

// The four requests cover a password between other parts, a password with nothing before it, a
// method given no password, and a password left out. Stars appear in the first two; the others log
// P3T3 and T4 without them, so the mask stands for a password that was really sent.
TEST_F(HardwareWalletTest, LogLinesHideThePaymentPassword) {
  Call(R"({"InvokeMethod":"HWA170010","ParentWalletId":"P1","WalletPayPswd":"739157","TimeStamp":"T1"})");
  Call(R"({"InvokeMethod":"HWA170120","WalletPayPswd":"739157","TimeStamp":"T2"})");
  Call(R"({"InvokeMethod":"HWA170130","ParentWalletId":"P3","TimeStamp":"T3"})");
  Call(R"({"InvokeMethod":"HWA170030","TimeStamp":"T4"})");
  EXPECT_EQ(LastCall(), "HWA_RechargeInit(" HEAD ", \"T4\", \"\")");
  const std::string logs = Logs();
  EXPECT_EQ(logs.find("739157"), std::string::npos);
  const char* expected[] = {
      "开始调用钱包开立初始化接口 ",          "Wallet OpenInit input paras [P1******T1]",
      "开始调用钱包提现初始化接口 ",          "Wallet DrawInit input paras [******T2]",
      "开始调用钱包同步初始化接口 ",          "Wallet SyncInit input paras [P3T3]",
      "Wallet RechargeInit input paras [T4]",
  };
  // Each search starts at the previous hit, so the lines must appear in request order, not merely
  // somewhere in the log.
  size_t at = 0;
  for (const char* line : expected) {
    size_t found = logs.find(AnsiText(line), at);  // the log is in the ANSI code page
    EXPECT_NE(found, std::string::npos) << line;
    // A miss leaves the position alone; storing npos would make every later line fail as well.
    if (found != std::string::npos) at = found;
  }
  // The password itself still reaches the library.
  auto calls = Calls();
  // Stops the test before calls[0] is read from an empty list.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "HWA_OpenInit(" HEAD ", \"P1739157T1\", \"\")");
}

}  // namespace
