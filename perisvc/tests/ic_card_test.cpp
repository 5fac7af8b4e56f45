// IC card methods, run in-process through the request router against the fake
// reader library installed in a temporary program folder.
#include "perisvc/handlers/ic_card.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "perisvc/tests/family_fixture.h"

namespace fs = std::filesystem;
namespace kit = testing_support;

namespace {

// Runs the IC card methods through the in-process router against fake reader libraries, checking
// the recorded arguments as well as the JSON answer. Three libraries are installed because the
// request decides which one is used: the ordinary one, the SBK one for the social-security steps,
// and the EFGH one when the request names that brand. Each has its own script and call record, so
// tests pass the library name explicitly. Besides arguments and failures, the tests pin down the
// hex conversion of the M1 methods and how long the SBK library stays loaded.
constexpr const char* kLib = "ICC_COMM_ABCD.dll";
// Lies in the same ABCD folder as the ordinary library; ICC100080, 090, 150 and 160 go here
// although device.ini has a single ICC element.
constexpr const char* kSbk = "ICC_COMM_ABCD_SBK.dll";
constexpr const char* kAppData = "ICC_COMM_EFGH.dll";  // the eleven-argument IC_CtlScriptData
// Port, ExtPort, BaudRate and TimeOut of the ICC element, as every call starts.
#define HEAD "7, \"ext\", 115200, 45"

class IcCardTest : public perisvc_testing::FamilyTest {
 protected:
  // Installing all three up front lets one table mix methods of different libraries.
  IcCardTest() {
    WriteDeviceIni({{"ICC", perisvc_testing::Serial("ABCD", "7", "ext", "115200", "45")}});
    Install("ABCD", "fake_ic", kLib);
    Install("ABCD", "fake_ic", kSbk);
    // device.ini names ABCD, so this library is reached here through RequestBrand in the request.
    Install("EFGH", "fake_ic_appdata", kAppData);
  }
};

using perisvc_testing::Members;

// Every input has its own value, so swapped arguments are noticed. ICC100020 and ICC100060 share
// IC_GenARQC, and ICC100030 and ICC100070 share the name IC_CtlScriptData, but the last passes
// RequestIcc_appdata as an extra final argument. The M1 rows convert hex: key type 4142 reaches
// the library as AB, and the 16 characters read back are answered as 32 digits, the character 0
// becoming 30 and a becoming 61.
TEST_F(IcCardTest, EveryMethodPassesItsArgumentsAndAnswers) {
  const struct {
    const char* request;
    const char* library;
    // Left empty for methods that return no data; the fake then simply succeeds.
    const char* script;
    const char* call;
    // Every output the method answers with, in pairs, so two swapped buffers are caught; empty
    // when there is only a code and a message.
    Members answer;
    const char* message;
  } cases[] = {
      {R"({"InvokeMethod":"ICC100010","RequestIcType":"11","RequestAIDlist":"p1","RequestTaglist":"p2"})",
       kLib,
       "IC_GetInfo out=u1",
       "IC_GetInfo(" HEAD ", 11, \"p1\", \"p2\", 2048, \"\")",
       {{"RespondUserInfo", "u1"}},
       "读IC卡信息成功"},
      {R"({"InvokeMethod":"ICC100020","RequestIcType":"12","RequestAIDlist":"p3","RequestTxData":"p4"})",
       kLib,
       "IC_GenARQC out=a1 out2=a2",
       "IC_GenARQC(" HEAD ", 12, \"p3\", \"p4\", 2048, \"\", \"\")",
       {{"RespondARQC", "a1"}, {"RespondIcc_appdata", "a2"}},
       "生成ARQC成功"},
      {R"({"InvokeMethod":"ICC100030","RequestIcType":"13","RequestTxData":"p5","RequestARPC":"p6"})",
       kLib,
       "IC_CtlScriptData out=t1 out2=s1",
       "IC_CtlScriptData(" HEAD ", 13, \"p5\", \"p6\", 2048, \"\", \"\")",
       {{"RespondTC", "t1"}, {"RespondScriptResult", "s1"}},
       "执行写卡脚本成功"},
      {R"({"InvokeMethod":"ICC100040","RequestIcType":"14","RequestAIDlist":"p7"})",
       kLib,
       "IC_GetTranDeta out=d1",
       "IC_GetTranDeta(" HEAD ", 14, \"p7\", 10240, \"\")",
       {{"RespondTxDetail", "d1"}},
       "读取交易明细成功"},
      {R"({"InvokeMethod":"ICC100060","RequestIcType":"15","RequestAIDlist":"p8","RequestTxData":"p9"})",
       kLib,
       "IC_GenARQC out=a3 out2=a4",
       "IC_GenARQC(" HEAD ", 15, \"p8\", \"p9\", 2048, \"\", \"\")",
       {{"RespondARQC", "a3"}, {"RespondIcc_appdata", "a4"}},
       "生成ARQC成功"},
      {R"({"InvokeMethod":"ICC100070","RequestBrand":"EFGH","RequestIcType":"16","RequestTxData":"p10",
           "RequestARPC":"p11","RequestIcc_appdata":"p12"})",
       kAppData,
       "IC_CtlScriptData out=t2 out2=s2",
       "IC_CtlScriptData(" HEAD ", 16, \"p10\", \"p11\", 2048, \"\", \"\", \"p12\")",
       {{"RespondTC", "t2"}, {"RespondScriptResult", "s2"}},
       "执行写卡脚本成功"},
      {R"({"InvokeMethod":"ICC100080","RequestIcType":"17"})",
       kSbk,
       "IC_GetBasicInfoStep1 out=o1",
       "IC_GetBasicInfoStep1(" HEAD ", 17, \"\")",
       {{"RespondOutInfo", "o1"}},
       "读社保IC卡基本信息步骤1成功"},
      {R"({"InvokeMethod":"ICC100090","RequestKey":"k1"})",
       kSbk,
       "IC_GetBasicInfoStep2 out=o2",
       "IC_GetBasicInfoStep2(" HEAD ", \"k1\", \"\")",
       {{"RespondOutInfo", "o2"}},
       "读社保IC卡基本信息步骤2成功"},
      {R"({"InvokeMethod":"ICC100100"})", kLib, "", "IC_OpenPort(" HEAD ")", {}, "打开串口成功"},
      {R"({"InvokeMethod":"ICC100110"})", kLib, "", "IC_ClosePort(" HEAD ")", {}, "关闭串口成功"},
      {R"({"InvokeMethod":"ICC100120","RequestCardType":"18","RequestPSAMCardNo":"19"})",
       kLib,
       "IC_PowerOn out=r1",
       "IC_PowerOn(" HEAD ", 18, 19, \"\")",
       {{"RespondData", "r1"}},
       "卡片上电成功"},
      {R"({"InvokeMethod":"ICC100130","RequestCardType":"20","RequestPSAMCardNo":"21"})",
       kLib,
       "",
       "IC_PowerOff(" HEAD ", 20, 21)",
       {},
       "卡片下电成功"},
      {R"({"InvokeMethod":"ICC100140","RequestCardType":"22","RequestPSAMCardNo":"23","RequestAPDU":"p13"})",
       kLib,
       "IC_SendAPDU out=r2",
       "IC_SendAPDU(" HEAD ", 22, 23, \"p13\", \"\")",
       {{"RespondRPDU", "r2"}},
       "发送APDU指令成功"},
      {R"({"InvokeMethod":"ICC100150","RequestIcType":"24","RequestCardInfo":"p14","RequestFileAddr":"p15"})",
       kSbk,
       "IC_GetCardInfoStep1 out=o3",
       "IC_GetCardInfoStep1(" HEAD ", 24, \"p14\", \"p15\", \"\")",
       {{"RespondOutInfo", "o3"}},
       "读社保IC卡卡信息步骤1成功"},
      {R"({"InvokeMethod":"ICC100160","RequestKey":"k2"})",
       kSbk,
       "IC_GetCardInfoStep2 out=o4",
       "IC_GetCardInfoStep2(" HEAD ", \"k2\", \"\")",
       {{"RespondOutInfo", "o4"}},
       "读社保IC卡卡信息步骤2成功"},
      {R"({"InvokeMethod":"ICC100170"})",
       kLib,
       "IC_M1ActiveCard out=m1 out2=m2",
       "IC_M1ActiveCard(" HEAD ", \"\", \"\")",
       {{"RespondM1Type", "m1"}, {"RespondM1UID", "m2"}},
       "M1卡片激活成功"},
      {R"({"InvokeMethod":"ICC100180","RequestM1SectorNo":"25","RequestM1KeyType":"4142","RequestM1Key":"a1B2"})",
       kLib,
       "",
       "IC_M1CheckCardPin(" HEAD ", 25, \"AB\", \"\\xA1\\xB2\")",
       {},
       "M1卡扇区认证成功"},
      {R"({"InvokeMethod":"ICC100190","RequestM1BolckNo":"26"})",
       kLib,
       "IC_M1ReadCard out=0123456789abcdef",
       "IC_M1ReadCard(" HEAD ", 26, \"\")",
       {{"RespondM1CardInfo", "30313233343536373839616263646566"}},
       "M1读卡成功"},
      {R"({"InvokeMethod":"ICC100200","RequestM1BolckNo":"27","RequestM1WriteData":"414243"})",
       kLib,
       "",
       "IC_M1WriteCard(" HEAD ", 27, \"ABC\")",
       {},
       "M1写卡成功"},
      {R"({"InvokeMethod":"ICC100210"})", kLib, "", "IC_M1PowerOff(" HEAD ")", {}, "M1下电成功"},
      {R"({"InvokeMethod":"ICC100260"})",
       kLib,
       "IC_GetZzhHardWalletInfo out=c1 out2=c2 out3=c3",
       "IC_GetZzhHardWalletInfo(" HEAD ", \"\", \"\", \"\")",
       {{"RespondContextId", "c1"}, {"RespondTransModeInfo", "c2"}, {"RespondAID", "c3"}},
       "查询准账户硬件钱包信息成功"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // Scripting again replaces the outcome set for the same function by an earlier row, as with
    // the two IC_GenARQC rows.
    Script(c.library, c.script);
    JsonValue a = Call(c.request);
    // Asks the row's own library for its record; a request routed to another library would leave
    // this one without the expected call.
    EXPECT_EQ(LastCall(c.library), c.call);
    EXPECT_TRUE(a.get("ReturnCode").isString());
    EXPECT_EQ(a.get("ReturnCode").toString(), "0");
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    for (const auto& [member, value] : c.answer) EXPECT_EQ(a.get(member).toString(), value) << member;
  }
}

