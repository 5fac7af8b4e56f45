// Smart-counter device methods (dispenser, card readers, IC, passbook,
// printing, camera, signature, lights, barcode), run in-process through the
// request router against the fake smart-counter library installed in a
// temporary program folder.
#include "perisvc/handlers/smart_counter_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "perisvc/core/text_codec.h"
#include "perisvc/tests/family_fixture.h"
#include "platform/shared_library.h"

namespace fs = std::filesystem;
namespace kit = testing_support;

namespace {

// Most tests here are tables: each row loads a script into the fake library, sends one JSON
// request, then compares the call text the library recorded and the members of the answer. The
// script has to be in place before the call, and the recorded call or log is read straight after
// it. Answers are the request object with members added, so the page's own members can be checked
// too. The last tests bypass the router and call two handlers directly with an allocator that can
// refuse memory, a path the scripts do not reach.
constexpr const char* kLib = "SCD_COMM_YHUA.dll";
// Port, ExtPort, BaudRate and TimeOut of the SCD element, as the IC calls start.
#define HEAD "7, \"ext\", 115200, 45"

// A member as the page sees it: strings quoted, numbers bare, "-" when absent.
std::string Shown(const JsonValue& v) {
  // Absent and empty must stay apart: a missing member gives -, an empty text gives a pair of
  // quotes.
  if (v.isSharedNull()) return "-";
  // The quotes show the JSON type. The text "0" comes out as three characters and the number 0 as
  // one, so a handler that switches between them fails the comparison.
  return v.isString() ? "\"" + v.toString() + "\"" : v.toString();
}

// The settings, the library and the return-code texts are put in place by the constructor.
// GoogleTest builds a new object for each test, so a test may install another library over this
// one without touching its neighbours.
class SmartCounterDevicesTest : public perisvc_testing::FamilyTest {
 protected:
  SmartCounterDevicesTest() {
    library_ = kLib;
    // These four values must agree with HEAD. Port, BaudRate and TimeOut are written as text here
    // but are expected as bare numbers in the IC calls, while ExtPort stays a quoted text.
    WriteDeviceIni({{"SCD", {{"Port", "7"}, {"ExtPort", "ext"}, {"BaudRate", "115200"}, {"TimeOut", "45"}}}});
    Install("YHUA", "fake_smart_counter", kLib);
    // GBK texts: -5 = 超时, -3 = 卡错误
    WriteRetCodes("-5=\xB3\xAC\xCA\xB1\r\n-3=\xBF\xA8\xB4\xED\xCE\xF3\r\n");
  }
};

using perisvc_testing::Members;

// The numbers run from 11 to 49 without a repeat, and the texts within a request differ as well.
// Two swapped arguments, or a value taken from the wrong member, therefore change the recorded
// call.
TEST_F(SmartCounterDevicesTest, EveryMethodPassesItsArgumentsAndAnswers) {
  const struct {
    const char* request;
    // A function name followed by what it hands back: out, out2 and so on for the texts, len for
    // the length word, result for the return value. With no result given these rows expect
    // success.
    const char* script;
    // The recorded call shows output areas as they were on entry, so the "" entries mean that the
    // handler passed them empty, and -1 is the length word before the library writes it. In the IC
    // calls 2048 equals the size of the first output area.
    const char* call;
    Members answer;  // member and its shown value
    // Kept in the form Shown gives: 0 without quotes is a number, with quotes a text. Which of the
    // two a method answers on success differs by group.
    const char* code;
    const char* message;
  } cases[] = {
      // Certificate and card dispenser: the number 0 on success.
      {R"({"InvokeMethod":"SCD130080","RequestnType":"11","RequestiNumber":"12","RequestCmdType":"13",
           "RequestFrontFilePath":"f1","RequestBackFilePath":"b1"})",
       "DS_InqSertificate out=i1",
       R"(DS_InqSertificate(11, 12, 13, "f1", "b1", ""))",
       {{"RespondszSertificateInfo", R"("i1")"}},
       "0",
       "成功调用查询凭证信息态接口"},
      {R"({"InvokeMethod":"SCD130090","RequestnType":"14","RequestiNumber":"15"})",
       "",
       "DS_EjectSertificate(14, 15)",
       {},
       "0",
       "成功调用发凭证接口"},
      {R"({"InvokeMethod":"SCD130100","RequestnType":"16","RequestiNumber":"17"})",
       "",
       "DS_CaptureSertificate(16, 17)",
       {},
       "0",
       "成功调用回收凭证接口"},
      {R"({"InvokeMethod":"SCD130110","RequestnType":"18","RequestiNumber":"19","RequestszPrintData":"p1"})",
       "",
       R"(DS_PrintSertificate(18, 19, "p1"))",
       {},
       "0",
       "成功调用打印凭证（存单）接口"},
      {R"({"InvokeMethod":"SCD130120","RequestnType":"20"})",
       "",
       "DS_WaitInsertSertificate(20)",
       {},
       "0",
       "成功调用等待插入凭证接口"},
      {R"({"InvokeMethod":"SCD130170","RequestnNumber":"21"})",
       "DS_SendCardToIDC out=c1",
       R"(DS_SendCardToIDC(21, ""))",
       {{"RespondcType", R"("c1")"}},
       "0",
       "成功调用把卡送到读卡器（发卡）接口"},
      {R"({"InvokeMethod":"SCD130180"})",
       "DS_GetAID out=a1",
       R"(DS_GetAID(""))",
       {{"RespondcAIDData", R"("a1")"}},
       "0",
       "成功调用获取IC卡AID接口"},
      {R"({"InvokeMethod":"SCD130190","RequestcAID":"a2"})",
       "",
       R"(DS_SelectAPP("a2"))",
       {},
       "0",
       "成功调用选择IC卡应用接口"},
      {R"({"InvokeMethod":"SCD130200","Requestctag":"t1"})",
       "DS_GetValue out=v1",
       R"(DS_GetValue("t1", ""))",
       {{"RespondctagData", R"("v1")"}},
       "0",
       "成功调用获取IC卡标签值接口"},
      {R"({"InvokeMethod":"SCD130210","RequestcpackFile55":"s1"})",
       "",
       R"(DS_WriteScript("s1"))",
       {},
       "0",
       "成功调用写IC卡脚本接口"},
      // IC card: the element's settings first, the text "0" on success.
      {R"({"InvokeMethod":"SCD130220","RequestIcType":"22","RequestAIDlist":"l1","RequestTaglist":"g1"})",
       "IC_iGetInfo out=u1",
       "IC_iGetInfo(" HEAD R"(, 22, "l1", "g1", 2048, ""))",
       {{"RespondUserInfo", R"("u1")"}},
       R"("0")",
       "读IC卡信息成功"},
      {R"({"InvokeMethod":"SCD130230","RequestIcType":"23","RequestAIDlist":"l2","RequestTxData":"x1"})",
       "IC_iGenARQC out=q1 out2=q2",
       "IC_iGenARQC(" HEAD R"(, 23, "l2", "x1", 2048, "", ""))",
       {{"RespondARQC", R"("q1")"}, {"RespondIcc_appdata", R"("q2")"}},
       R"("0")",
       "生成ARQC成功"},
      {R"({"InvokeMethod":"SCD130380","RequestIcType":"24","RequestAIDlist":"l3","RequestTaglist":"g2"})",
       "IC_iGetInfo_Ins out=u2",
       R"(IC_iGetInfo_Ins("24", "l3", "g2", ""))",
       {{"RespondUserInfo", R"("u2")"}},
       R"("0")",
       "插卡读取IC卡信息成功"},
      // Card readers and identity-card reader.
      {R"({"InvokeMethod":"SCD130250","RequestTrack":"k1","RequestTimeOut":"25"})",
       "CR_ReadTrack out=d1 len=3",
       R"(CR_ReadTrack("k1", 25, -1, ""))",
       {{"RespondTrackLen", "3"}, {"RespondTrackData", R"("d1")"}},
       R"("0")",
       "读取卡信息成功"},
      {R"({"InvokeMethod":"SCD130260","RequestTimeOut":"26"})", "", "CR_Eject(26)", {}, R"("0")", "退卡成功"},
      {R"({"InvokeMethod":"SCD130270"})", "", "CR_Capture()", {}, R"("0")", "吞卡成功"},
      {R"({"InvokeMethod":"SCD130350","RequestTrackMap":"m1","RequestTimeOut":"27"})",
       "CR_ReadCard out=r2 out2=r3",
       R"(CR_ReadCard("m1", 27, "", ""))",
       {{"RespondTrack2", R"("r2")"}, {"RespondTrack3", R"("r3")"}},
       R"("0")",
       "调用插入式读磁卡成功"},
      {R"({"InvokeMethod":"SCD130280","RequestTrack":"k2","RequestTimeOut":"28"})",
       "ID_ReadTrack out=d2 out2=h1 out3=f3 out4=b3 out5=o1 len=4",
       R"(ID_ReadTrack("k2", 28, -1, "", "", "", "", ""))",
       {{"RespondTrackLen", "4"},
        {"RespondTrackData", R"("d2")"},
        {"RespondHeadData", R"("h1")"},
        {"RespondFrontData", R"("f3")"},
        {"RespondBackData", R"("b3")"},
        {"RespondBothData", R"("o1")"}},
       R"("0")",
       "读取证件信息成功"},
      {R"({"InvokeMethod":"SCD130290","RequestTimeOut":"29"})", "", "ID_Eject(29)", {}, R"("0")", "退证成功"},
      // Passbook unit: the number 0 on success.
      {R"({"InvokeMethod":"SCD130470","RequestTimeOut":"30","RequestCmdType":"31","RequestFrontFilePath":"f2",
           "RequestBackFilePath":"b2","RequestFileType":"y1"})",
       "CZ_ScanData out=s2 out2=s3 out3=s4",
       R"(CZ_ScanData(30, 31, "f2", "b2", "y1", "", "", ""))",
       {{"RespondScanData", R"("s2")"}, {"RespondTrack2data", R"("s3")"}, {"RespondTrack3data", R"("s4")"}},
       "0",
       "成功调用扫描接口"},
      {R"({"InvokeMethod":"SCD130480","RequestTimeOut":"32","RequestDirection":"33","RequestFilePath":"p2"})",
       "",
       R"(CZ_PrintRawDataStamp(32, 33, "p2"))",
       {},
       "0",
       "成功调用存折打印接口"},
      {R"({"InvokeMethod":"SCD130490","RequestTimeOut":"34","RequestControlMedia":"c2"})",
       "",
       R"(CZ_ControlMedia(34, "c2"))",
       {},
       "0",
       "成功调用介质控制接口"},
      {R"({"InvokeMethod":"SCD130500","RequestNumber":"35"})",
       "",
       "CZ_SendPassbook(35)",
       {},
       "0",
       "成功调用发放存折接口"},
      {R"({"InvokeMethod":"SCD130510","RequestNumber":"36"})",
       "",
       "CZ_Capture(36)",
       {},
       "0",
       "成功调用介质回收接口"},
      // Printing, camera, signature, lights, barcode: the text "0".
      {R"({"InvokeMethod":"SCD130300","RequestDirection":"37","RequestFilePath":"p3"})",
       "",
       R"(LP_PrintRawDataStamp(37, "p3"))",
       {},
       R"("0")",
       "打印文档成功"},
      {R"({"InvokeMethod":"SCD130310","RequestCameraNum":"n1","RequestAction":"a3","RequesthWnd":"38",
           "RequestX":"39","RequestY":"40","Requestwidth":"41","Requestheight":"42","RequestTxtData":"t2"})",
       "",
       R"(FC_DisplayEx("n1", "a3", 38, 39, 40, 41, 42, "t2"))",
       {},
       R"("0")",
       "双目摄像头预览成功"},
      {R"({"InvokeMethod":"SCD130320","RequestCameraNum":"n2","RequestPicTxtInfo":"i2","RequestPicFilePath":"p4"})",
       "",
       R"(FC_TakePictureEx("n2", "i2", "p4"))",
       {},
       R"("0")",
       "双目摄像头拍照成功"},
      {R"({"InvokeMethod":"SCD130330","RequestCameraNum":"n4","RequestAction":"a4","RequesthWnd":"43",
           "RequestX":"44","RequestY":"45","Requestwidth":"46","Requestheight":"47","RequestTxtData":"t3"})",
       "",
       R"(ES_DisplayEx("n4", "a4", 43, 44, 45, 46, 47, "t3"))",
       {},
       R"("0")",
       "电子签名窗口预览成功"},
      {R"({"InvokeMethod":"SCD130340","RequestCameraNum":"n3","RequestPicFile":"p5","RequestTrackFile":"p6"})",
       "ES_GetSignature out=g3",
       R"(ES_GetSignature("n3", "p5", "p6", ""))",
       {{"RespondTrackData", R"("g3")"}},
       R"("0")",
       "获取电子签名成功"},
      {R"({"InvokeMethod":"SCD130370","RequestTimeOut":"48","RequestLight":"l4","RequestFlashRate":"r4"})",
       "",
       R"(SI_SetLight(48, "l4", "r4"))",
       {},
       R"("0")",
       "调用SIU灯控制成功"},
      {R"({"InvokeMethod":"SCD130240","RequestTimeOut":"49"})",
       "BR_ReadBarcodeData out=z1 len=2",
       R"(BR_ReadBarcodeData(49, -1, ""))",
       {{"RespondBarcodeDataLen", "2"}, {"RespondBarcodeData", R"("z1")"}},
       R"("0")",
       "读取二维码/条码信息成功"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // Rows without a script still pass an empty text, so that no row counts on what the row before
    // it set.
    Script(c.script);
    JsonValue a = Call(c.request);
    // The whole call is compared as one text, so a missing, extra or reordered argument fails
    // along with a wrong value.
    EXPECT_EQ(LastCall(), c.call);
    // Compared through Shown, not toString, because toString would make the number 0 and the text
    // "0" look alike.
    EXPECT_EQ(Shown(a.get("ReturnCode")), c.code);
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    for (const auto& [member, value] : c.answer) EXPECT_EQ(Shown(a.get(member)), value) << member;
  }
}

