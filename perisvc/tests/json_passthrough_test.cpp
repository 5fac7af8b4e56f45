// JSON pass-through methods, run in-process through the request router
// against the fake pass-through library installed under each element's name.
#include "perisvc/handlers/json_passthrough.h"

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

// A library name joins the element or device type, COMM and the brand. The same fake is installed
// under each of these names, and a test scripts it and reads its calls by that name.
constexpr const char* kPda = "PDA_COMM_ABCD.dll";
constexpr const char* kBsd = "BSD_COMM_ABCD.dll";
constexpr const char* kBpt = "BPT_COMM_ABCD.dll";
constexpr const char* kTok = "TOK_COMM_TOK.dll";  // TOK and CNA take their brand from the type
constexpr const char* kCna = "CNA_COMM_CNA.dll";
constexpr const char* kMbr = "MBR_COMM_ABCD.dll";
constexpr const char* kDev = "XYZ_COMM_ABCD.dll";  // DEV290010 loads the library of its DeviceType
constexpr const char* kScd = "SCD_COMM_ABCD.dll";

// How the library's output enters the answer: kString as a JSON string holding the text, kParsed
// as the JSON value itself when the text parses.
enum class Form { kString, kParsed };

class JsonPassThroughTest : public perisvc_testing::FamilyTest {
 protected:
  // Only MBR is given connection settings, because its call passes them on. It has no ExtPort,
  // which is why the expected call shows 0 between 7 and 115200. TOK and CNA get no element at
  // all.
  JsonPassThroughTest() {
    const perisvc_testing::Attributes brand = {{"Name", "ABCD"}};
    WriteDeviceIni({{"PDA", brand},
                    {"BSD", brand},
                    {"BPT", brand},
                    {"MBR", {{"Name", "ABCD"}, {"Port", "7"}, {"BaudRate", "115200"}, {"TimeOut", "45"}}},
                    {"DEV", brand},
                    {"SCD", brand}});
    for (const char* lib : {kPda, kBsd, kBpt, kMbr, kDev, kScd}) Install("ABCD", "fake_passthrough", lib);
    Install("TOK", "fake_passthrough", kTok);
    Install("CNA", "fake_passthrough", kCna);
  }
};

struct MethodCase {
  const char* request;
  const char* library;
  const char* function;
  // The exact log line expected from the fake, so the argument order and the input length are
  // checked too.
  const char* call;
  // Present again when DEV290010 fails, or when the function is missing from the library.
  const char* input;   // member removed from the answer
  const char* output;  // member added to it
  Form form;
  const char* success;
  const char* failure;  // nullptr: the retCode.ini text
};

