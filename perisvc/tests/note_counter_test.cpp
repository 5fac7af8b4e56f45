// Note counter and sorter methods, run in-process through the request router
// against the fake DCJ_ library installed for both device elements.
#include "perisvc/handlers/note_counter.h"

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

constexpr const char* kCounter = "DCJ_COMM_ABCD.dll";
// Both elements use the name ABCD here, so just the prefix tells the libraries apart.
constexpr const char* kSorter = "QFJ_COMM_ABCD.dll";
// Port, ExtPort, BaudRate, TimeOut and MachineIP of each element, as every call starts.
#define DCJ_HEAD "7, \"ext\", 115200, 45, \"127.0.0.9\""
// These are macros because they are pasted between neighbouring string literals. Every value
// differs from the counter's, so a call made with the wrong element's connection cannot match.
#define QFJ_HEAD "8, \"ext2\", 57600, 50, \"127.0.0.8\""

constexpr const char* kCounterIdText = "成功获取点钞机设备编号";
constexpr const char* kSorterIdText = "成功获取清分机设备编号";
constexpr const char* kBlueText = "开始生成蓝标文件";
// Every start flag other than 1 gets this text, not just 0.
constexpr const char* kYellowText = "结束生成蓝标文件，开始生成黄标文件";
constexpr const char* kCashText = "获取钞票清点明细成功";
constexpr const char* kUploadText = "结束生成冠字号蓝标文件并上传接口调用成功";

class NoteCounterTest : public perisvc_testing::FamilyTest {
 protected:
  NoteCounterTest() {
    // No value is left to a default, so each argument seen in a call can be traced to its own
    // attribute.
    WriteDeviceIni({{"DCJ", MachineAt("7", "ext", "115200", "45", "127.0.0.9")},
                    {"QFJ", MachineAt("8", "ext2", "57600", "50", "127.0.0.8")}});
    // The same fake goes in under two file names, which gives each element its own script and call
    // record.
    Install("ABCD", "fake_note_counter", kCounter);
    Install("ABCD", "fake_note_counter", kSorter);
  }

  // An ABCD element at the given connection.
  static perisvc_testing::Attributes MachineAt(const char* port, const char* extPort, const char* baudRate,
                                               const char* timeOut, const char* machineIp) {
    // Serial supplies the attributes common to serial devices; the machine address is added
    // because these calls pass it as a fifth argument.
    auto attributes = perisvc_testing::Serial("ABCD", port, extPort, baudRate, timeOut);
    attributes.emplace_back("MachineIP", machineIp);
    return attributes;
  }
};

using perisvc_testing::Members;

