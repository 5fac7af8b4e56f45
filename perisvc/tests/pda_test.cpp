// PDA methods, run in-process through the request router against the fake PDA
// library installed in a temporary program folder.
#include "perisvc/handlers/pda.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "perisvc/tests/family_fixture.h"

namespace fs = std::filesystem;
namespace kit = testing_support;

namespace {

// The device entry named ABCD in the fixture's ini selects this file name, so the two must change
// together. MissingFunctionsAndTraceLines installs another fake under the same name to swap the
// library.
constexpr const char* kLib = "PDA_COMM_ABCD.dll";

// Gives each test a program folder with a PDA entry for ABCD, the fake library behind it and one
// known return code. The tests then follow one pattern: Script() tells the fake what to return,
// Call() sends a JSON request, and Calls() or Logs() shows what reached the library or the log.
class PdaTest : public perisvc_testing::FamilyTest {
 protected:
  PdaTest() {
    // Script() and Calls() are used in these tests without a library name, so the name has to be
    // set here before the first test body runs.
    library_ = kLib;
    WriteDeviceIni({{"PDA", {{"Name", "ABCD"}}}});
    Install("ABCD", "fake_pda", kLib);
    // GBK 设备忙 for -5.
    WriteRetCodes("-5=\xC9\xE8\xB1\xB8\xC3\xA6\r\n");
  }
};

using Members = std::vector<std::pair<std::string, std::string>>;
using IntMembers = std::vector<std::pair<const char*, int>>;

// Quoted empty areas, as the fake records zeroed output areas.
std::string Empty(int count) {
  // Empty(3) gives "", "", "" with the quotes included, ready to be spliced between the fixed
  // arguments of an expected call. The separator comes before each item but the first, so the
  // caller adds the comma that precedes the run; a count of zero gives an empty string.
  std::string s;
  for (int i = 0; i < count; ++i) s += i == 0 ? "\"\"" : ", \"\"";
  return s;
}

// Answer members of the two handover results, in the order of the library's 23 output areas: index
// 1 is filled by out2, index 22 by out23. Slot 0 is null because the methods name that member
// differently, RespondpRoad or RespondBatchNb, and HandoverCase takes the name as an argument.
// Reordering entries breaks the match with the areas.
constexpr const char* kHandoverMembers[] = {
    nullptr,
    "RespondpTime",
    "RespondpLabel",
    "RespondpErrLabel",
    "RespondpALogin",
    "RespondpAName",
    "RespondpAFigData",
    "RespondpARnd",
    "RespondpAPwd",
    "RespondpAMacChkVal",
    "RespondpBLogin",
    "RespondpBName",
    "RespondpBFigData",
    "RespondpBRnd",
    "RespondpBPwd",
    "RespondpBMacChkVal",
    "RespondpCLogin",
    "RespondpCName",
    "RespondpCFigData",
    "RespondpCRnd",
    "RespondpCPwd",
    "RespondpCMacChkVal",
    "RespondpScanState",
};

// Script and expected answer of a handover result: each area gets its own
// value, the two-byte areas a single letter.
void HandoverCase(const char* function, const char* first, std::string& script, Members& answer) {
  // The script is overwritten but the answer is appended to, so the answer has to arrive empty.
  // For the first function the result begins "PDA_GetHandoverDotRet out=h1 out2=h2 out3=h3 out4=h4
  // out5=W out6=h6" and ends with "out23=Z".
  script = function;
  // One letter for each of the four tiny areas below. Marking more areas as tiny needs more
  // letters here, as the pointer moves on with each use.
  const char* letters = "WXYZ";
  for (int i = 0; i < 23; ++i) {
    // These indexes are the ALogin, BLogin, CLogin and ScanState members, which have room for one
    // character and its terminator.
    const bool tiny = i == 4 || i == 10 || i == 16 || i == 22;
    const std::string value = tiny ? std::string(1, *letters++) : "h" + std::to_string(i + 1);
    // The first area is scripted as plain "out" and later ones carry a number counted from 1, so
    // index 1 becomes out2.
    script += " out" + (i == 0 ? std::string() : std::to_string(i + 1)) + "=" + value;
    // Index 0 must take the name from the caller, since building a string from the null table
    // entry would be undefined.
    answer.emplace_back(i == 0 ? first : kHandoverMembers[i], value);
  }
}

// Runs each method once with a distinct value in each argument and output area. The digits in the
// values mostly repeat the method number, so two swapped arguments or answer members show up as a
// mismatch in the recorded call or the answer.
TEST_F(PdaTest, EveryMethodPassesItsArgumentsAndAnswers) {
  // One method's round trip: the request sent, what the fake returns, the call it should record,
  // and the members expected back. Text and integer members are kept apart because their JSON
  // types are checked too.
  struct Case {
    std::string request;
    std::string script;
    std::string call;
    Members answer;
    IntMembers ints;
    const char* message;
    // Set for PDA110010 alone, whose success code comes back as the string "0" where the other
    // methods give the integer 0.
    bool textCode = false;
  };
  // Not const, because the two handover entries are left blank here and filled in after the table.
  // PDA110050 returns the device number of the request, n5, while PDA110150 and PDA110160 take
  // theirs from the library's first output area.
  std::vector<Case> cases = {
      {R"({"InvokeMethod":"PDA110010","RequestpdaNumber":"n1","RequestpFactory":"f1"})",
       "PDA_Init out=s1 out2=v1 out3=r1",
       "PDA_Init(\"n1\", \"f1\", " + Empty(3) + ")",
       {{"RespondpSN", "s1"}, {"RespondpVender", "v1"}, {"RespondpRetCode", "r1"}},
       {},
       "启动PDA初始化成功",
       true},
      {R"({"InvokeMethod":"PDA110020"})",
       "PDA_GetInfo out=s2 out2=b2 out3=p2 out4=r2",
       "PDA_GetInfo(" + Empty(4) + ")",
       {{"RespondpSN", "s2"},
        {"RespondpBleVersion", "b2"},
        {"RespondpPDAVersion", "p2"},
        {"RespondpRetCode", "r2"}},
       {},
       "读取PDA设备信息成功"},
      {R"({"InvokeMethod":"PDA110030","RequestpBagNumber":"g3","RequestpAttrOrg":"o3","RequestpBagType":"t3"})",
       "PDA_WriteBagNumber out=d3 out2=r3",
       "PDA_WriteBagNumber(\"g3\", \"o3\", \"t3\", " + Empty(2) + ")",
       {{"RespondpTid", "d3"}, {"RespondpRetCode", "r3"}},
       {},
       "PDA写箱包编号成功"},
      {R"({"InvokeMethod":"PDA110040","RequestpdaNumber":"n4","RequestpCmdType":"c4"})",
       "PDA_StartScan out=r4",
       "PDA_StartScan(\"n4\", \"c4\", \"\")",
       {{"RespondpRetCode", "r4"}},
       {},
       "启动PDA设备扫描成功"},
      {R"({"InvokeMethod":"PDA110050","RequestpdaNumber":"n5"})",
       "PDA_GetScanLabelList out=l5 out2=S int=11 int2=12",
       "PDA_GetScanLabelList(\"n5\", \"\", 0, 0, \"\")",
       {{"RespondpdaNumber", "n5"}, {"RespondpLabelList", "l5"}, {"RespondpScanstate", "S"}},
       {{"RespondpLabelSize", 11}, {"RespondpLabelLen", 12}},
       "读取PDA扫描结果成功"},
      {R"({"InvokeMethod":"PDA110060","RequestpdaNumber":"n6","RequestpTaskID":"k6","RequestpTotal":"13",)"
       R"("RequestpLabelList":"l6"})",
       "PDA_DownInvenData out=r6",
       "PDA_DownInvenData(\"n6\", \"k6\", 13, \"l6\", \"\")",
       {{"RespondpReCode", "r6"}},
       {},
       "下发盘库信息成功"},
      {R"({"InvokeMethod":"PDA110070","RequestpdaNumber":"n7","RequestpTaskID":"k7"})",
       "PDA_GetInventoryRet int=14 out=i1 out2=i2 out3=i3 out4=i4 out5=i5 out6=i6 out7=i7 out8=i8 out9=i9 "
       "out10=i10",
       "PDA_GetInventoryRet(\"n7\", \"k7\", 0, " + Empty(10) + ")",
       {{"RespondpLabelList", "i1"},
        {"RespondpErrLabel", "i2"},
        {"RespondpVerificationType", "i3"},
        {"RespondpLoginType", "i4"},
        {"RespondpUserName", "i5"},
        {"RespondpFigData", "i6"},
        {"RespondpRnd", "i7"},
        {"RespondpUserPwd", "i8"},
        {"RespondpMacChkVal", "i9"},
        {"RespondpScanState", "i10"}},
       {{"RespondpLabelSize", 14}},
       "读取盘库结果成功"},
      {R"({"InvokeMethod":"PDA110080","RequestpdaNumber":"n8","RequestpTaskID":"k8","RequestpTaskType":"15",)"
       R"("RequestpRoad":"d8","RequestpExcgTime":"e8","RequestpOrgNum":"o8","RequestpOrgNm":"m8",)"
       R"("RequestpTotal":"16","RequestpLabel":"l8","RequestpAName":"a8","RequestpBName":"b8"})",
       "PDA_SyncHandoverDotData out=r8",
       "PDA_SyncHandoverDotData(\"n8\", \"k8\", 15, \"d8\", \"e8\", \"o8\", \"m8\", 16, \"l8\", \"a8\", "
       "\"b8\", "
       "\"\")",
       {{"RespondpRetCode", "r8"}},
       {},
       "下发交接信息到PDA(箱包)成功"},
      {R"({"InvokeMethod":"PDA110090","RequestpdaNumber":"n9","RequestpTaskID":"k9"})",
       "",
       "PDA_GetHandoverDotRet(\"n9\", \"k9\", " + Empty(23) + ")",
       {},
       {},
       "读取PDA交接结果（箱包）成功"},
      {R"({"InvokeMethod":"PDA110100","RequestpdaNumber":"n10","RequestpTaskID":"k10","RequestpOrgNb":"o10",)"
       R"("RequestpTime":"t10","RequestpOrgNm":"m10","RequestpBatchNb":"b10","RequestpTotal":"17",)"
       R"("RequestpLabel":"l10","RequestpBagNumber":"g10"})",
       "PDA_SyncHandoverPowerData out=r10",
       "PDA_SyncHandoverPowerData(\"n10\", \"k10\", \"o10\", \"t10\", \"m10\", \"b10\", 17, \"l10\", "
       "\"g10\", "
       "\"\")",
       {{"RespondpRetCode", "r10"}},
       {},
       "下发交接信息到PDA(权证)成功"},
      {R"({"InvokeMethod":"PDA110110","RequestpdaNumber":"n11","RequestpTaskID":"k11"})",
       "",
       "PDA_GetHandoverPowerRet(\"n11\", \"k11\", " + Empty(23) + ")",
       {},
       {},
       "读取PDA交接结果（权证）成功"},
      {R"({"InvokeMethod":"PDA110120","RequestpdaNumber":"n12","RequestpKey":"y12","RequestCheckVal":"c12"})",
       "PDA_KeyInit out=r12",
       "PDA_KeyInit(\"n12\", \"y12\", \"c12\", \"\")",
       {{"RespondpRetCode", "r12"}},
       {},
       "初始化传输密钥接口成功"},
      {R"({"InvokeMethod":"PDA110130","RequestpdaNumber":"n13"})",
       "PDA_GetKeyVerificationValue out=v13 out2=r13",
       "PDA_GetKeyVerificationValue(\"n13\", " + Empty(2) + ")",
       {{"RespondpCheckVal", "v13"}, {"RespondpRetCode", "r13"}},
       {},
       "调用读取传输密钥校验值接口成功"},
      {R"({"InvokeMethod":"PDA110140","RequestpdaNumber":"n14","RequestpEncKey":"e14","RequestpMacKey":"m14",)"
       R"("RequestpEncChkVal":"ec14","RequestpMacChkVal":"mc14"})",
       "PDA_UpdateWorkKey out=r14",
       "PDA_UpdateWorkKey(\"n14\", \"e14\", \"m14\", \"ec14\", \"mc14\", \"\")",
       {{"RespondpRetCode", "r14"}},
       {},
       "更新工作密钥成功"},
      {R"({"InvokeMethod":"PDA110150"})",
       "PDA_GetRandomNumber out=q15 out2=u15",
       "PDA_GetRandomNumber(" + Empty(2) + ")",
       {{"RespondpdaNumber", "q15"}, {"RespondpUserNm", "u15"}},
       {},
       "调用PDA请求随机码接口成功"},
      {R"({"InvokeMethod":"PDA110160"})",
       "PDA_GetLoginData out=j1 out2=j2 out3=j3 out4=j4 out5=j5 out6=j6 out7=j7",
       "PDA_GetLoginData(" + Empty(7) + ")",
       {{"RespondpdaNumber", "j1"},
        {"RespondpLoginType", "j2"},
        {"RespondpName", "j3"},
        {"RespondpFingerData", "j4"},
        {"RespondpRanCode", "j5"},
        {"RespondpPwd", "j6"},
        {"RespondpMacChkVal", "j7"}},
       {},
       "调用PDA在线请求登录成功"},
      {R"({"InvokeMethod":"PDA110170","RequestpdaNumber":"n17","RequestpLoginRet":"x17"})",
       "",
       "PDA_SyncLoginResult(\"n17\", \"x17\")",
       {},
       {},
       "成功调用下发登录验证结果接口"},
  };
  // Index 8 is PDA110090 and index 10 is PDA110110. A case inserted ahead of them shifts these
  // positions, and the generated script would then land on the wrong method.
  HandoverCase("PDA_GetHandoverDotRet", "RespondpRoad", cases[8].script, cases[8].answer);
  HandoverCase("PDA_GetHandoverPowerRet", "RespondBatchNb", cases[10].script, cases[10].answer);

  // The cases share one fake and one call record, so each pass scripts the fake afresh and judges
  // the record by how much it grew.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Script(c.script);
    // The record keeps the calls of earlier cases, hence the comparison with a count taken just
    // before the request.
    const size_t before = Calls().size();
    JsonValue a = Call(c.request);
    // One call each: a filled watched area ends the login retry at once.
    ASSERT_EQ(Calls().size(), before + 1);
    EXPECT_EQ(Calls().back(), c.call);
    // Type and value are checked separately because toString() would hide whether the code was a
    // JSON string or a number.
    if (c.textCode) {
      EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kString);
      EXPECT_EQ(a.get("ReturnCode").toString(), "0");
    } else {
      EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
      EXPECT_EQ(a.get("ReturnCode").asInt(), 0);
    }
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    for (const auto& [member, value] : c.answer) {
      EXPECT_EQ(a.get(member.c_str()).type(), JsonValue::kString) << member;
      EXPECT_EQ(a.get(member.c_str()).toString(), value) << member;
    }
    // Counts such as RespondpLabelSize must be JSON integers; the same digits sent as a string
    // would fail here.
    for (const auto& [member, value] : c.ints) {
      EXPECT_EQ(a.get(member).type(), JsonValue::kInt) << member;
      EXPECT_EQ(a.get(member).asInt(), value) << member;
    }
  }
}