// Covers how a member becomes a C argument. For a number the leading integer counts: " -2abc"
// gives -2, while "abc" and a missing member give 0. For a text, a missing member is passed as the
// four letters null and an object as its compact JSON.
TEST_F(SmartCounterDevicesTest, MemberConversions) {
  const struct {
    const char* request;
    const char* call;
  } cases[] = {
      {R"({"InvokeMethod":"SCD130120","RequestnType":2})", "DS_WaitInsertSertificate(2)"},
      {R"({"InvokeMethod":"SCD130120","RequestnType":"2"})", "DS_WaitInsertSertificate(2)"},
      {R"({"InvokeMethod":"SCD130120","RequestnType":" -2abc"})", "DS_WaitInsertSertificate(-2)"},
      {R"({"InvokeMethod":"SCD130120","RequestnType":"abc"})", "DS_WaitInsertSertificate(0)"},
      {R"({"InvokeMethod":"SCD130120"})", "DS_WaitInsertSertificate(0)"},
      {R"({"InvokeMethod":"SCD130190"})", R"(DS_SelectAPP("null"))"},
      {R"({"InvokeMethod":"SCD130190","RequestcAID":{"a":1}})", R"(DS_SelectAPP("{\"a\":1}"))"},
      // The window handle as a digit string or a number passes the same value.
      {R"({"InvokeMethod":"SCD130310","RequesthWnd":"123456"})",
       R"(FC_DisplayEx("null", "null", 123456, 0, 0, 0, 0, "null"))"},
      {R"({"InvokeMethod":"SCD130310","RequesthWnd":123456})",
       R"(FC_DisplayEx("null", "null", 123456, 0, 0, 0, 0, "null"))"},
      // 130380 passes the card type as text, 130220 its number.
      {R"({"InvokeMethod":"SCD130380","RequestIcType":"5x"})",
       R"(IC_iGetInfo_Ins("5x", "null", "null", ""))"},
      {R"({"InvokeMethod":"SCD130220","RequestIcType":"5x"})",
       "IC_iGetInfo(" HEAD R"(, 5, "null", "null", 2048, ""))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // The answer is dropped, since only the arguments matter here. No script is needed for that.
    Call(c.request);
    EXPECT_EQ(LastCall(), c.call);
  }
}

// Failure codes are numbers for every method listed, also for those that answer the text "0" on
// success: SCD130250 gives "0" when it works and a bare -5 when it fails.
TEST_F(SmartCounterDevicesTest, VendorFailuresCarryTheCodeAndNoRespondMembers) {
  const struct {
    const char* request;
    // The outputs are filled although the call fails. The absent members then prove that the
    // handler held the data back, not that the library had none.
    const char* script;
    int code;
    // Comes from the two lines the fixture writes in GBK; the answer is expected in UTF-8. Code 7
    // has no line there, which gives the empty text.
    const char* message;
    // Members that must be missing after the failure. The list is empty for methods that return
    // nothing beyond the code and message.
    std::vector<const char*> respond;
  } cases[] = {
      {R"({"InvokeMethod":"SCD130080"})",
       "DS_InqSertificate result=-5 out=x",
       -5,
       "超时",
       {"RespondszSertificateInfo"}},
      {R"({"InvokeMethod":"SCD130090"})", "DS_EjectSertificate result=-3", -3, "卡错误", {}},
      {R"({"InvokeMethod":"SCD130220"})", "IC_iGetInfo result=-5 out=x", -5, "超时", {"RespondUserInfo"}},
      {R"({"InvokeMethod":"SCD130230"})",
       "IC_iGenARQC result=-3 out=x out2=y",
       -3,
       "卡错误",
       {"RespondARQC", "RespondIcc_appdata"}},
      {R"({"InvokeMethod":"SCD130250"})",
       "CR_ReadTrack result=-5 out=x len=3",
       -5,
       "超时",
       {"RespondTrackLen", "RespondTrackData"}},
      {R"({"InvokeMethod":"SCD130280"})",
       "ID_ReadTrack result=-5 out=x out2=x out3=x out4=x out5=x len=3",
       -5,
       "超时",
       {"RespondTrackLen", "RespondTrackData", "RespondHeadData", "RespondFrontData", "RespondBackData",
        "RespondBothData"}},
      {R"({"InvokeMethod":"SCD130470"})",
       "CZ_ScanData result=-3 out=x out2=x out3=x",
       -3,
       "卡错误",
       {"RespondScanData", "RespondTrack2data", "RespondTrack3data"}},
      {R"({"InvokeMethod":"SCD130340"})",
       "ES_GetSignature result=-5 out=x",
       -5,
       "超时",
       {"RespondTrackData"}},
      {R"({"InvokeMethod":"SCD130240"})",
       "BR_ReadBarcodeData result=-5 out=x len=1",
       -5,
       "超时",
       {"RespondBarcodeDataLen", "RespondBarcodeData"}},
      // A positive result is a failure too; a code without a line has the empty text.
      {R"({"InvokeMethod":"SCD130300"})", "LP_PrintRawDataStamp result=7", 7, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Script(c.script);
    JsonValue a = Call(c.request);
    // std::to_string gives -5 without quotes, so a code sent as the text "-5" would not match.
    EXPECT_EQ(Shown(a.get("ReturnCode")), std::to_string(c.code));
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    for (const char* member : c.respond) EXPECT_TRUE(a.get(member).isSharedNull()) << member;
  }
}

// SCD130180 departs from the rule that outputs appear only on success: its list is added on
// failure too, and it yields to a member of that name the page has already sent.
TEST_F(SmartCounterDevicesTest, AidListIsAddedOnEveryResultWithoutReplacing) {
  Script("DS_GetAID result=-5 out=partial");
  JsonValue failed = Call(R"({"InvokeMethod":"SCD130180"})");
  EXPECT_EQ(Shown(failed.get("ReturnCode")), "-5");
  EXPECT_EQ(Shown(failed.get("RespondcAIDData")), R"("partial")");

  // With no output scripted the member is still added, as an empty text. Shown would give - if it
  // were left out.
  Script("DS_GetAID result=-5");
  EXPECT_EQ(Shown(Call(R"({"InvokeMethod":"SCD130180"})").get("RespondcAIDData")), R"("")");

  // An added member leaves the page's own value; set members replace it.
  Script("DS_GetAID out=lib\nDS_GetValue out=lib");
  // The page's value sits in the request itself. Since the answer grows out of that same object,
  // adding without replacing leaves "page" there although the library returned "lib".
  JsonValue kept = Call(R"({"InvokeMethod":"SCD130180","RespondcAIDData":"page"})");
  EXPECT_EQ(Shown(kept.get("ReturnCode")), "0");
  EXPECT_EQ(Shown(kept.get("RespondcAIDData")), R"("page")");
  // The contrast: SCD130200 sets its member, so "lib" overwrites "page". The script for this call
  // was loaded together with the one above.
  EXPECT_EQ(Shown(Call(R"({"InvokeMethod":"SCD130200","RespondctagData":"page"})").get("RespondctagData")),
            R"("lib")");
}

// The handlers start the length word at -1. A library that reports success without writing it
// therefore shows the page -1, not 0, which would read as a true empty length.
TEST_F(SmartCounterDevicesTest, LengthWordsTheLibraryLeavesAreMinusOne) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"InvokeMethod":"SCD130250"})", "RespondTrackLen"},
      {R"({"InvokeMethod":"SCD130280"})", "RespondTrackLen"},
      {R"({"InvokeMethod":"SCD130240"})", "RespondBarcodeDataLen"},
  };
  for (const auto& [request, member] : cases) {
    SCOPED_TRACE(request);
    // No script is loaded, so the fake library succeeds and leaves the length word alone.
    JsonValue a = Call(request);
    EXPECT_EQ(Shown(a.get("ReturnCode")), R"("0")");
    // Without quotes, so the length must be a JSON number.
    EXPECT_EQ(Shown(a.get(member)), "-1");
  }
}

