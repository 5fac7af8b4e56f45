// Smart-counter platform, box, cash-dispenser and cash-in methods, run
// in-process through the request router against the fake smart-counter library
// installed as YHUA/SCD_COMM_YHUA.dll in a temporary program folder.
#include "perisvc/handlers/smart_counter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "perisvc/core/text_codec.h"
#include "perisvc/tests/family_fixture.h"

namespace fs = std::filesystem;
namespace kit = testing_support;

namespace {

// The folder YHUA passed to Install and this file name together form the path under which the fake
// is installed. Tests that swap the library must reuse this name to replace the same file.
constexpr const char* kLib = "SCD_COMM_YHUA.dll";

// Each test gets a fresh fixture, so a script, log or library swap made through it belongs to one
// test. The constructor does the whole setup, and the test bodies then follow one pattern: Script
// tells the fake what to return, Call sends a request through the router, and LastCall or Logs
// shows what reached the library and the trace.
class SmartCounterTest : public perisvc_testing::FamilyTest {
 protected:
  SmartCounterTest() {
    library_ = kLib;
    // No element is overridden here, so the tests rely on the library being found under YHUA
    // without a device.ini entry of their own.
    WriteDeviceIni({});
    // GBK: -5 = 超时, -3 = 卡错误
    WriteRetCodes("-5=\xB3\xAC\xCA\xB1\r\n-3=\xBF\xA8\xB4\xED\xCE\xF3\r\n");
    // The second argument selects which fake is copied and the third is the name it gets, which
    // lets another fake stand in under the same name.
    Install("YHUA", "fake_smart_counter", kLib);
  }
};

// The members argument is raw JSON text without outer braces, pasted in unescaped after a comma,
// so the caller must supply valid JSON. For example, number 130040 with "RequestnCashType":2 gives
// {"InvokeMethod":"SCD130040","RequestnCashType":2}, and an empty members string leaves out the
// comma as well.
std::string Request(const std::string& number, const std::string& members = "") {
  return R"({"InvokeMethod":"SCD)" + number + "\"" + (members.empty() ? "" : "," + members) + "}";
}

// An expected answer member: its type and its text (JSON text for objects).
struct Member {
  const char* name;
  std::string value;
  // Most expected members are strings, so table rows give just a name and a text. Rows for
  // numbers, objects, arrays or null must name the type.
  uint16_t type = JsonValue::kString;
};

// The type is compared as well as the text, because toString gives the same text for the number 77
// and the string "77". A mismatch does not stop the loop, and the member name is printed with it.
void ExpectMembers(const JsonValue& a, const std::vector<Member>& members) {
  for (const Member& m : members) {
    EXPECT_EQ(a.get(m.name).type(), m.type) << m.name;
    EXPECT_EQ(a.get(m.name).toString(), m.value) << m.name;
  }
}

// ReturnCode goes out as a JSON number in some methods and outcomes and as a string in others, and
// pages may depend on which. The integer flag picks the form, and the type is checked first
// because 0 and "0" would look alike as text.
void ExpectCode(const JsonValue& a, bool integer, int code) {
  if (integer) {
    EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
    EXPECT_EQ(a.get("ReturnCode").asInt(), code);
  } else {
    EXPECT_TRUE(a.get("ReturnCode").isString());
    EXPECT_EQ(a.get("ReturnCode").toString(), std::to_string(code));
  }
}

// These two name the values of the integerCode column. This kInt is a bool and unrelated to
// JsonValue::kInt, which is a JSON type; mixing them up would still compile where a bool is
// expected.
constexpr bool kInt = true;
constexpr bool kText = false;