// Each row gives the request, the library expected to be called, what that library returns, the
// exact call, and the reply. The empty strings in the expected calls are output areas as they
// stand on entry, so they also show that the areas are cleared before the library runs.
TEST_F(NoteCounterTest, EveryMethodPassesItsArgumentsAndAnswers) {
  const struct {
    const char* request;
    const char* library;
    const char* script;
    const char* call;
    Members answer;
    const char* message;
    std::vector<const char*> absent;
  } cases[] = {
      {R"({"InvokeMethod":"DCJ190010"})",
       kCounter,
       "DCJ_SettingID out=id1",
       "DCJ_SettingID(" DCJ_HEAD ", \"\")",
       {{"RespondDCJSettingID", "id1"}},
       kCounterIdText,
       {"RespondQFJSettingID"}},
      {R"({"InvokeMethod":"DCJ190020","StartFlag":1})",
       kCounter,
       "",
       "DCJ_Start(" DCJ_HEAD ", 1)",
       {},
       kBlueText,
       {}},
      {R"({"InvokeMethod":"DCJ190030"})",
       kCounter,
       "",
       "DCJ_Reset(" DCJ_HEAD ")",
       {},
       "重置点钞机设备接口成功",
       {}},
      {R"({"InvokeMethod":"DCJ190040"})",
       kCounter,
       "DCJ_GetCashInfo out=c1 out2=c2 out3=c3 out4=c4",
       "DCJ_GetCashInfo(" DCJ_HEAD ", \"\", \"\", \"\", \"\")",
       {{"RealCashList", "c1"}, {"CashCount", "c2"}, {"CashSumAmt", "c3"}, {"GzhInfo", "c4"}},
       kCashText,
       {"RespondRealCashList", "RespondGzhInfo"}},
      {R"({"InvokeMethod":"DCJ190050"})",
       kCounter,
       "DCJ_UploadGzhFiles out=u1 out2=f1",
       "DCJ_UploadGzhFiles(" DCJ_HEAD ", \"\", \"\")",
       {{"RespondUploadStatus", "u1"}, {"RespondFsnFilesName", "f1"}},
       kUploadText,
       {}},
      {R"({"InvokeMethod":"QFJ190070"})",
       kSorter,
       "DCJ_SettingID out=id2",
       "DCJ_SettingID(" QFJ_HEAD ", \"\")",
       {{"RespondQFJSettingID", "id2"}},
       kSorterIdText,
       {"RespondDCJSettingID"}},
      {R"({"InvokeMethod":"QFJ190080","StartFlag":"3"})",
       kSorter,
       "",
       "DCJ_Start(" QFJ_HEAD ", 3)",
       {},
       kYellowText,
       {}},
      {R"({"InvokeMethod":"QFJ190090"})",
       kSorter,
       "",
       "DCJ_Reset(" QFJ_HEAD ")",
       {},
       "重置清分机设备接口成功",
       {}},
      {R"({"InvokeMethod":"QFJ190100"})",
       kSorter,
       "DCJ_GetCashInfo out=c5 out2=c6 out3=c7 out4=c8",
       "DCJ_GetCashInfo(" QFJ_HEAD ", \"\", \"\", \"\", \"\")",
       {{"RealCashList", "c5"}, {"CashCount", "c6"}, {"CashSumAmt", "c7"}, {"GzhInfo", "c8"}},
       kCashText,
       {}},
      {R"({"InvokeMethod":"QFJ190110"})",
       kSorter,
       "DCJ_UploadGzhFiles out=u2 out2=f2",
       "DCJ_UploadGzhFiles(" QFJ_HEAD ", \"\", \"\")",
       {{"RespondUploadStatus", "u2"}, {"RespondFsnFilesName", "f2"}},
       kUploadText,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Script(c.library, c.script);
    JsonValue a = Call(c.request);
    // Checking the library named in the row proves the routing, since the other element's library
    // would record nothing for this request.
    EXPECT_EQ(LastCall(c.library), c.call);
    // The type is checked apart from the value because a numeric 0 would also read as "0" in the
    // next line.
    EXPECT_TRUE(a.get("ReturnCode").isString());
    EXPECT_EQ(a.get("ReturnCode").toString(), "0");
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    for (const auto& [member, value] : c.answer) EXPECT_EQ(a.get(member).toString(), value) << member;
    // A member that was never set reads as the shared null, which sets it apart from one answered
    // with empty text.
    for (const char* member : c.absent) EXPECT_TRUE(a.get(member).isSharedNull()) << member;
  }
}

TEST_F(NoteCounterTest, StartFlagChoosesTheText) {
  // Text is read up to the first character that is no digit, after leading blanks: " 1x" gives 1
  // and "abc" gives 0. A null or missing flag also selects the text for values other than 1.
  const std::pair<const char*, const char*> cases[] = {
      {R"("StartFlag":1)", kBlueText},      {R"("StartFlag":"1")", kBlueText},
      {R"("StartFlag":" 1x")", kBlueText},  {R"("StartFlag":0)", kYellowText},
      {R"("StartFlag":2)", kYellowText},    {R"("StartFlag":"abc")", kYellowText},
      {R"("StartFlag":null)", kYellowText}, {R"("Other":1)", kYellowText},
      {R"("StartFlag":"-1")", kYellowText},
  };
  for (const auto& [member, text] : cases) {
    SCOPED_TRACE(member);
    // The opening literal ends in a comma, so the member and the brace complete the object, as in
    // {"InvokeMethod":"DCJ190020","StartFlag":1}.
    JsonValue a = Call(std::string(R"({"InvokeMethod":"DCJ190020",)") + member + "}");
    EXPECT_EQ(a.get("ReturnMessage").toString(), text);
    EXPECT_EQ(a.get("ReturnCode").toString(), "0");
  }
  // The last case was "-1". The value goes to the library unchanged; it is not reduced to 0 or 1
  // even though the reply has just two texts.
  EXPECT_EQ(LastCall(kCounter), "DCJ_Start(" DCJ_HEAD ", -1)");
}

TEST_F(NoteCounterTest, TheElementPicksLibraryAndConnectionTheNumberPicksTheAnswer) {
  // The sorter's element with the note counter's number: the counter's member and text.
  Script(kSorter, "DCJ_SettingID out=q1");
  // The number 190010 belongs to the counter's range, so the reply uses the counter's member and
  // text although the sorter's library did the work.
  JsonValue a = Call(R"({"InvokeMethod":"QFJ190010"})");
  EXPECT_EQ(LastCall(kSorter), "DCJ_SettingID(" QFJ_HEAD ", \"\")");
  EXPECT_EQ(a.get("RespondDCJSettingID").toString(), "q1");
  EXPECT_TRUE(a.get("RespondQFJSettingID").isSharedNull());
  EXPECT_EQ(a.get("ReturnMessage").toString(), kCounterIdText);

  // The reverse pairing: a number from the sorter's range runs on the counter's library with the
  // counter's connection.
  Call(R"({"InvokeMethod":"DCJ190090"})");
  EXPECT_EQ(LastCall(kCounter), "DCJ_Reset(" DCJ_HEAD ")");

  // Between the two ranges there is no method; the library is loaded but not called.
  const size_t calls = Calls(kCounter).size();
  // The valid numbers end at 190050 and resume at 190070. The call count taken beforehand is
  // needed because this test has already called the counter's library.
  JsonValue none = Call(R"({"InvokeMethod":"DCJ190060"})");
  EXPECT_EQ(none.get("ReturnCode").toString(), "-96");
  EXPECT_EQ(none.get("ReturnMessage").toString(), "未找到调用方法");
  EXPECT_EQ(Calls(kCounter).size(), calls);
}

TEST_F(NoteCounterTest, OutputAreasHoldTheirFullSize) {
  // Longer than both identifier areas, so one text can fill either of them.
  const std::string longText(600, 'x');
  // Each length is the size of the output area less one byte for the terminator: 128 gives 127,
  // and 512 * 1024 gives 524287. The identifier area depends on the method number, 128 bytes for
  // the counter and 32 for the sorter, although both call DCJ_SettingID. The CashSumAmt row also
  // floods the fourth area in the same call, so its 2047 shows that neighbouring areas do not run
  // into each other.
  const struct {
    const char* request;
    const char* library;
    std::string script;
    const char* member;
    size_t length;
  } cases[] = {
      {R"({"InvokeMethod":"DCJ190010"})", kCounter, "DCJ_SettingID out=" + longText, "RespondDCJSettingID",
       127},
      {R"({"InvokeMethod":"QFJ190070"})", kSorter, "DCJ_SettingID out=" + longText, "RespondQFJSettingID",
       31},
      {R"({"InvokeMethod":"DCJ190040"})", kCounter,
       "DCJ_GetCashInfo out3=" + std::string(3000, 's') + " fill4=600000", "CashSumAmt", 2047},
      {R"({"InvokeMethod":"DCJ190040"})", kCounter, "DCJ_GetCashInfo fill4=600000", "GzhInfo", 524287},
      {R"({"InvokeMethod":"DCJ190050"})", kCounter, "DCJ_UploadGzhFiles out=123456789", "RespondUploadStatus",
       4},
      {R"({"InvokeMethod":"DCJ190050"})", kCounter, "DCJ_UploadGzhFiles out2=" + std::string(13000, 'f'),
       "RespondFsnFilesName", 12287},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    Script(c.library, c.script);
    JsonValue a = Call(c.request);
    EXPECT_EQ(a.get("ReturnCode").toString(), "0");
    // The fill is plain ASCII, so conversion to UTF-8 leaves the byte count as the library wrote
    // it.
    EXPECT_EQ(a.get(c.member).toString().size(), c.length);
  }
}

TEST_F(NoteCounterTest, VendorFailuresCarryTheCodeAndOnlyTheUploadStatus) {
  // GBK 设备忙 for -5; 7 has no line.
  WriteRetCodes("-5=\xC9\xE8\xB1\xB8\xC3\xA6\r\n");
  // The scripts fill the outputs as well as failing, so a member listed as absent was withheld on
  // purpose and not merely empty. The row with result 7 shows that a code without a configured
  // text is still answered, with an empty message.
  const struct {
    const char* request;
    const char* library;
    const char* script;
    int code;
    const char* message;
    std::vector<const char*> absent;
  } cases[] = {
      {R"({"InvokeMethod":"DCJ190010"})",
       kCounter,
       "DCJ_SettingID result=-5 out=x",
       -5,
       "设备忙",
       {"RespondDCJSettingID"}},
      {R"({"InvokeMethod":"QFJ190070"})",
       kSorter,
       "DCJ_SettingID result=7 out=x",
       7,
       "",
       {"RespondQFJSettingID"}},
      {R"({"InvokeMethod":"DCJ190020","StartFlag":1})", kCounter, "DCJ_Start result=-5", -5, "设备忙", {}},
      {R"({"InvokeMethod":"QFJ190090"})", kSorter, "DCJ_Reset result=-5", -5, "设备忙", {}},
      {R"({"InvokeMethod":"DCJ190040"})",
       kCounter,
       "DCJ_GetCashInfo result=-5 out=a out2=b out3=c out4=d",
       -5,
       "设备忙",
       {"RealCashList", "CashCount", "CashSumAmt", "GzhInfo"}},
      {R"({"InvokeMethod":"QFJ190110"})",
       kSorter,
       "DCJ_UploadGzhFiles result=-5 out=2 out2=f",
       -5,
       "设备忙",
       {"RespondFsnFilesName"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Script(c.library, c.script);
    JsonValue a = Call(c.request);
    // A library's code is passed on as a number, which lets a page tell it from the textual codes
    // of the service itself.
    EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
    EXPECT_EQ(a.get("ReturnCode").asInt(), c.code);
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    for (const char* member : c.absent) EXPECT_TRUE(a.get(member).isSharedNull()) << member;
  }
  // The upload status is answered whatever the result.
  Script(kCounter, "DCJ_UploadGzhFiles result=-5 out=3 out2=f");
  // The table checks just that the file names are missing, so the status that survives a failure
  // is read here.
  EXPECT_EQ(Call(R"({"InvokeMethod":"DCJ190050"})").get("RespondUploadStatus").toString(), "3");
  Script(kCounter, "DCJ_UploadGzhFiles result=9");
  JsonValue empty = Call(R"({"InvokeMethod":"DCJ190050"})");
  // With no status from the library the member is still present as empty text, not left out.
  EXPECT_TRUE(empty.get("RespondUploadStatus").isString());
  EXPECT_EQ(empty.get("RespondUploadStatus").toString(), "");
}

TEST_F(NoteCounterTest, MissingFunctionsAndTraceLines) {
  // The texts are matched exactly, including the blank before the line end in the reset methods
  // and the different wording of the opening and closing lines for DCJ190020. Changing a trace
  // text therefore means changing its row here.
  const struct {
    const char* method;
    const char* open;
    const char* close;
  } cases[] = {
      {"DCJ190010", "开始调用获取点钞机设备编号接口", "结束调用获取点钞机设备编号接口\r\n"},
      {"QFJ190070", "开始调用获取清分机设备编号接口", "结束调用获取清分机设备编号接口\r\n"},
      {"DCJ190020", "开始调用开始获取/结束获取蓝标文件接口", "结束调用开始/结束获取蓝标文件接口\r\n"},
      {"DCJ190030", "开始调用重置点钞机设备接口\r\n", "结束调用重置点钞机设备接口 \r\n"},
      {"QFJ190090", "开始调用重置清分机设备接口\r\n", "结束调用重置清分机设备接口 \r\n"},
      {"QFJ190100", "开始调用获取钞票清点明细接口", "结束调用获取钞票清点明细接口\r\n"},
      {"DCJ190050", "开始调用上传冠字号文件接口", "结束调用上传冠字号文件接口\r\n"},
  };
  // Present functions: the lines around a successful call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // Removing the log makes sure that the lines found below come from this call. Otherwise an
    // earlier case could satisfy the search, or upset the comparison of positions.
    fs::remove_all(dir_ / "Log");
    Call(std::string(R"({"InvokeMethod":")") + c.method + "\"}");
    const size_t open = FindLogged(c.open), close = FindLogged(c.close);
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    // Positions in the log stand for time, so the opening line must have been written before the
    // closing one.
    EXPECT_LT(open, close);
  }
  // A library without the DCJ_ functions: "-97" and still both lines.
  Install("ABCD", "fake_probe", kCounter);
  // Reusing the file names puts this library in the place of the working one, so the same requests
  // now fail when the function is looked up.
  Install("ABCD", "fake_probe", kSorter);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    fs::remove_all(dir_ / "Log");
    // The added StartFlag is no valid number. It is there to show that members of the request
    // survive in the reply when the call cannot be made.
    JsonValue a = Call(std::string(R"({"StartFlag":"keep","InvokeMethod":")") + c.method + "\"}");
    EXPECT_TRUE(a.get("ReturnCode").isString());
    // This code is text because the service produced it; no library function ran.
    EXPECT_EQ(a.get("ReturnCode").toString(), "-97");
    EXPECT_EQ(a.get("ReturnMessage").toString(), "将指针指向函数首地址失败");
    EXPECT_EQ(a.get("StartFlag").toString(), "keep");
    // The upload status is answered after a failed upload, but not here, because the upload
    // function was never reached.
    EXPECT_TRUE(a.get("RespondUploadStatus").isSharedNull());
    EXPECT_NE(FindLogged(c.open), std::string::npos);
    // The closing line must be written on the failure path too, so that a trace never shows a call
    // that was opened and not ended.
    EXPECT_NE(FindLogged(c.close), std::string::npos);
  }
}

}  // namespace