// The number after the input is its length in bytes: {"p":1} has 7 and {"FunctionCode":"Beep"} has
// 23. BPT sends an object instead of a string, which reaches the library as compact text of 11
// bytes. CNA puts JsonLen in front of the input exactly as the page sent it, and its RequestBrand
// does not change which library is loaded. ChangeSocket and the SCD functions receive no lengths.
const MethodCase kMethods[] = {
    {R"({"InvokeMethod":"PDA230010","Requestinjson":"{\"p\":1}"})", kPda, "PDA_CommonCall",
     R"(PDA_CommonCall("{\"p\":1}", 7, "", 2097152))", "Requestinjson", "Respondoutjson", Form::kString,
     "success", "fail"},
    {R"({"InvokeMethod":"BSD240010","Requestinjson":"bsd-in"})", kBsd, "BSD_CommonCall",
     R"(BSD_CommonCall("bsd-in", 6, "", 102400))", "Requestinjson", "Respondoutjson", Form::kString,
     "success", "fail"},
    {R"({"InvokeMethod":"BPT250010","Requestinjson":{"q":[1,2]}})", kBpt, "BPT_CommonCall",
     R"(BPT_CommonCall("{\"q\":[1,2]}", 11, "", 102400))", "Requestinjson", "Respondoutjson", Form::kString,
     "success", "fail"},
    {R"({"InvokeMethod":"TOK260010","Requestinjson":"tok"})", kTok, "TOK_CommCall",
     R"(TOK_CommCall("tok", 3, "", 102400))", "Requestinjson", "Respondoutjson", Form::kString,
     "调用接口成功", nullptr},
    {R"({"InvokeMethod":"CNA270010","RequestBrand":"ABCD","JsonLen":"00012","Requestinjson":"{\"c\":1}"})",
     kCna, "ChangeSocket", R"(ChangeSocket("00012{\"c\":1}", ""))", "Requestinjson", "Respondoutjson",
     Form::kString, "success", "fail"},
    {R"({"InvokeMethod":"MBR280010","Requestinjson":"mbr"})", kMbr, "MBR_CommCall",
     R"(MBR_CommCall(7, 0, 115200, 45, "mbr", "", 102400))", "Requestinjson", "Respondoutjson", Form::kString,
     "调用接口成功", "调用接口失败"},
    {R"({"InvokeMethod":"DEV290010","DeviceType":"XYZ","RequestInjson":"{\"FunctionCode\":\"Beep\"}"})", kDev,
     "DEV_CommCall", R"(DEV_CommCall("{\"FunctionCode\":\"Beep\"}", 23, "", 102400))", "RequestInjson",
     "RespondOutjson", Form::kParsed, "调用外设通用交互接口成功", "调用外设通用交互接口失败"},
    {R"({"InvokeMethod":"SCD130560","Requestinjson":"i1"})", kScd, "DPL_CommCall",
     R"(DPL_CommCall("i1", ""))", "Requestinjson", "Respondoutjson", Form::kParsed, "调用接口成功", nullptr},
    {R"({"InvokeMethod":"SCD130570","Requestinjson":"i2"})", kScd, "CI_Common_Call",
     R"(CI_Common_Call("i2", ""))", "Requestinjson", "Respondoutjson", Form::kParsed, "调用接口成功",
     nullptr},
    {R"({"InvokeMethod":"SCD130580","Requestinjson":"i3"})", kScd, "PB_Sertificate_Common_Call",
     R"(PB_Sertificate_Common_Call("i3", ""))", "Requestinjson", "Respondoutjson", Form::kParsed,
     "调用接口成功", nullptr},
    {R"({"InvokeMethod":"SCD130590","Requestinjson":"i4"})", kScd, "PB_GetData_Common_Call",
     R"(PB_GetData_Common_Call("i4", ""))", "Requestinjson", "Respondoutjson", Form::kParsed, "调用接口成功",
     nullptr},
    {R"({"InvokeMethod":"SCD130600","Requestinjson":"i5"})", kScd, "IC_Common_Call",
     R"(IC_Common_Call("i5", ""))", "Requestinjson", "Respondoutjson", Form::kParsed, "调用接口成功",
     nullptr},
    {R"({"InvokeMethod":"SCD130610","Requestinjson":"i6"})", kScd, "PB_Passbook_Common_Call",
     R"(PB_Passbook_Common_Call("i6", ""))", "Requestinjson", "Respondoutjson", Form::kParsed, "调用接口成功",
     nullptr},
    {R"({"InvokeMethod":"SCD130620","Requestinjson":"i7"})", kScd, "PB_Common_Call",
     R"(PB_Common_Call("i7", ""))", "Requestinjson", "Respondoutjson", Form::kParsed, "调用接口成功",
     nullptr},
    {R"({"InvokeMethod":"SCD130630","Requestinjson":"i8"})", kScd, "PB_Pin_Common_Call",
     R"(PB_Pin_Common_Call("i8", ""))", "Requestinjson", "Respondoutjson", Form::kParsed, "调用接口成功",
     nullptr},
};

// Already in compact form, so the text stays the same whether it is kept as a string or parsed and
// written again.
constexpr const char* kObjectOut = R"({"k":"v","n":[1]})";