// One row per method covers the successful path from request to answer. The argument values within
// a row differ from one another, so two swapped parameters show up in the recorded call, and the
// distinct output texts do the same for swapped Respond members.
TEST_F(SmartCounterTest, EveryMethodPassesItsArgumentsAndAnswers) {
  const struct {
    std::string request;
    // Output values for the fake, by position: out is the first text area, out2 the second, and so
    // on. An empty script leaves the fake at its default result, which the loop expects to be 0.
    const char* script;
    // The call as the fake records it. Output areas appear as "" because they must reach the
    // library empty; the card length in PB_AllReadTrack appears as -1, its value before the call.
    const char* call;
    // The form of ReturnCode on success, which differs from method to method: PB_GetBoxInfo
    // answers text while PB_GetBoxList answers a number. The failure form is checked separately.
    bool integerCode;
    const char* message;
    // Members the answer must hold besides code and message. The certificate-box lists are
    // expected as parsed objects or arrays, not as strings holding JSON.
    std::vector<Member> answer;
  } cases[] = {
      {Request("130010", R"("RequestszDevicesList":"d1")"), "", R"(PB_Open("d1"))", kInt, "打开设备成功", {}},
      {Request("130020", R"("RequestszDevicesList":"d2")"),
       "",
       R"(PB_Reset("d2"))",
       kInt,
       "复位设备成功",
       {}},
      {Request("130030"),
       "PB_GetBoxInfo out=a1 out2=b1 out3=c1",
       R"(PB_GetBoxInfo("", "", ""))",
       kText,
       "查询设备尾箱信息成功",
       {{"RespondnAmounts", "a1"}, {"RespondszBoxList", "b1"}, {"RespondszDenominationList", "c1"}}},
      {Request("130040", R"("RequestnCashType":"41")"),
       "PB_GetBoxList out=b2",
       R"(PB_GetBoxList(41, ""))",
       kInt,
       "成功调用获取可加钞钞箱列表",
       {{"RespondszBoxList", "b2"}}},
      {Request("130050", R"("RequestnCashType":"51","RequestnAmounts":"a2","RequestszBoxList":"b3")"),
       "",
       R"(PB_AddCash(51, "a2", "b3"))",
       kInt,
       "成功调用钞箱加钞业务接口",
       {}},
      {Request("130060", R"("RequestnClearType":"61","RequestszBoxID":"x1")"),
       "PB_CleanCash out=a3 out2=b4",
       R"(PB_CleanCash(61, "x1", "", ""))",
       kInt,
       "成功调用清机(扎帐)业务接口",
       {{"RespondnAmounts", "a3"}, {"RespondszBoxList", "b4"}}},
      {Request("130070", R"("RequestszDevicesList":"d3")"),
       "PB_GetDeviceStatus out=s1",
       R"(PB_GetDeviceStatus("", "d3"))",
       kInt,
       "成功调用获取设备模块状态接口",
       {{"RespondszDevicesStatus", "s1"}}},
      {Request("130130", R"("RequestiType":"131","RequestszShieldUnitsInfo":"u1")"),
       "",
       R"(PB_AddSertificate(131, "u1"))",
       kInt,
       "成功调用获取加凭证接口",
       {}},
      {Request("130140", R"("RequestiType":"141")"),
       "",
       "PB_ClearSertificate(141)",
       kInt,
       "成功调用获取凭证扎帐接口",
       {}},
      {Request("130150", R"("RequestiType":"151")"),
       R"(PB_GetSertificateBoxInfo out="{\"box\":[1,2]}")",
       R"(PB_GetSertificateBoxInfo(151, ""))",
       kInt,
       "成功调用获取凭证箱信息列表接口",
       {{"RespondszSertificateBoxInfo", R"({"box":[1,2]})", JsonValue::kObject}}},
      {Request("130160"), "", "PB_GetInitializeState()", kInt, "成功调用获取初始化状态接口", {}},
      {Request("130360", R"("RequestDevicesStatus":"s2")"),
       "",
       R"(PB_CancelInsert("s2"))",
       kText,
       "调用取消插入操作成功",
       {}},
      {Request("130390", R"("RequestCashType":"391")"),
       "PB_AllGetBoxList out=l1 out2=l2",
       R"(PB_AllGetBoxList(391, "", ""))",
       kText,
       "获取所有可加钞钞箱列表成功",
       {{"RespondBoxList1", "l1"}, {"RespondBoxList2", "l2"}}},
      {Request("130400", R"("RequestCashType":"401","RequestAmount1":"m1","RequestAmount2":"m2",
                            "RequestBoxList1":"l3","RequestBoxList2":"l4")"),
       "",
       R"(PB_AllAddCash(401, "m1", "m2", "l3", "l4"))",
       kText,
       "统一钞箱加钞成功",
       {}},
      {Request("130410", R"("RequestClearType":"411","RequestBoxId":"x2")"),
       "PB_AllCheckCash out=m3 out2=l5 out3=l6",
       R"(PB_AllCheckCash(411, "x2", "", "", ""))",
       kText,
       "统一现金扎帐成功",
       {{"RespondAmount", "m3"}, {"RespondBoxList1", "l5"}, {"RespondBoxList2", "l6"}}},
      {Request("130420", R"("RequestClearType":"421","RequestBoxId":"x3")"),
       "",
       R"(PB_AllCleanCash(421, "x3"))",
       kText,
       "统一清机成功",
       {}},
      {Request("130430", R"("RequestType":"431","RequestSettingInfo1":"i1","RequestSettingInfo2":"i2",
                            "RequestSettingInfo3":"i3","RequestSettingInfo4":"i4","RequestSettingInfo5":"i5")"),
       "",
       R"(PB_AllAddSertificate(431, "i1", "i2", "i3", "i4", "i5"))",
       kText,
       "统一加凭证成功",
       {}},
      // The clear type goes as text here.
      {Request("130440", R"("RequestClearType":"441x")"),
       "",
       R"(PB_AllClearSertificate("441x"))",
       kText,
       "凭证统一清机成功",
       {}},
      {Request("130450", R"("RequestType":"451")"),
       "PB_AllGetSertificateBoxInfo out=[1] out2=[2] out3=[3] out4=[4] out5=[5] out6=[6]",
       R"(PB_AllGetSertificateBoxInfo(451, "", "", "", "", "", ""))",
       kText,
       "统一获取所有凭证箱信息列表成功",
       {{"RespondBoxInfo1", "[1]", JsonValue::kArray},
        {"RespondBoxInfo2", "[2]", JsonValue::kArray},
        {"RespondBoxInfo3", "[3]", JsonValue::kArray},
        {"RespondBoxInfo4", "[4]", JsonValue::kArray},
        {"RespondBoxInfo5", "[5]", JsonValue::kArray},
        {"RespondBoxInfo6", "[6]", JsonValue::kArray}}},
      {Request("130460", R"("RequestiType":"461")"),
       "PB_GetSertificateStatus out=s3",
       R"(PB_GetSertificateStatus(461, ""))",
       kInt,
       "成功调用获取凭证介质状态接口",
       {{"RespondszSertificateStatus", "s3"}}},
      {Request("130520", R"("RequestDevType":"t1","RequestMode":"o1","RequestTimeOut":"521",
                            "RequestTrack2":"k2","RequestTrack3":"k3")"),
       "",
       R"(PB_WriteTrack("t1", "o1", 521, "k2", "k3"))",
       kInt,
       "成功调用写磁接口",
       {}},
      {Request("130530", R"("RequestTrack":"k4","RequestTimeOut":"531")"),
       "PB_AllReadTrack len=77 out=y1 out2=k5 out3=k6",
       R"(PB_AllReadTrack("k4", 531, -1, "", "", ""))",
       kText,
       "统一读取卡信息成功",
       {{"RespondTrackLen", "77", JsonValue::kInt},
        {"RespondTrackType", "y1"},
        {"RespondTrack2Data", "k5"},
        {"RespondTrack3Data", "k6"}}},
      {Request("130540"),
       "PB_GetBoxInfo_Real out=m4 out2=l7 out3=c2",
       R"(PB_GetBoxInfo_Real("", "", ""))",
       kText,
       "查询设备尾箱信息（实际数据）成功",
       {{"RespondAmount", "m4"}, {"RespondBoxList", "l7"}, {"RespondDenominationList", "c2"}}},
      {Request("130550", R"("RequestField":"f1")"),
       "",
       R"(PB_GetFSNFields("f1"))",
       kText,
       "获取重命名冠字号字段成功",
       {}},
      {Request("140010", R"("RequestnSerial":"n1","RequestnAmount":"n2","RequestnCurrency":"n3",
                            "RequestTimeout":"1401","RequestszCashTypeList":"n4")"),
       "",
       R"(CD_Withdraw("n1", "n2", "n3", 1401, "n4"))",
       kInt,
       "取款模块调用成功",
       {}},
      {Request("150010",
               R"("RequestTimeout":"1501","RequestnDepositType":"1502","RequestszForceDepositList":"v1",
                            "RequestnCashType":"1503","RequestnOnlyOpenShutter":"1504")"),
       "",
       R"(CI_CashInStart(1501, 1502, "v1", 1503, 1504))",
       kInt,
       "成功调用存款业务(页面点击存款按钮)接口",
       {}},
      {Request("150020", R"("RequestTimeout":"1521","RequestnCashType":"1522")"),
       "CI_CashIn out=m5 out2=v2 out3=v3",
       R"(CI_CashIn(1521, 1522, "", "", ""))",
       kInt,
       "成功调用确认验钞(客户完成放钞，页面确认按钮)",
       {{"RespondnAmount", "m5"}, {"RespondszNoteList", "v2"}, {"RespondszSingleNotesList", "v3"}}},
      {Request("150030", R"("RequestnCashType":"1531","RequestnResult":"1532","RequestnSerial":"n5")"),
       "",
       R"(CI_CashInEnd(1531, 1532, "n5"))",
       kInt,
       "成功调用结束存款(存入钞箱或者退钞)业务接口",
       {}},
      {Request("150040", R"("RequestDoorType":"1541")"),
       "",
       R"(CI_OpenShutter("1541"))",
       kInt,
       "成功调用打开或关闭钞门接口",
       {}},
      {Request("150050"),
       "CI_GetEscrowStatus out=e1",
       R"(CI_GetEscrowStatus(""))",
       kText,
       "调用是否支持暂存成功",
       {{"RespondEscrowStatus", "e1"}}},
  };
  // The script must be in place before the request, since the fake consults it during the call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Script(c.script);
    JsonValue a = Call(c.request);
    EXPECT_EQ(LastCall(), c.call);
    // Code 0 is expected in every row, so a wrongly built script line that made the fake fail
    // would show here before the member checks.
    ExpectCode(a, c.integerCode, 0);
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    ExpectMembers(a, c.answer);
  }
}