// Each area must hold its size less one character plus the closing zero. A smaller buffer in a
// handler would be overrun or would cut the text, so these sizes are part of the agreement with
// the library.
TEST_F(SmartCounterDevicesTest, OutputAreasHoldTheirFullSize) {
  // The library fills each area to its last byte; every text arrives whole.
  const struct {
    const char* method;
    // Sizes are texts because Members pairs a name with a text; they are turned into numbers just
    // before the comparison.
    Members sizes;  // member and its area size
  } cases[] = {
      {"130080", {{"RespondszSertificateInfo", "1024"}}},
      {"130170", {{"RespondcType", "1024"}}},
      {"130180", {{"RespondcAIDData", "10240"}}},
      {"130200", {{"RespondctagData", "1024"}}},
      {"130220", {{"RespondUserInfo", "2048"}}},
      {"130230", {{"RespondARQC", "2048"}, {"RespondIcc_appdata", "40980"}}},
      {"130380", {{"RespondUserInfo", "2048"}}},
      {"130250", {{"RespondTrackData", "4098"}}},
      {"130350", {{"RespondTrack2", "256"}, {"RespondTrack3", "256"}}},
      {"130280",
       {{"RespondTrackData", "4098"},
        {"RespondHeadData", "102400"},
        {"RespondFrontData", "409600"},
        {"RespondBackData", "409600"},
        {"RespondBothData", "409600"}}},
      {"130470", {{"RespondScanData", "2048"}, {"RespondTrack2data", "256"}, {"RespondTrack3data", "256"}}},
      {"130340", {{"RespondTrackData", "204800"}}},
      {"130240", {{"RespondBarcodeData", "4098"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // One script serves all rows: it names the function behind every method in the table, and the
    // row's request picks the one that runs.
    Script(std::string("DS_InqSertificate fill=1\nDS_SendCardToIDC fill=1\nDS_GetAID fill=1\n") +
           "DS_GetValue fill=1\nIC_iGetInfo fill=1\nIC_iGenARQC fill=1\nIC_iGetInfo_Ins fill=1\n"
           "CR_ReadTrack fill=1\nCR_ReadCard fill=1\nID_ReadTrack fill=1\nCZ_ScanData fill=1\n"
           "ES_GetSignature fill=1\nBR_ReadBarcodeData fill=1\n");
    // The literal is wrapped in std::string because two plain character pointers cannot be joined
    // with +.
    JsonValue a = Call(std::string(R"({"InvokeMethod":"SCD)") + c.method + "\"}");
    // A method with several areas is checked area by area. For 130230 that means 2047 characters
    // in RespondARQC and 40979 in RespondIcc_appdata.
    for (const auto& [member, size] : c.sizes)
      EXPECT_EQ(a.get(member).toString(), std::string(std::stoul(size) - 1, 'f')) << member;
  }
}

TEST_F(SmartCounterDevicesTest, MissingFunctions) {
  // Another library is installed under the same file name. Loading it works and only the function
  // lookup fails, which is the case wanted here.
  Install("YHUA", "fake_probe", kLib);
  // The same methods as in the first table, so a new method needs an entry in both places.
  std::string methods[] = {"130080", "130090", "130100", "130110", "130120", "130170", "130180", "130190",
                           "130200", "130210", "130220", "130230", "130240", "130250", "130260", "130270",
                           "130280", "130290", "130300", "130310", "130320", "130330", "130340", "130350",
                           "130370", "130380", "130470", "130480", "130490", "130500", "130510"};
  for (const auto& method : methods) {
    SCOPED_TRACE(method);
    // The extra member has no meaning for most of these methods. It is there to show that the
    // request's own members come back unchanged.
    JsonValue a = Call(R"({"RequestTrack":"keep","InvokeMethod":"SCD)" + method + "\"}");
    // The code is the text "-97" for all of them, also for those that answer the number 0 on
    // success.
    EXPECT_EQ(Shown(a.get("ReturnCode")), R"("-97")");
    EXPECT_EQ(a.get("ReturnMessage").toString(), "将指针指向函数首地址失败");
    EXPECT_EQ(a.get("RequestTrack").toString(), "keep");
    // No member of the method, the always-added AID list included.
    EXPECT_TRUE(a.get("RespondcAIDData").isSharedNull());
    // The length word's starting value of -1 must not leak into the answer when no call was made.
    EXPECT_TRUE(a.get("RespondTrackLen").isSharedNull());
  }
}

// Three patterns of log lines are in use, and a method has to keep its own. For the identity
// reader the track text is logged in full but the four images only by length: hh, fff, bbbb and
// ooooo give 2, 3, 4 and 5.
TEST_F(SmartCounterDevicesTest, TraceLines) {
  const struct {
    const char* request;
    const char* script;
    std::vector<std::string> present;  // in this order
    // Searched for in the whole log of the call, not just after the last expected line.
    std::vector<std::string> absent;
  } cases[] = {
      // E style: opening and closing on every path, with the row's own lines between.
      {R"({"InvokeMethod":"SCD130080"})",
       "DS_InqSertificate result=-5 out=info9",
       {"开始调用查询凭证信息接口", "RespondszSertificateInfo = [info9]", "结束调用查询凭证信息接口"},
       {}},
      {R"({"InvokeMethod":"SCD130110","RequestszPrintData":"print7"})",
       "",
       {"开始调用打印凭证（存单）接口", "szPrintData = [print7]", "结束调用打印凭证（存单）接口"},
       {}},
      {R"({"InvokeMethod":"SCD130480"})",
       "CZ_PrintRawDataStamp result=-5",
       {"开始调用存折打印接口", "结束调用存折打印接口"},
       {}},
      // O style: the success line only on success, no closing line.
      {R"({"InvokeMethod":"SCD130260"})",
       "",
       {"开始调用接触式读卡器业务接口-退卡接口", "调用接触式读卡器业务接口-退卡 成功"},
       {"结束调用"}},
      {R"({"InvokeMethod":"SCD130240"})",
       "BR_ReadBarcodeData result=-5",
       {"开始调用读取二维码/条码信息接口"},
       {"调用读取二维码/条码信息接口成功", "结束调用"}},
      {R"({"InvokeMethod":"SCD130300"})", "", {"开始调用打印文档成功接口", "打印文档 成功"}, {"结束调用"}},
      // Opening line only, with the track line after the call on every result.
      {R"({"InvokeMethod":"SCD130250"})",
       "CR_ReadTrack result=-5 out=trk5",
       {"开始调用接触式读卡器业务接口-读取卡接口", "CR_ReadTrack out put params TrackData[trk5]"},
       {"结束调用"}},
      {R"({"InvokeMethod":"SCD130340"})",
       "ES_GetSignature out=sig4",
       {"开始调用电子签名接口-获取签名信息接口", "sign data sig4"},
       {"结束调用"}},
      {R"({"InvokeMethod":"SCD130340"})",
       "ES_GetSignature result=-5 out=sig4",
       {"开始调用电子签名接口-获取签名信息接口"},
       {"sign data"}},
      // The identity reader reports what it read, then its success.
      {R"({"InvokeMethod":"SCD130280"})",
       "ID_ReadTrack out=trk6 out2=hh out3=fff out4=bbbb out5=ooooo",
       {"开始调用二代身份证阅读器接口-读身份证接口", "ID_ReadTrack out puts TrackData[trk6]",
        "ID_ReadTrack out puts Head len[2]", "ID_ReadTrack out puts Front len[3]",
        "ID_ReadTrack out puts Back len[4]", "ID_ReadTrack out puts Both len[5]",
        "二代身份证阅读器接口-读身份证 成功", "读取证件信息成功"},
       {"结束调用"}},
      {R"({"InvokeMethod":"SCD130280"})",
       "ID_ReadTrack result=-5 out2=hh",
       {"ID_ReadTrack out puts TrackData[]", "ID_ReadTrack out puts Head len[2]",
        "ID_ReadTrack out puts Both len[0]"},
       {"读身份证 成功"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Script(c.script);
    // Takes away what earlier calls have logged, so that the text read below belongs to this call
    // alone.
    TakeLog();
    Call(c.request);
    const std::string log = TakeLog();
    // The search position carries over from line to line. An expected line that stands only before
    // its predecessor therefore counts as missing.
    size_t at = 0;
    for (const auto& line : c.present) {
      // The literals here are UTF-8 while the log is in the ANSI code page, so each is converted
      // before the search.
      size_t found = log.find(Utf8ToAnsi(line), at);
      EXPECT_NE(found, std::string::npos) << line;
      // After a miss the position stays where it was, and the lines that follow are still looked
      // for.
      if (found != std::string::npos) at = found + line.size();
    }
    for (const auto& line : c.absent) EXPECT_EQ(log.find(Utf8ToAnsi(line)), std::string::npos) << line;
  }

  // The IC calls write no line of their own between the dispatcher's.
  for (const char* request : {R"({"InvokeMethod":"SCD130220"})", R"({"InvokeMethod":"SCD130230"})"}) {
    SCOPED_TRACE(request);
    // Clears the last script of the table so that both IC calls run with the library's default
    // result.
    Script("");
    TakeLog();
    Call(request);
    const std::string log = TakeLog();
    // The slice starts at the dispatcher's message text, so a level tag written ahead of that text
    // on the same line stays outside it.
    const size_t from = log.find(Utf8ToAnsi("开始调用厂商库函数"));
    const size_t to = log.find("call function finished");
    // A fatal check, because substr throws when the start is npos and the test would end without a
    // useful message.
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // First and last hit are equal when the slice holds one tag at most. A line added by the
    // handler would bring a second tag and pull the two positions apart.
    EXPECT_EQ(log.substr(from, to - from).find("TRACE:"), log.substr(from, to - from).rfind("TRACE:"));
  }

  // Without the function, E style still closes; the others do not.
  Install("YHUA", "fake_probe", kLib);
  // The install and the calls before it may have logged something; this discards it.
  TakeLog();
  Call(R"({"InvokeMethod":"SCD130490"})");
  std::string log = TakeLog();
  EXPECT_NE(log.find(Utf8ToAnsi("开始调用介质控制接口")), std::string::npos);
  EXPECT_NE(log.find(Utf8ToAnsi("结束调用介质控制接口")), std::string::npos);
  Call(R"({"InvokeMethod":"SCD130370"})");
  log = TakeLog();
  EXPECT_NE(log.find(Utf8ToAnsi("开始调用SIU灯控制接口")), std::string::npos);
  // A method without a closing line on success must not gain one on the missing-function path, and
  // the success line must be absent as well.
  EXPECT_EQ(log.find(Utf8ToAnsi("结束调用SIU")), std::string::npos);
  EXPECT_EQ(log.find(Utf8ToAnsi("调用SIU灯控制成功")), std::string::npos);
}

// Hands out areas until `failAt` (1-based) and counts what comes back.
class CountingAllocator : public DeviceAreaAllocator {
 public:
  // With the default 0 nothing is refused, because the count compared with it is already 1 at the
  // first request.
  explicit CountingAllocator(int failAt = 0) : failAt_(failAt) {}
  char* Allocate(size_t size) override {
    // Recorded before the refusal is decided, so sizes also contains the request that fails.
    sizes.push_back(size);
    if (static_cast<int>(sizes.size()) == failAt_) return nullptr;
    ++live;
    // Not zeroed: the handler must zero what it is given.
    char* area = new char[size + 1];
    // An area passed on without zeroing would show up as a run of x in the recorded call where ""
    // is expected.
    std::fill(area, area + size + 1, 'x');
    return area;
  }
  void Release(char* area) override {
    // A null area is counted too: releasing the refused one would leave live at -1, and the check
    // for 0 would fail.
    --live;
    // The area was made with new[], so the base class has to free it with the matching delete[].
    DeviceAreaAllocator::Release(area);
  }
  std::vector<size_t> sizes;
  // Areas handed out and not yet returned; 0 after a handler has finished means no leak.
  int live = 0;

 private:
  int failAt_;
};

// Holds the library open for tests that call the handlers directly and so have no router to load
// it for them.
class SmartCounterHeapAreaTest : public SmartCounterDevicesTest {
 protected:
  SmartCounterHeapAreaTest() {
    // The base constructor has already run, so the library file is in place under the brand's
    // folder.
    auto loaded = platform::LoadSharedLibrary(dir_ / (std::string("YHUA/") + kLib));
    module_ = loaded.module;
  }
  ~SmartCounterHeapAreaTest() override {
    // A derived destructor runs before its base's, so the library is let go before the base tears
    // down. Windows does not delete the file of a loaded library.
    if (module_) platform::FreeSharedLibrary(module_);
  }
  JsonValue Request(const char* text) {
    JsonValue r;
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(r.parse(text));
    return r;
  }
  platform::ModuleHandle module_ = nullptr;
};

TEST_F(SmartCounterHeapAreaTest, IdentityImagesFailingToAllocateStopBeforeTheLibrary) {
  // Checked in the test because GoogleTest's fatal assertions cannot be used in a constructor.
  ASSERT_NE(module_, nullptr);
  // In allocation order, so the text at failAt - 1 names the area that was refused: failAt 3
  // refuses the third one and expects the pszBack text.
  const char* texts[] = {"申请pszHead失败", "申请pszFront失败", "申请pszBack失败", "申请pszBoth失败"};
  for (int failAt = 1; failAt <= 4; ++failAt) {
    SCOPED_TRACE(failAt);
    // A new allocator for each round, so that the count starts again at the first area.
    CountingAllocator areas(failAt);
    JsonValue request = Request(R"({"InvokeMethod":"SCD130280"})");
    // The request object doubles as the answer: the handler writes the code, message and outputs
    // into it.
    ReadIdTrackWith(module_, request, areas);
    // The number -99, unlike the text "-97" for a missing function.
    EXPECT_EQ(Shown(request.get("ReturnCode")), "-99");
    EXPECT_EQ(request.get("ReturnMessage").toString(), texts[failAt - 1]);
    EXPECT_EQ(areas.live, 0);  // the areas had before the failure are back
    // Stays 0 through all four rounds, since none of them may reach the library.
    EXPECT_EQ(CallCount(), 0u);
  }

  // In the order head, front, back, both; zeroed and returned after a call.
  CountingAllocator areas;
  JsonValue request = Request(R"({"InvokeMethod":"SCD130280"})");
  ReadIdTrackWith(module_, request, areas);
  // Four areas for five output texts: the track data is not requested from the allocator.
  EXPECT_EQ(areas.sizes, (std::vector<size_t>{102400, 409600, 409600, 409600}));
  EXPECT_EQ(areas.live, 0);
  // The image areas were filled with x when handed out, so the empty texts prove that the handler
  // cleared them before the call.
  EXPECT_EQ(LastCall(), R"(ID_ReadTrack("null", 0, -1, "", "", "", "", ""))");
  EXPECT_EQ(Shown(request.get("RespondFrontData")), R"("")");
}

TEST_F(SmartCounterHeapAreaTest, SignatureAreaIsReturnedOnEveryPath) {
  ASSERT_NE(module_, nullptr);
  // Refuses the first request, which is the only one this handler makes.
  CountingAllocator failing(1);
  JsonValue refused = Request(R"({"InvokeMethod":"SCD130340"})");
  GetSignatureWith(module_, refused, failing);
  EXPECT_EQ(Shown(refused.get("ReturnCode")), "-99");
  EXPECT_EQ(refused.get("ReturnMessage").toString(), "申请szSignData失败");
  EXPECT_EQ(CallCount(), 0u);

  // A failing call that still writes output: the area has to be returned although its text is not
  // used.
  Script("ES_GetSignature result=-5 out=partial");
  CountingAllocator areas;
  JsonValue failed = Request(R"({"InvokeMethod":"SCD130340","RequestCameraNum":"1"})");
  GetSignatureWith(module_, failed, areas);
  EXPECT_EQ(areas.sizes, (std::vector<size_t>{204800}));
  EXPECT_EQ(areas.live, 0);
  // The camera number stays a quoted text, and the two missing file names are passed as null.
  EXPECT_EQ(LastCall(), R"(ES_GetSignature("1", "null", "null", ""))");
  EXPECT_EQ(Shown(failed.get("ReturnCode")), "-5");
  EXPECT_TRUE(failed.get("RespondTrackData").isSharedNull());
}

}  // namespace