TEST_F(JsonPassThroughTest, EveryMethodPassesItsInputAndAnswers) {
  for (const auto& m : kMethods) {
    SCOPED_TRACE(m.request);
    Script(m.library, std::string(m.function) + " out=" + kit::ScriptText(kObjectOut));
    // Both views are needed: the raw answer shows quoting and escaping, the parsed one shows types
    // and values.
    std::string raw = Raw(m.request);
    JsonValue a;
    ASSERT_TRUE(a.parse(raw)) << raw;
    EXPECT_EQ(LastCall(m.library), m.call);
    EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
    EXPECT_EQ(a.get("ReturnCode").asInt(), 0);
    EXPECT_EQ(a.get("ReturnMessage").toString(), m.success);
    // The page's input is not sent back after a successful call.
    EXPECT_TRUE(a.get(m.input).isSharedNull());
    const JsonValue& out = a.get(m.output);
    if (m.form == Form::kString) {
      EXPECT_TRUE(out.isString());
      EXPECT_EQ(out.toString(), kObjectOut);
      // On the wire every quote of the library's text has its backslash.
      EXPECT_NE(raw.find(std::string("\"") + m.output + R"(":"{\"k\":\"v\",\"n\":[1]}")"), std::string::npos);
    } else {
      EXPECT_TRUE(out.isObject());
      // No quote stands between the colon and the brace, so the page receives an object and need
      // not parse a second time.
      EXPECT_NE(raw.find(std::string("\"") + m.output + "\":" + kObjectOut), std::string::npos);
    }
  }
}

TEST_F(JsonPassThroughTest, VendorFailures) {
  WriteRetCodes("5=\xC9\xE8\xB1\xB8\xC3\xA6\r\n");  // GBK 设备忙
  for (const auto& m : kMethods) {
    SCOPED_TRACE(m.request);
    // The fake writes its output even though it reports failure, which lets the test tell a
    // dropped output from one that was not there.
    Script(m.library, std::string(m.function) + " result=5 out=" + kit::ScriptText(kObjectOut));
    JsonValue a = Call(m.request);
    EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
    EXPECT_EQ(a.get("ReturnCode").asInt(), 5);
    // Methods without a failure text of their own look the code up in the return-code file, where
    // 5 is converted from GBK.
    EXPECT_EQ(a.get("ReturnMessage").toString(), m.failure ? m.failure : "设备忙");
    if (std::string(m.function) == "DEV_CommCall") {
      // The device-interaction call keeps its input and has no output.
      EXPECT_EQ(a.get(m.input).toString(), R"({"FunctionCode":"Beep"})");
      EXPECT_TRUE(a.get(m.output).isSharedNull());
    } else {
      // The others answer the library's output whatever the result.
      EXPECT_TRUE(a.get(m.input).isSharedNull());
      // Holds for both forms: a string gives its text, and a parsed object is written back in the
      // same compact form.
      EXPECT_EQ(a.get(m.output).toString(), kObjectOut);
    }
  }
}

// Installing over the same names keeps the loading step working, so the failure comes from looking
// up the function and not from a missing file.
TEST_F(JsonPassThroughTest, MissingFunctions) {
  // The wallet fake exports none of these functions.
  for (const char* lib : {kPda, kBsd, kBpt, kMbr, kDev, kScd}) Install("ABCD", "fake_wallet", lib);
  Install("TOK", "fake_wallet", kTok);
  Install("CNA", "fake_wallet", kCna);
  for (const auto& m : kMethods) {
    SCOPED_TRACE(m.request);
    JsonValue a = Call(m.request);
    // Held as a std::string so that == compares the text and not two pointers.
    const std::string function = m.function;
    // The default covers TOK, MBR and SCD; four other functions answer in English, and the device
    // interaction adds a hint to upgrade.
    const char* text = "将指针指向函数首地址失败";
    if (function == "PDA_CommonCall" || function == "BSD_CommonCall" || function == "BPT_CommonCall" ||
        function == "ChangeSocket")
      text = "function not found";
    if (function == "DEV_CommCall") text = "将指针指向函数首地址失败,需要升级浏览器";
    EXPECT_TRUE(a.get("ReturnCode").isString());
    // This code is a string, while results that come from the library itself are integers.
    EXPECT_EQ(a.get("ReturnCode").toString(), "-97");
    EXPECT_EQ(a.get("ReturnMessage").toString(), text);
    // The library was not called, so the input is still there and no output has been added.
    EXPECT_FALSE(a.get(m.input).isSharedNull());
    EXPECT_TRUE(a.get(m.output).isSharedNull());
  }
}

// Output that parses as a whole is embedded, other text becomes a string. {"a":1}} x begins with a
// complete object, yet the extra characters make all of it a string. Empty output becomes null.
TEST_F(JsonPassThroughTest, ParsedOutputs) {
  const struct {
    std::string out;
    const char* wire;  // the member as it stands in the answer
  } cases[] = {
      {"", "null"},  // nothing written: an empty value
      {R"([1,{"a":null}])", R"([1,{"a":null}])"},
      {"{\"n\":\"\xB2\xE2\xCA\xD4\"}", "{\"n\":\"测试\"}"},  // GBK becomes UTF-8 inside the object
      // A library that writes broken JSON: its text stays, as a string.
      {R"({"a":)", R"("{\"a\":")"},
      {R"({"a":1}} x)", R"("{\"a\":1}} x")"},
      {"ok", R"("ok")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    Script(kScd, "IC_Common_Call out=" + kit::ScriptText(c.out));
    Script(kDev, "DEV_CommCall out=" + kit::ScriptText(c.out));
    // The first request already carries an output member, which the library's result must replace.
    // The two methods also spell that member differently.
    for (const char* request : {
             R"({"InvokeMethod":"SCD130600","Requestinjson":"x","Respondoutjson":"from the page"})",
             R"({"InvokeMethod":"DEV290010","DeviceType":"XYZ","RequestInjson":"x"})",
         }) {
      std::string raw = Raw(request);
      JsonValue a;
      ASSERT_TRUE(a.parse(raw)) << raw;
      // DeviceType is still in the answer and only the device interaction sends it, so it tells
      // which spelling to look for.
      const char* member = a.get("DeviceType").isSharedNull() ? "Respondoutjson" : "RespondOutjson";
      EXPECT_NE(raw.find(std::string("\"") + member + "\":" + c.wire), std::string::npos) << raw;
      // Unreadable output does not turn a successful call into a failed one.
      EXPECT_EQ(a.get("ReturnCode").asInt(), 0);
    }
  }
}

TEST_F(JsonPassThroughTest, InputTexts) {
  const struct {
    const char* request;
    const char* library;
    const char* call;
  } cases[] = {
      {R"({"InvokeMethod":"BSD240010"})", kBsd, R"(BSD_CommonCall("null", 4, "", 102400))"},
      {R"({"InvokeMethod":"BSD240010","Requestinjson":"\u6d4b"})", kBsd,
       R"(BSD_CommonCall("\xE6\xB5\x8B", 3, "", 102400))"},
      {R"({"InvokeMethod":"CNA270010","Requestinjson":"{}"})", kCna, R"(ChangeSocket("null{}", ""))"},
      {R"({"InvokeMethod":"CNA270010","JsonLen":2,"Requestinjson":""})", kCna, R"(ChangeSocket("2", ""))"},
      {R"({"InvokeMethod":"DEV290010","DeviceType":"XYZ"})", kDev, R"(DEV_CommCall("null", 4, "", 102400))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Call(c.request);
    EXPECT_EQ(LastCall(c.library), c.call);
  }
}

TEST_F(JsonPassThroughTest, LogLines) {
  const struct {
    const char* request;
    // The order belongs to the check: PDA logs the length before the text, BSD the text before the
    // length. Both lengths are 2 because the fake writes {}.
    std::vector<const char*> lines;  // in this order
  } cases[] = {
      {R"({"InvokeMethod":"PDA230010"})",
       {"开始调用PDA通用接口", "call PDA_CommonCall", "dll return json length:[2] [2]",
        "dll return json:[{}], result:0", "结束调用PDA通用接口"}},
      {R"({"InvokeMethod":"BSD240010"})",
       {"开始调用BSD通用接口", "dll return json:[{}], result:0", "dll return json length:[2] [2]",
        "结束调用BSD通用接口"}},
      {R"({"InvokeMethod":"TOK260010"})",
       {"调用令牌设备接口", "动态库返回的json:[{}]", "动态库返回的json长度:[2] [2]",
        "结束调用调用令牌设备接口"}},
      {R"({"InvokeMethod":"CNA270010"})", {"开始调用CNA通用接口", "动态库返回的json长度和内容:[2][{}]"}},
      {R"({"InvokeMethod":"MBR280010"})",
       {"开始调用多模态指纹仪通用接口", "dll return length:2 json:{}", "结束调用多模态指纹仪通用接口"}},
      {R"({"InvokeMethod":"DEV290010","DeviceType":"XYZ"})", {"结束调用设备交互通用接口"}},
      {R"({"InvokeMethod":"SCD130560"})", {"dll return code [0],return json:[{}]"}},
  };
  std::string script;
  for (const char* f : {"PDA_CommonCall", "BSD_CommonCall", "TOK_CommCall", "ChangeSocket", "MBR_CommCall",
                        "DEV_CommCall", "DPL_CommCall"})
    script += std::string(f) + " out={}\n";
  // One script names all the functions and goes to each library, which then uses the lines for the
  // functions it is asked to run.
  for (const char* lib : {kPda, kBsd, kTok, kCna, kMbr, kDev, kScd}) Script(lib, script);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // Clears the lines of the previous row, which could otherwise satisfy this one.
    fs::remove_all(dir_ / "Log");
    Call(c.request);
    const std::string logs = Logs();
    size_t at = 0;
    for (const char* line : c.lines) {
      size_t found = logs.find(AnsiText(line), at);  // the log is in the ANSI code page
      EXPECT_NE(found, std::string::npos) << line << "\n" << logs;
      // The next search starts behind this match, so a line found out of order fails. After a miss
      // the position stays put and the remaining lines are still checked.
      if (found != std::string::npos) at = found + 1;
    }
  }

  // 130570 writes no result line; output secrets never reach the log.
  Script(kScd,
         "CI_Common_Call out={}\nDPL_CommCall out=" + kit::ScriptText(R"({"RequestPinblock":"8F3A11"})"));
  // The SCD130560 row above logged a result line, so the log is emptied before checking that there
  // is none.
  fs::remove_all(dir_ / "Log");
  Call(R"({"InvokeMethod":"SCD130570"})");
  // Has to be checked before the next call, which does write such a line.
  EXPECT_EQ(Logs().find("dll return code"), std::string::npos);
  Call(R"({"InvokeMethod":"SCD130560"})");
  EXPECT_NE(Logs().find("dll return code [0],return json:["), std::string::npos);
  // The check above proved that the output line was written, so the value's absence means it was
  // masked and not that logging was skipped.
  EXPECT_EQ(Logs().find("8F3A11"), std::string::npos);
}

}  // namespace