// Integer arguments accept a JSON number or text. Text is read past leading blanks and a sign up
// to the first character that is no digit, so " -2abc" gives -2, while "abc" and a missing member
// give 0. Text arguments take a number or object as its JSON text, and a missing member arrives as
// the word null. RequestDoorType is a text argument, so " 2x" passes unchanged.
TEST_F(SmartCounterTest, MemberConversions) {
  const struct {
    std::string request;
    const char* call;
  } cases[] = {
      {Request("130040", R"("RequestnCashType":2)"), R"(PB_GetBoxList(2, ""))"},
      {Request("130040", R"("RequestnCashType":"2")"), R"(PB_GetBoxList(2, ""))"},
      {Request("130040", R"("RequestnCashType":" -2abc")"), R"(PB_GetBoxList(-2, ""))"},
      {Request("130040", R"("RequestnCashType":"abc")"), R"(PB_GetBoxList(0, ""))"},
      {Request("130040"), R"(PB_GetBoxList(0, ""))"},
      {Request("130050", R"("RequestnAmounts":7,"RequestszBoxList":{"b":1})"),
       R"(PB_AddCash(0, "7", "{\"b\":1}"))"},
      {Request("130050"), R"(PB_AddCash(0, "null", "null"))"},
      // The cash methods take their time-out from RequestTimeout only.
      {Request("140010", R"("RequestTimeOut":"30")"), R"(CD_Withdraw("null", "null", "null", 0, "null"))"},
      {Request("150010", R"("RequestTimeOut":"30")"), R"(CI_CashInStart(0, 0, "null", 0, 0))"},
      {Request("150010", R"("RequestTimeout":30)"), R"(CI_CashInStart(30, 0, "null", 0, 0))"},
      {Request("150040", R"("RequestDoorType":" 2x")"), R"(CI_OpenShutter(" 2x"))"},
  };
  // The answers are ignored here; the recorded call alone shows how the members were converted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Call(c.request);
    EXPECT_EQ(LastCall(), c.call);
  }
}