// RequestCardType falls back to 1 when it is missing, empty, null or the text "null", while "0"
// and "abc" both give 0. RequestPSAMCardNo and RequestIcType fall back to 0, and " -3x" reads as
// -3. A missing text is passed as the word null, and an object as its compact JSON.
TEST_F(IcCardTest, MemberConversions) {
  const struct {
    const char* request;
    const char* call;
  } cases[] = {
      {R"({"InvokeMethod":"ICC100130"})", "IC_PowerOff(" HEAD ", 1, 0)"},
      {R"({"InvokeMethod":"ICC100130","RequestCardType":"","RequestPSAMCardNo":" -3x"})",
       "IC_PowerOff(" HEAD ", 1, -3)"},
      {R"({"InvokeMethod":"ICC100130","RequestCardType":"null"})", "IC_PowerOff(" HEAD ", 1, 0)"},
      {R"({"InvokeMethod":"ICC100130","RequestCardType":null})", "IC_PowerOff(" HEAD ", 1, 0)"},
      {R"({"InvokeMethod":"ICC100130","RequestCardType":"0"})", "IC_PowerOff(" HEAD ", 0, 0)"},
      {R"({"InvokeMethod":"ICC100130","RequestCardType":"abc"})", "IC_PowerOff(" HEAD ", 0, 0)"},
      {R"({"InvokeMethod":"ICC100140","RequestCardType":2})", "IC_SendAPDU(" HEAD ", 2, 0, \"null\", \"\")"},
      {R"({"InvokeMethod":"ICC100010"})", "IC_GetInfo(" HEAD ", 0, \"null\", \"null\", 2048, \"\")"},
      {R"({"InvokeMethod":"ICC100040","RequestIcType":5,"RequestAIDlist":{"a":1}})",
       "IC_GetTranDeta(" HEAD ", 5, \"{\\\"a\\\":1}\", 10240, \"\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Call(c.request);
    EXPECT_EQ(LastCall(kLib), c.call);
  }
}

// ICC100060 and ICC100070 answer with a fixed failure text even though retCode.ini lists their
// codes; ICC100020 fails with the same -3 from the same function and gets the listed text. Code 7
// is not listed, so its message is empty.
TEST_F(IcCardTest, VendorFailuresCarryTheCodeAndNoRespondMembers) {
  // GBK 超时 and 卡错误
  WriteRetCodes("-5=\xB3\xAC\xCA\xB1\r\n-3=\xBF\xA8\xB4\xED\xCE\xF3\r\n");
  const struct {
    const char* request;
    const char* library;
    const char* script;
    int code;
    const char* message;
    // One output member per method is enough here: each script does supply an output, and it must
    // not reach the answer.
    const char* respond;
  } cases[] = {
      {R"({"InvokeMethod":"ICC100010"})", kLib, "IC_GetInfo result=-5 out=x", -5, "超时", "RespondUserInfo"},
      {R"({"InvokeMethod":"ICC100020"})", kLib, "IC_GenARQC result=-3 out=x", -3, "卡错误", "RespondARQC"},
      {R"({"InvokeMethod":"ICC100060"})", kLib, "IC_GenARQC result=-3 out=x", -3, "生成ARQC失败",
       "RespondARQC"},
      {R"({"InvokeMethod":"ICC100030"})", kLib, "IC_CtlScriptData result=-5 out=x", -5, "超时", "RespondTC"},
      {R"({"InvokeMethod":"ICC100070","RequestBrand":"EFGH"})", kAppData, "IC_CtlScriptData result=-5 out=x",
       -5, "执行写卡脚本失败", "RespondTC"},
      {R"({"InvokeMethod":"ICC100090"})", kSbk, "IC_GetBasicInfoStep2 result=-3 out=x", -3, "卡错误",
       "RespondOutInfo"},
      {R"({"InvokeMethod":"ICC100190"})", kLib, "IC_M1ReadCard result=-5 out=x", -5, "超时",
       "RespondM1CardInfo"},
      {R"({"InvokeMethod":"ICC100120"})", kLib, "IC_PowerOn result=7 out=x", 7, "", "RespondData"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Script(c.library, c.script);
    JsonValue a = Call(c.request);
    // The type matters as much as the number: library failures are integers, while success and the
    // service's own refusals are strings.
    EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
    EXPECT_EQ(a.get("ReturnCode").asInt(), c.code);
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    EXPECT_TRUE(a.get(c.respond).isSharedNull()) << c.respond;
  }

  // The exempt method converts the library's GBK output itself.
  Script(kLib, "IC_GetInfo out=\"\xB2\xE2\xCA\xD4 1\"");
  EXPECT_EQ(Call(R"({"InvokeMethod":"ICC100010"})").get("RespondUserInfo").toString(), "测试 1");
}

// Two wordings are in use for the same failure: the five M1 methods leave out the first character
// of the text the others give. Both are compared exactly, so unifying them would change what pages
// receive.
TEST_F(IcCardTest, MissingFunctions) {
  // Only the ordinary library is replaced, which is why the table has no method that uses the SBK
  // library.
  Install("ABCD", "fake_probe", kLib);
  const std::pair<const char*, const char*> cases[] = {
      {"ICC100010", "将指针指向函数首地址失败"}, {"ICC100020", "将指针指向函数首地址失败"},
      {"ICC100130", "将指针指向函数首地址失败"}, {"ICC100260", "将指针指向函数首地址失败"},
      {"ICC100170", "指针指向函数首地址失败"},   {"ICC100180", "指针指向函数首地址失败"},
      {"ICC100190", "指针指向函数首地址失败"},   {"ICC100200", "指针指向函数首地址失败"},
      {"ICC100210", "指针指向函数首地址失败"},
  };
  for (const auto& [method, text] : cases) {
    SCOPED_TRACE(method);
    // RequestAIDlist stands before InvokeMethod and must come back unchanged, showing that the
    // error answer keeps the request's members.
    JsonValue a = Call(std::string(R"({"RequestAIDlist":"keep","InvokeMethod":")") + method + "\"}");
    EXPECT_TRUE(a.get("ReturnCode").isString());
    EXPECT_EQ(a.get("ReturnCode").toString(), "-97");
    EXPECT_EQ(a.get("ReturnMessage").toString(), text);
    EXPECT_EQ(a.get("RequestAIDlist").toString(), "keep");
  }
}

// Counts hex digits, not bytes: Hex(1022) converts to 511 bytes of 0xAA.
std::string Hex(size_t digits, char d = 'a') { return std::string(digits, d); }
// Repeats the recorded spelling of one byte, so each round adds four characters such as \xAA
// rather than a single byte.
std::string Bytes(size_t count, const char* quoted) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += quoted;
  return s;
}

// Each limit is tested on both sides: 8 digits of key type pass and 9 are refused, 1022 and 1023
// for the key, 510 and 511 for the data to write. An odd last digit is the high half of a byte, so
// "6" equals "60" and arrives as 0x60, the backquote; a key of "4" arrives as 0x40, the @ sign.
// "12345678" becomes the bytes 12 34 56 78, recorded as \x124Vx.
TEST_F(IcCardTest, M1HexInputsAndLimits) {
  const struct {
    const char* method;
    // The key type for ICC100180 and the data to write for ICC100200, which does not use the key
    // column.
    std::string keyTypeOrData;
    std::string key;
    std::string recorded;  // empty: refused before the library
  } cases[] = {
      {"100180", "60", "", "25, \"`\", \"\""},
      {"100180", "6", "", "25, \"`\", \"\""},
      {"100180", "xz41", "4", "25, \"\", \"@\""},  // stray digits are zero nibbles; the NUL ends the record
      {"100180", "12345678", Hex(1022), "25, \"\\x124Vx\", \"" + Bytes(511, "\\xAA") + "\""},
      {"100180", "123456789", "", ""},
      {"100180", "", Hex(1023), ""},
      {"100200", Hex(510, 'F'), "", "25, \"" + Bytes(255, "\\xFF") + "\""},
      {"100200", Hex(511, 'F'), "", ""},
  };
  for (const auto& c : cases) {
    // Cut to twelve characters so that a row with hundreds of digits does not flood the failure
    // message.
    SCOPED_TRACE(c.method + (" " + c.keyTypeOrData.substr(0, 12)));
    const bool pin = std::string(c.method) == "100180";
    // Taken before the request, so a refused row can show that the count did not move; LastCall
    // would still return the previous row's call.
    const size_t before = CallCount(kLib);
    JsonValue a =
        Call(std::string(R"({"InvokeMethod":"ICC)") + c.method +
             (pin ? R"(","RequestM1SectorNo":"25","RequestM1KeyType":")" + c.keyTypeOrData +
                        R"(","RequestM1Key":")" + c.key + "\"}"
                  : R"(","RequestM1BolckNo":"25","RequestM1WriteData":")" + c.keyTypeOrData + "\"}"));
    if (c.recorded.empty()) {
      // The length is checked before anything is handed to the library, so an input that is too
      // long makes no call at all instead of being shortened.
      EXPECT_EQ(CallCount(kLib), before);
      EXPECT_EQ(a.get("ReturnCode").toString(), kM1InputTooLongCode);
      EXPECT_EQ(a.get("ReturnMessage").toString(), kM1InputTooLongText);
    } else {
      EXPECT_EQ(LastCall(kLib),
                std::string(pin ? "IC_M1CheckCardPin(" : "IC_M1WriteCard(") + HEAD ", " + c.recorded + ")");
      EXPECT_EQ(a.get("ReturnCode").toString(), "0");
    }
  }

  // A block answer is always 16 bytes, missing ones as zeros, extra ones dropped.
  Script(kLib, "IC_M1ReadCard out=\"\\x01\\xAB\"");
  // Two bytes give the digits 01ab, and the 14 missing bytes add 28 zeros to make 32.
  EXPECT_EQ(Call(R"({"InvokeMethod":"ICC100190"})").get("RespondM1CardInfo").toString(),
            "01ab" + std::string(28, '0'));
  Script(kLib,
         "IC_M1ReadCard "
         "out=\"\\xFF\\xFE\\xFD\\xFC\\xFB\\xFA\\xF9\\xF8\\xF7\\xF6\\xF5\\xF4\\xF3\\xF2\\xF1\\xF0XYZ\"");
  // The script supplies 19 bytes; the first 16 fill the block and XYZ is dropped.
  EXPECT_EQ(Call(R"({"InvokeMethod":"ICC100190"})").get("RespondM1CardInfo").toString(),
            "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0");
}

// The order of the three requests is the test: the same ICC100160 unloads the library when it runs
// alone but not after ICC100080, whose own load is still held. Unloading there would lose the card
// state kept between the steps.
TEST_F(IcCardTest, SocialSecurityLibraryLifetime) {
  // A freeing step alone maps and unmaps the library.
  Call(R"({"InvokeMethod":"ICC100160"})");
  // The counts are running totals for the whole test, so each later expectation includes the
  // events before it.
  EXPECT_EQ(kit::CountEvents(control_, kSbk, "load"), 1);
  EXPECT_EQ(kit::CountEvents(control_, kSbk, "unload"), 1);
  // The first step keeps it (and its card state) loaded ...
  Call(R"({"InvokeMethod":"ICC100080"})");
  // The total rises to two because the first request had really unmapped the library and ICC100080
  // has to map it afresh.
  EXPECT_EQ(kit::CountEvents(control_, kSbk, "load"), 2);
  EXPECT_EQ(kit::CountEvents(control_, kSbk, "unload"), 1);
  // ... and a later freeing step only drops its own load.
  Call(R"({"InvokeMethod":"ICC100160"})");
  // Neither total moves: loading a library that is already mapped and releasing that extra load
  // raise no event while another load remains.
  EXPECT_EQ(kit::CountEvents(control_, kSbk, "load"), 2);
  EXPECT_EQ(kit::CountEvents(control_, kSbk, "unload"), 1);
  // All three requests still reached the library, so the unchanged totals do not come from a call
  // that was skipped.
  EXPECT_EQ(Calls(kSbk).size(), 3u);
  // The ordinary library is untouched by the social-security steps.
  EXPECT_EQ(kit::CountEvents(control_, kLib, "load"), 0);
}

}  // namespace