// Shows how text members become the library's int arguments, using the task type and total of
// PDA110080. An empty task type turns into 1 while an empty total turns into 0, so the two members
// do not share one rule for empty input.
TEST_F(PdaTest, IntegerMembersAndTaskType) {
  // The number is read from the front of the text: " 7x" skips the blank and stops at x, giving 7,
  // and "x9" has no leading digits, giving 0. JSON numbers such as 2 and 40 are accepted as well
  // as strings.
  const struct {
    const char* members;
    const char* taskType;  // as the library receives them
    const char* total;
  } cases[] = {
      {R"(,"RequestpTaskType":"","RequestpTotal":"")", "1", "0"},
      {"", "0", "0"},  // missing members read "null"
      {R"(,"RequestpTaskType":"abc","RequestpTotal":"x9")", "0", "0"},
      {R"(,"RequestpTaskType":" 7x","RequestpTotal":"-3")", "7", "-3"},
      {R"(,"RequestpTaskType":2,"RequestpTotal":40)", "2", "40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    // The members text starts with its own comma, so the row with no members still yields valid
    // JSON.
    Call(std::string(R"({"InvokeMethod":"PDA110080")") + c.members + "}");
    // None of the text members is sent, so each reaches the library as the word null rather than
    // as an empty string.
    EXPECT_EQ(Calls().back(), std::string("PDA_SyncHandoverDotData(\"null\", \"null\", ") + c.taskType +
                                  ", \"null\", \"null\", \"null\", \"null\", " + c.total +
                                  ", \"null\", \"null\", \"null\", \"\")");
  }

  // A library that leaves the two counts alone reports zeros, as integers.
  Script("PDA_GetScanLabelList out=x");
  // No device number is sent either, and the echoed RespondpdaNumber therefore reads "null".
  JsonValue a = Call(R"({"InvokeMethod":"PDA110050"})");
  EXPECT_EQ(a.get("RespondpdaNumber").toString(), "null");
  for (const char* member : {"RespondpLabelSize", "RespondpLabelLen"}) {
    EXPECT_EQ(a.get(member).type(), JsonValue::kInt) << member;
    EXPECT_EQ(a.get(member).asInt(), 0) << member;
  }
}

// A nonzero vendor result must come back as an integer code with its text from the return code
// file, and the output areas must not leak into the answer. The scripts fill those areas on
// purpose, since empty ones would not show a leak.
TEST_F(PdaTest, VendorFailuresCarryTheCodeAndNoRespondMembers) {
  // Code 8 has no entry in the fixture's return code file, so its message is empty. The two login
  // methods have their watched area filled, which keeps a failing call from being repeated.
  const struct {
    const char* method;
    const char* script;
    int code;
    const char* message;
    std::vector<const char*> absent;
  } cases[] = {
      {"PDA110010",
       "PDA_Init result=-5 out=s out2=v out3=r",
       -5,
       "设备忙",
       {"RespondpSN", "RespondpRetCode"}},
      {"PDA110050",
       "PDA_GetScanLabelList result=-5 out=l int=3 int2=4",
       -5,
       "设备忙",
       {"RespondpdaNumber", "RespondpLabelList", "RespondpLabelSize", "RespondpLabelLen"}},
      {"PDA110070",
       "PDA_GetInventoryRet result=8 out=l int=3",
       8,
       "",
       {"RespondpLabelSize", "RespondpLabelList"}},
      {"PDA110080", "PDA_SyncHandoverDotData result=-5 out=r", -5, "设备忙", {"RespondpRetCode"}},
      {"PDA110090",
       "PDA_GetHandoverDotRet result=-5 out=r out23=s",
       -5,
       "设备忙",
       {"RespondpRoad", "RespondpScanState"}},
      {"PDA110110", "PDA_GetHandoverPowerRet result=-5 out=r", -5, "设备忙", {"RespondBatchNb"}},
      {"PDA110120", "PDA_KeyInit result=-5 out=r", -5, "设备忙", {"RespondpRetCode"}},
      {"PDA110150",
       "PDA_GetRandomNumber result=-5 out=q out2=u",
       -5,
       "设备忙",
       {"RespondpdaNumber", "RespondpUserNm"}},
      {"PDA110160",
       "PDA_GetLoginData result=-5 out=a out2=b out6=p",
       -5,
       "设备忙",
       {"RespondpLoginType", "RespondpPwd"}},
      {"PDA110170", "PDA_SyncLoginResult result=-5", -5, "设备忙", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Script(c.script);
    // The device number is sent so that a missing RespondpdaNumber for PDA110050 shows the echo
    // was dropped on failure, not that there was nothing to echo.
    JsonValue a = Call(std::string(R"({"InvokeMethod":")") + c.method + R"(","RequestpdaNumber":"n"})");
    EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
    EXPECT_EQ(a.get("ReturnCode").asInt(), c.code);
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    // The shared null is what get() gives for a member the answer does not have, so this checks
    // absence rather than an empty value.
    for (const char* member : c.absent) EXPECT_TRUE(a.get(member).isSharedNull()) << member;
  }
}

// With a library that loads but lacks the PDA functions, each method must answer -97 and still
// write both its opening and closing trace lines.
TEST_F(PdaTest, MissingFunctionsAndTraceLines) {
  // Installs another fake over the one from the constructor. This has to happen before the first
  // Call() of the test, while the earlier library is not yet in use.
  Install("ABCD", "fake_probe", kLib);
  // The texts are spelled out per method because the wording is not uniform: 110090 has its own
  // failure message, and several closing lines do not mirror their opening lines.
  const struct {
    int number;
    const char* text;
    const char* open;
    const char* close;
  } cases[] = {
      {110010, "将指针指向函数首地址失败", "开始调用PDA初始化接口", "结束调用PDA初始化接口"},
      {110020, "将指针指向函数首地址失败", "开始调用读取PDA设备信息接口", "结束调用读取PDA设备信息"},
      {110030, "将指针指向函数首地址失败", "开始调用PDA写箱包编号接口", "结束调用PDA写箱包编号接口"},
      {110040, "将指针指向函数首地址失败", "开始调用启动PDA扫描功能接口", "结束调用启动PDA设备接口"},
      {110050, "将指针指向函数首地址失败", "开始调用读取PDA扫描结果", "结束调用获取PDA扫描接口"},
      {110060, "将指针指向函数首地址失败", "开始调用下发盘库信息接口", "结束调用下发盘库信息接口"},
      {110070, "将指针指向函数首地址失败", "开始调用读取盘库结果接口", "结束调用读取盘库信息接口"},
      {110080, "将指针指向函数首地址失败", "开始调用下发交接信息到PDA(箱包)接口",
       "结束调用下发交接信息到PDA(箱包)接口"},
      {110090, "将指针只想函数首地址失败", "开始调用读取（上传）PDA交接结果（箱包）",
       "结束调用读取PDA交接结果（箱包）"},
      {110100, "将指针指向函数首地址失败", "开始调用下发交接信息到PDA(权证)接口",
       "结束调用下发交接信息到PDA(权证)接口"},
      {110110, "将指针指向函数首地址失败", "开始调用读取PDA交接结果（权证）接口",
       "结束调用读取PDA交接结果（权证）接口"},
      {110120, "将指针指向函数首地址失败", "开始调用初始化传输密钥接口", "结束调用初始化传输密钥接口"},
      {110130, "将指针指向函数首地址失败", "开始调用读取传输密钥校验值接口",
       "结束调用读取传输密钥校验值接口"},
      {110140, "将指针指向函数首地址失败", "开始调用更新工作密钥接口", "结束调用更新工作密钥接口"},
      {110150, "将指针指向函数首地址失败", "开始调用PDA请求随机码接口", "结束调用PDA请求随机码接口"},
      {110160, "将指针指向函数首地址失败", "开始调用PDA在线请求登录", "结束调用PDA在线请求登录"},
      {110170, "将指针指向函数首地址失败", "开始调用下发登录验证结果接口", "结束调用下发登录验证结果接口"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // Removing the log folder before the request leaves only this case's lines to search, so a
    // trace line from an earlier method cannot satisfy the check.
    fs::remove_all(dir_ / "Log");
    JsonValue a =
        Call(R"({"RequestpdaNumber":"keep","InvokeMethod":"PDA)" + std::to_string(c.number) + "\"}");
    EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kString);
    EXPECT_EQ(a.get("ReturnCode").toString(), "-97");
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.text);
    // A member of the request is still present in the failure answer with its value unchanged.
    EXPECT_EQ(a.get("RequestpdaNumber").toString(), "keep");
    const std::string logs = Logs();
    // The log is in GBK, so the UTF-8 text is converted first. The line end makes the match run to
    // the end of the line, so a longer line that merely contains the text does not count.
    const size_t open = logs.find(platform::Utf8ToGbk(c.open) + "\r\n");
    const size_t close = logs.find(platform::Utf8ToGbk(c.close) + "\r\n");
    // Both lines must be found before their positions are compared, as the not-found value is the
    // largest size and would make the order check meaningless.
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    EXPECT_LT(open, close);
  }
}

// Uses a failing call, so the result line has a recognisable code and return text to look for.
TEST_F(PdaTest, KeyInitLogsResultButNeverTheKey) {
  Script("PDA_KeyInit result=-5 out=E7");
  Call(
      R"({"InvokeMethod":"PDA110120","RequestpdaNumber":"n","RequestpKey":"K3Y5ECRET","RequestCheckVal":"c"})");
  const std::string logs = Logs();
  // Finding this line first proves that the method did write to the log; otherwise the search for
  // the key would also pass on an empty log.
  EXPECT_NE(logs.find("iResult = -5,pRetCode = E7\r\n"), std::string::npos);
  EXPECT_EQ(logs.find("K3Y5ECRET"), std::string::npos);
}

using Clock = std::chrono::steady_clock;

// Fractional seconds on the steady clock, so a change of the system time during a test cannot
// distort the measured wait.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Covers the retry of PDA110150 and PDA110160. The repeat depends on whether one output area is
// filled, not on the return code, and it ends after six calls. The three parts share one call
// record, so the expected totals build up: 3, then 9, then 15.
TEST_F(PdaTest, LoginCallsRepeatWhileTheWatchedAreaStaysEmpty) {
  // Two failing calls leave the number empty; the third fills it. The answer
  // follows the last call.
  Script("PDA_GetRandomNumber result=9,9,0 blank=1,1,0 out=77 out2=u");
  // Comma-separated script values apply call by call: results 9, 9 and 0, with the areas left
  // blank for the first two calls.
  auto start = Clock::now();
  JsonValue a = Call(R"({"InvokeMethod":"PDA110150"})");
  // Three calls have two pauses between them. The bound fits pauses of half a second, 1.0 in
  // total, with a little slack for timer rounding.
  EXPECT_GE(SecondsSince(start), 0.95);
  EXPECT_EQ(Calls().size(), 3u);
  EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
  EXPECT_EQ(a.get("ReturnCode").asInt(), 0);
  EXPECT_EQ(a.get("RespondpdaNumber").toString(), "77");
  EXPECT_EQ(a.get("RespondpUserNm").toString(), "u");

  // At most six calls; the last one's failure is the answer.
  Script("PDA_GetRandomNumber result=0,0,0,0,0,-5 out2=u");
  // The first five calls succeed but leave the number empty, which is enough to go on; the sixth
  // returns -5 and decides the answer.
  a = Call(R"({"InvokeMethod":"PDA110150"})");
  EXPECT_EQ(Calls().size(), 3u + 6u);
  EXPECT_EQ(a.get("ReturnCode").asInt(), -5);
  EXPECT_EQ(a.get("ReturnMessage").toString(), "设备忙");
  EXPECT_TRUE(a.get("RespondpUserNm").isSharedNull());
  // The areas are not zeroed again between the calls.
  EXPECT_EQ(Calls().back(), "PDA_GetRandomNumber(\"\", \"u\")");

  // 110160 watches its second area: a filled first one does not stop it, and
  // six empty logins still answer success with whatever the areas hold.
  Script("PDA_GetLoginData out=n1 out6=pw");
  start = Clock::now();
  a = Call(R"({"InvokeMethod":"PDA110160"})");
  // Six calls have five pauses, 2.5 seconds at half a second each, less the same slack.
  EXPECT_GE(SecondsSince(start), 2.45);
  const std::vector<std::string> calls = Calls();
  // Asserted because the next check indexes entry 9, the first call of this request after the nine
  // recorded above.
  ASSERT_EQ(calls.size(), 9u + 6u);
  // A new request starts from empty areas, even though they keep their contents between the calls
  // of one request.
  EXPECT_EQ(calls[9], "PDA_GetLoginData(" + Empty(7) + ")");
  EXPECT_EQ(calls.back(), "PDA_GetLoginData(\"n1\", \"\", \"\", \"\", \"\", \"pw\", \"\")");
  EXPECT_EQ(a.get("ReturnCode").asInt(), 0);
  EXPECT_EQ(a.get("ReturnMessage").toString(), "调用PDA在线请求登录成功");
  EXPECT_EQ(a.get("RespondpdaNumber").toString(), "n1");
  // The watched area was never filled, and it is still reported as a present but empty string.
  EXPECT_EQ(a.get("RespondpLoginType").toString(), "");
  EXPECT_EQ(a.get("RespondpPwd").toString(), "pw");
}

}  // namespace