// A non-zero result counts as a failure whether negative or positive, as the rows with 12 and 1
// show. The message comes from the retCode.ini lines written by the fixture, and a code without a
// line gives an empty message. The fake fills its output areas in several rows, to prove that
// filled areas are still held back after a failure.
TEST_F(SmartCounterTest, VendorFailuresAnswerTheCodeWithoutRespondMembers) {
  const struct {
    std::string number;
    const char* script;
    int code;
    const char* message;
    // Members that must be missing from the answer altogether, not merely empty.
    std::vector<const char*> absent;
  } cases[] = {
      {"130010", "PB_Open result=-5", -5, "超时", {}},
      {"130030",
       "PB_GetBoxInfo result=-3 out=a out2=b out3=c",
       -3,
       "卡错误",
       {"RespondnAmounts", "RespondszBoxList", "RespondszDenominationList"}},
      {"130360", "PB_CancelInsert result=-5", -5, "超时", {}},
      {"130450",
       "PB_AllGetSertificateBoxInfo result=-3 out=[1] out2=[2] out6=[6]",
       -3,
       "卡错误",
       {"RespondBoxInfo1", "RespondBoxInfo2", "RespondBoxInfo3", "RespondBoxInfo4", "RespondBoxInfo5",
        "RespondBoxInfo6"}},
      {"130530",
       "PB_AllReadTrack result=-5 len=9 out=a out2=b",
       -5,
       "超时",
       {"RespondTrackLen", "RespondTrackType", "RespondTrack2Data", "RespondTrack3Data"}},
      {"140010", "CD_Withdraw result=12", 12, "", {}},  // no line for 12
      {"150010", "CI_CashInStart result=-3", -3, "卡错误", {}},
      {"150020",
       "CI_CashIn result=-5 out=a out2=b out3=c",
       -5,
       "超时",
       {"RespondnAmount", "RespondszNoteList", "RespondszSingleNotesList"}},
      {"150050", "CI_GetEscrowStatus result=1 out=e", 1, "", {"RespondEscrowStatus"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    Script(c.script);
    JsonValue a = Call(Request(c.number));
    // Failure codes are numbers in every row, including methods such as 130030 and 130530 that
    // answer their success code as text.
    ExpectCode(a, kInt, c.code);
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    // isSharedNull tells a missing member from one present with a JSON null, which a type check
    // alone could not do.
    for (const char* m : c.absent) EXPECT_TRUE(a.get(m).isSharedNull()) << m;
  }
}

// When the library loads but lacks the wanted function, the handler answers -97 with a fixed
// message instead of a retCode.ini text. The code is a string for every method here except 150010.
TEST_F(SmartCounterTest, MissingFunctionsAnswerMinus97) {
  // The probe fake takes the counter library's file name, replacing the one installed by the
  // constructor. This is done before the first request so that no call meets the full fake.
  Install("YHUA", "fake_probe", kLib);
  // A method added to the table of successful calls belongs in this list too, otherwise its
  // missing-function path goes untested.
  const char* numbers[] = {"130010", "130020", "130030", "130040", "130050", "130060", "130070", "130130",
                           "130140", "130150", "130160", "130360", "130390", "130400", "130410", "130420",
                           "130430", "130440", "130450", "130460", "130520", "130530", "130540", "130550",
                           "140010", "150010", "150020", "150030", "150040", "150050"};
  for (const char* number : numbers) {
    SCOPED_TRACE(number);
    // The extra member is one that many of these methods do not read. Its survival shows that the
    // answer is built on the request and that this path strips nothing from it.
    JsonValue a = Call(Request(number, R"("RequestszDevicesList":"keep")"));
    // Only the deposit start answers the code as a number.
    ExpectCode(a, std::string(number) == "150010", -97);
    EXPECT_EQ(a.get("ReturnMessage").toString(), "将指针指向函数首地址失败");
    EXPECT_EQ(a.get("RequestszDevicesList").toString(), "keep");
    // Unlike a vendor failure, this path does not add the certificate-box member, not even as
    // null, for 130150.
    EXPECT_TRUE(a.get("RespondszSertificateBoxInfo").isSharedNull());
  }
  // Handlers with a closing line write it on this path too.
  const std::string logs = Logs();
  for (const char* line :
       {"结束调用取款业务接口", "结束调用开始存款(页面点击存款按钮)接口", "结束调用获取凭证箱信息列表接口"})
    EXPECT_NE(logs.find(AnsiText(line)), std::string::npos) << line;
  // The unified methods have no closing line, so after all thirty requests the log must hold none
  // that begins this way.
  EXPECT_EQ(logs.find(AnsiText("结束调用统一")), std::string::npos);
}

// Members parsed from JSON follow other rules than plain string members: they are answered in
// every vendor outcome, become null when the text does not parse, and yield to a member of the
// same name in the request. A string member overwrites the request's one instead.
TEST_F(SmartCounterTest, JsonMembersAreAddedAndNeverReplaceTheRequestsOwn) {
  // Vendor failure: the certificate-box list is still answered, parsed.
  Script(R"(PB_GetSertificateBoxInfo result=-5 out="{\"n\":3}")");
  JsonValue failed = Call(Request("130150"));
  ExpectCode(failed, kInt, -5);
  ExpectMembers(failed, {{"RespondszSertificateBoxInfo", R"({"n":3})", JsonValue::kObject}});

  // Text that is no JSON, or nothing at all, gives null in every outcome.
  for (const char* script :
       {"PB_GetSertificateBoxInfo out=\"{oops\"", "PB_GetSertificateBoxInfo result=-3"}) {
    // The first script returns text that does not parse along with a successful result; the second
    // returns a failure and leaves the area empty.
    SCOPED_TRACE(script);
    Script(script);
    JsonValue a = Call(Request("130150"));
    // The member must be present and hold a JSON null. Checking the type alone would also pass if
    // the member were missing.
    EXPECT_FALSE(a.get("RespondszSertificateBoxInfo").isSharedNull());
    EXPECT_EQ(a.get("RespondszSertificateBoxInfo").type(), JsonValue::kEmpty);
  }

  // A member the request already holds keeps its value.
  Script(R"(PB_GetSertificateBoxInfo out="{\"n\":4}")");
  JsonValue kept = Call(Request("130150", R"("RespondszSertificateBoxInfo":"mine")"));
  ExpectCode(kept, kInt, 0);
  // The expected type is the default string, so this also shows that the request's value was not
  // parsed or replaced by the object {"n":4}.
  ExpectMembers(kept, {{"RespondszSertificateBoxInfo", "mine"}});

  // Each of the six lists is parsed on its own; only an object or an array is JSON here.
  Script(R"(PB_AllGetSertificateBoxInfo out={} out2="[1," out3="\"s\"" out5=[7])");
  // The second text is cut off and the third is a valid JSON string but neither object nor array,
  // so both become null. The fourth and sixth areas are not scripted, and their empty text becomes
  // null as well, without affecting the neighbouring lists.
  ExpectMembers(Call(Request("130450")), {{"RespondBoxInfo1", "{}", JsonValue::kObject},
                                          {"RespondBoxInfo2", "null", JsonValue::kEmpty},
                                          {"RespondBoxInfo3", "null", JsonValue::kEmpty},
                                          {"RespondBoxInfo4", "null", JsonValue::kEmpty},
                                          {"RespondBoxInfo5", "[7]", JsonValue::kArray},
                                          {"RespondBoxInfo6", "null", JsonValue::kEmpty}});

  // A string member replaces what the request held.
  Script("PB_GetBoxList out=fresh");
  ExpectMembers(Call(Request("130040", R"("RespondszBoxList":"stale")")), {{"RespondszBoxList", "fresh"}});
}

// The length starts at -1 before the call. If the library leaves it alone, the -1 reaches the
// page; a written 0 is passed on as 0 and not mistaken for an unset value.
TEST_F(SmartCounterTest, LengthWordIsAnsweredAsANumber) {
  Script("PB_AllReadTrack out=t");
  ExpectMembers(Call(Request("130530")), {{"RespondTrackLen", "-1", JsonValue::kInt}});
  Script("PB_AllReadTrack len=0");
  ExpectMembers(Call(Request("130530")), {{"RespondTrackLen", "0", JsonValue::kInt}});
}

// The fake fills every area up to its stated size; the answer shows the whole
// text, and the sanitizer would see a smaller area overrun.
TEST_F(SmartCounterTest, OutputAreasHaveTheirStatedSizes) {
  // Sizes count bytes including the terminating zero. They state what the library may write, so
  // lowering one in the handler without the library's agreement would let the call write past the
  // area.
  const struct {
    const char* number;
    std::vector<std::pair<const char*, size_t>> areas;
  } cases[] = {
      {"130030", {{"RespondnAmounts", 128}, {"RespondszBoxList", 128}, {"RespondszDenominationList", 128}}},
      {"130040", {{"RespondszBoxList", 128}}},
      {"130060", {{"RespondnAmounts", 128}, {"RespondszBoxList", 128}}},
      {"130070", {{"RespondszDevicesStatus", 512}}},
      {"130390", {{"RespondBoxList1", 1024}, {"RespondBoxList2", 1024}}},
      {"130410", {{"RespondAmount", 512}, {"RespondBoxList1", 1024}, {"RespondBoxList2", 1024}}},
      {"130460", {{"RespondszSertificateStatus", 128}}},
      {"130530", {{"RespondTrackType", 64}, {"RespondTrack2Data", 513}, {"RespondTrack3Data", 513}}},
      {"130540", {{"RespondAmount", 65}, {"RespondBoxList", 1025}, {"RespondDenominationList", 1025}}},
      {"150020", {{"RespondnAmount", 128}, {"RespondszNoteList", 128}, {"RespondszSingleNotesList", 128}}},
      {"150050", {{"RespondEscrowStatus", 10}}},
  };
  // One script serves the whole test, with a line per function. The certificate-box functions use
  // fill_json because a run of x would not parse and the answer would hold null, hiding the size.
  Script(
      "# every function\n"
      "PB_GetBoxInfo fill=x\nPB_GetBoxList fill=x\nPB_CleanCash fill=x\nPB_GetDeviceStatus fill=x\n"
      "PB_AllGetBoxList fill=x\nPB_AllCheckCash fill=x\nPB_GetSertificateStatus fill=x\n"
      "PB_AllReadTrack fill=x\nPB_GetBoxInfo_Real fill=x\nCI_CashIn fill=x\nCI_GetEscrowStatus fill=x\n"
      "PB_GetSertificateBoxInfo fill_json=1\nPB_AllGetSertificateBoxInfo fill_json=1\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    JsonValue a = Call(Request(c.number));
    // A full area holds one character less than its size, leaving room for the terminator: 128
    // gives 127 times x, and the escrow status of 10 gives 9.
    for (const auto& [member, size] : c.areas)
      EXPECT_EQ(a.get(member).toString(), std::string(size - 1, 'x'));
  }
  // The JSON areas: an array text filling the area.
  EXPECT_EQ(Call(Request("130150")).get("RespondszSertificateBoxInfo").toString().size(), 10240u - 1);
  // The first and last of the six lists stand for the row; each must come back as 4095 characters,
  // one less than its area.
  JsonValue all = Call(Request("130450"));
  for (const char* m : {"RespondBoxInfo1", "RespondBoxInfo6"})
    EXPECT_EQ(all.get(m).toString().size(), 4096u - 1);
}

// A whole trace line as the log holds it: our texts in the ANSI code page.
std::string Line(const std::string& utf8, const std::string& rawTail = "") {
  // The prefix and the line end are part of the match, so a line with extra text before or after
  // it does not count.
  return "TRACE: " + AnsiText(utf8) + rawTail + "\r\n";
}

// Positions of the lines in the log, in the order given; npos where one is missing.
std::vector<size_t> Positions(const std::string& logs, const std::vector<std::string>& lines) {
  std::vector<size_t> at;
  size_t from = 0;
  for (const std::string& line : lines) {
    size_t p = logs.find(line, from);
    at.push_back(p);
    // After a missing line the search position stays where it was, so the lines that follow are
    // still looked for and a failure points at the one that is absent.
    if (p != std::string::npos) from = p + line.size();
  }
  return at;
}

// Methods fall into three logging styles, each shown with one method. A result list such as 0,-5
// gives the first call 0 and the second -5, which lets one script cover both outcomes.
TEST_F(SmartCounterTest, TraceLinesFollowEachMethodsStyle) {
  // Enclosed: opening and closing line on success and on failure.
  Script("CI_CashInEnd result=0,-5");
  Call(Request("150030"));
  Call(Request("150030"));
  std::string logs = Logs();
  const std::string open = Line("开始调用结束存款(存入钞箱或者退钞)业务接口");
  const std::string close = Line("结束调用结束存款(存入钞箱或者退钞)业务接口");
  // Four positions in order prove two complete pairs, the second of them from the call that failed
  // with -5.
  for (size_t p : Positions(logs, {open, close, open, close})) EXPECT_NE(p, std::string::npos);

  // Opening and success line: the second only on success, and no closing line.
  Script("PB_AllCleanCash result=-5,0");
  Call(Request("130420"));
  logs = Logs();
  EXPECT_NE(logs.find(Line("开始调用统一清机接口")), std::string::npos);
  // This must be checked before the second call, whose success writes the very line that has to be
  // absent here.
  EXPECT_EQ(logs.find(Line("统一清机成功")), std::string::npos);
  Call(Request("130420"));
  // The log is read again after each request, since the string holds just what had been written
  // when it was taken.
  logs = Logs();
  EXPECT_NE(logs.find(Line("统一清机成功")), std::string::npos);
  EXPECT_EQ(logs.find(Line("结束调用统一清机接口")), std::string::npos);

  // Opening line only.
  Call(Request("130550"));
  logs = Logs();
  EXPECT_NE(logs.find(Line("开始调用获取重命名冠字号字段接口")), std::string::npos);
  // The same text is the answer's ReturnMessage on success, but this method does not trace it.
  EXPECT_EQ(logs.find(Line("获取重命名冠字号字段成功")), std::string::npos);
}

// A few methods trace argument and result values as well. The requests run in a fixed order, and
// the expected lines below follow that order, so moving a call means moving its lines.
TEST_F(SmartCounterTest, ExtraTraceLinesOfSingleMethods) {
  Script(
      "PB_GetBoxInfo result=0,-5 out=a7 out2=b7 out3=c7\n"
      "PB_GetSertificateBoxInfo out=\"{\\\"q\\\":1}\"\n"
      "CI_CashInStart result=-3\n");
  Call(Request("130030"));
  // The second query gets -5 from the script and must take the failure lines instead of the
  // success ones.
  Call(Request("130030"));
  Call(Request("130130", R"("RequestiType":"6","RequestszShieldUnitsInfo":"sh")"));
  // The text "5x" is converted before it is traced, so the log shows 5, the value the library
  // receives.
  Call(Request("130140", R"("RequestiType":"5x")"));
  Call(Request("130150"));
  Call(Request("150010"));
  const std::string logs = Logs();
  // The order matters here, because Positions looks for each line after the one before it. The two
  // box queries share their input line and closing line, and those are told apart by position
  // alone.
  const std::vector<std::string> lines = {
      Line("开始调用查询设备尾箱信息接口"),
      Line("input params：nAmounts = ,szBoxList = ,szDenominationList = "),
      Line("ReturnCode = [0] success, nAmounts = [a7], szBoxList = [b7], szDenominationList = [c7]"),
      Line("2ReturnCode = [0] success, nAmounts = [a7], szBoxList = [b7], szDenominationList = [c7]"),
      Line("结束调用查询设备尾箱信息接口"),
      Line("input params：nAmounts = ,szBoxList = ,szDenominationList = "),
      Line("call fail：iResult = -5\n,errmsg：[", "\xB3\xAC\xCA\xB1]"),  // the GBK retCode.ini text
      Line("结束调用查询设备尾箱信息接口"),
      Line("before call，RequestiType = [6], RequestszShieldUnitsInfo = [sh]"),
      Line("before call，RequestiType = [5]"),
      Line("after call，szSertificateBoxInfo = [{\"q\":1}]"),
      Line("结束调用获取凭证箱信息列表接口"),
      Line("ReturnCode = [-3]"),
      Line("结束调用开始存款(页面点击存款按钮)接口"),
  };
  const std::vector<size_t> at = Positions(logs, lines);
  // The index is printed because the lines themselves are in the ANSI code page and may not be
  // readable in the test output.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_NE(at[i], std::string::npos) << i;
  // A failed box query writes no success lines.
  EXPECT_EQ(logs.find("] success, ", at[5]), std::string::npos);
}

}  // namespace
