// Camera and fingerprint methods, run in-process through the request router
// against the fake camera drivers (one per set of exported functions, each
// under a brand of its own) and the fake fingerprint reader.
#include "perisvc/handlers/camera_fingerprint.h"

#include <gtest/gtest.h>

#include <climits>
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

// Camera drivers by what they export.
constexpr const char* kCam = "CAM_COMM_ABCD.dll";       // all but CM_DualCamera
constexpr const char* kNoStart = "CAM_COMM_NOST.dll";   // without CM_StartCamera
constexpr const char* kNoStart2 = "CAM_COMM_NOSB.dll";  // without CM_StartCamera_2
constexpr const char* kNoGrab = "CAM_COMM_NOGR.dll";    // without CM_GetImageBuffer
constexpr const char* kInitOnly = "CAM_COMM_INIT.dll";  // without both
constexpr const char* kDual = "CAM_COMM_DUAL.dll";      // with CM_DualCamera
// Made by installing the fingerprint fake under a camera name, so the library loads but every
// camera function is missing.
constexpr const char* kCamNone = "CAM_COMM_NONE.dll";   // no camera function at all
constexpr const char* kFinger = "FNG_COMM_ABCD.dll";
constexpr const char* kFingerNone = "FNG_COMM_NONE.dll";
// Port, ExtPort, BaudRate and TimeOut of the FNG element, as every fingerprint call starts.
#define HEAD "7, \"ext\", 115200, 45"
// 测试 in GBK, as the driver gets it, and 超时 in GBK for retCode.ini.
#define GBK_TEST "\\xB2\\xE2\\xCA\\xD4"
// The result file is read as GBK text, so the bytes are given directly; answers are compared with
// the same word in UTF-8.
constexpr const char* kGbkTimeout = "\xB3\xAC\xCA\xB1";

using CallList = std::vector<std::string>;

// Gives every set of exported functions a brand of its own, so a test picks the driver it needs
// with RequestBrand. Without that member the brand ABCD from the settings is used.
class CameraFingerprintTest : public perisvc_testing::FamilyTest {
 protected:
  // The values are chosen to be recognisable in recorded calls: 33 is the camera's time limit, and
  // 7, ext, 115200 and 45 make up HEAD.
  CameraFingerprintTest() {
    UseProgramFolder(dir_ / "Device");
    WriteDeviceIni({{"CAM", {{"Name", "ABCD"}, {"TimeOut", "33"}}},
                    {"FNG", perisvc_testing::Serial("ABCD", "7", "ext", "115200", "45")}});
    Install("ABCD", "fake_camera", kCam);
    Install("NOST", "fake_camera_no_start", kNoStart);
    Install("NOSB", "fake_camera_no_start2", kNoStart2);
    Install("NOGR", "fake_camera_no_grab", kNoGrab);
    Install("INIT", "fake_camera_init_only", kInitOnly);
    Install("DUAL", "fake_camera_dual", kDual);
    // Each family's empty driver is the other family's fake, here and for kFingerNone below.
    Install("NONE", "fake_finger", kCamNone);
    Install("ABCD", "fake_finger", kFinger);
    Install("NONE", "fake_camera", kFingerNone);
  }

  using FamilyTest::Call;
  // The calls a request made, and the log lines it wrote.
  JsonValue Call(const std::string& request, const char* library, std::vector<std::string>& calls,
                 std::string* logs = nullptr) {
    // Old logs go first, so that a line found afterwards was written by this request.
    fs::remove_all(program_ + "/Log");
    JsonValue answer;
    calls = CallsOf(request, library, &answer);
    if (logs) *logs = Logs();
    return answer;
  }
  // The request after its library got the script; it must call the functions
  // named, in order.
  JsonValue CallNaming(const std::string& request, const char* library, const std::string& script,
                       const CallList& functions) {
    // The script must be in place before the request, since the driver's behaviour follows from
    // it.
    Script(library, script);
    CallList calls;
    JsonValue answer = Call(request, library, calls);
    EXPECT_EQ(calls.size(), functions.size());
    // A wrong count is reported above without ending the test, so the loop stops at the shorter
    // list. The added parenthesis makes the whole name count: CM_StartCamera( does not match a
    // call of CM_StartCamera_2.
    for (size_t i = 0; i < std::min(calls.size(), functions.size()); ++i)
      EXPECT_EQ(calls[i].rfind(functions[i] + "(", 0), 0u) << calls[i];
    return answer;
  }
};

using Members = std::vector<std::pair<const char*, const char*>>;

// The members are JSON text put in unchanged, so the caller escapes them. Request("CAM800040",
// "\"a\":1") gives {"InvokeMethod":"CAM800040","a":1}.
std::string Request(const std::string& method, const std::string& members = "") {
  return R"({"InvokeMethod":")" + method + "\"" + (members.empty() ? "" : "," + members) + "}";
}

// The log holds our lines in the ANSI code page.
bool Logged(const std::string& logs, const char* utf8Line) {
  return logs.find(AnsiText(utf8Line)) != std::string::npos;
}

// One successful request per method, compared with the complete argument list of each driver call.
// Some scripts return a positive result: the 7 of CM_GetImage and the 5 of FG_GetFeature are
// answered as "0", while the dual camera hands its 3 on.
TEST_F(CameraFingerprintTest, EveryMethodPassesItsArgumentsAndAnswers) {
  const std::string prog = program_;
  const struct {
    std::string request;
    const char* library;
    const char* script;
    // Whole calls in the order they were made, with output areas shown as empty texts because the
    // driver has not filled them yet.
    CallList calls;
    bool integerCode;  // ReturnCode as a JSON number
    const char* message;
    Members answer;
    // Opening and closing log lines in UTF-8, with the trailing space where the service writes
    // one.
    const char* open;
    const char* close;
  } cases[] = {
      {Request("CAM800020"),
       kCam,
       "",
       {"CM_InitCamera(0, 100, 100, 1)", "CM_StartCamera(0, 0, 1280, 960, 16)"},
       false,
       "摄像头预览成功",
       {},
       "开始调用摄像头初始化接口 ",
       "结束调用摄像头初始化接口 "},
      {Request("CAM800030"),
       kCam,
       "",
       {"CM_InitCamera(0, 0, 0, 0)", "CM_StartCamera_2(0, 640, 480, 1)", "CM_GetImageBuffer(0, \"\", 0)"},
       false,
       "摄像头预览成功",
       {},
       "开始调用摄像头新增方法接口 ",
       "结束调用摄像头新增方法接口 "},
      {Request("CAM800040", R"("RequestCameraFile":"p1.jpg")"),
       kCam,
       "CM_GetImage result=7",
       {"CM_GetImage(0, \"" + prog + "/p1.jpg\", 0, 0, 60)"},
       false,
       "拍照成功",
       {},
       "开始调用拍照接口 ",
       "结束调用拍照接口 "},
      {Request("CAM310010", R"("RequestBrand":"DUAL","RequestPhotoFileName":"d1.jpg",
                               "RequestInJson":"{\"k\":12}","RequestPhotoQuality":77)"),
       kDual,
       "CM_DualCamera result=3 out=o1",
       {"CM_DualCamera(\"" + prog + "/d1.jpg\", \"\", 77, 33, \"{\\\"k\\\":12}\", 8, \"\", 1228800)"},
       true,
       "调用双目摄像头成功",
       {{"ReturnOutJson", "o1"}, {"ReturnCode", "3"}},
       "开始调用双目摄像头通用接口",
       "结束双目摄像头通用接口"},
      {Request("FNG600010"),
       kFinger,
       "FG_GetFeature result=5 out=f1 out2=s1 len=9",
       {"FG_GetFeature(" HEAD ", \"\", 0, \"\")"},
       false,
       "获取指纹特征成功",
       {{"RespondVerBuf", "f1"}, {"RespondpnVerLen", "9"}},
       "开始调用获取指纹特征接口 ",
       "结束调用获取指纹特征接口 "},
      {Request("FNG600020"),
       kFinger,
       "FG_GetTemplate out=t2 len=31",
       {"FG_GetTemplate(" HEAD ", \"\", 0, \"\")"},
       false,
       "注册指纹模板成功",
       {{"RespondVerBuf", "t2"}, {"RespondpnVerLen", "31"}},
       "开始调用注册指纹模板接口 ",
       "结束调用注册指纹模板接口 "},
      {Request("FNG600030"),
       kFinger,
       "FG_TipsGetTemplate out=t3 len=32",
       {"FG_TipsGetTemplate(" HEAD ", \"\", 0, \"\")"},
       false,
       "弹窗注册指纹模板成功",
       {{"RespondVerBuf", "t3"}, {"RespondpnVerLen", "32"}},
       "开始调用弹窗注册指纹模板接口 ",
       "结束调用弹窗注册指纹模板接口 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Script(c.library, c.script);
    CallList calls;
    std::string logs;
    JsonValue a = Call(c.request, c.library, calls, &logs);
    EXPECT_EQ(calls, c.calls);
    // The type is checked separately because toString gives 0 for the number and for the text
    // alike.
    EXPECT_EQ(a.get("ReturnCode").type(), c.integerCode ? JsonValue::kInt : JsonValue::kString);
    // The dual camera's own code is checked through the answer members of its case.
    if (!c.integerCode) {
      EXPECT_EQ(a.get("ReturnCode").toString(), "0");
    }
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    for (const auto& [member, value] : c.answer) EXPECT_EQ(a.get(member).toString(), value) << member;
    EXPECT_TRUE(Logged(logs, c.open)) << c.open;
    EXPECT_TRUE(Logged(logs, c.close)) << c.close;
  }
  // The fingerprint's length word goes back as a JSON number.
  Script(kFinger, "FG_GetFeature len=4");
  // A fresh request, since the loop compares this member only as text and would accept "9" as well
  // as 9.
  EXPECT_EQ(Call(Request("FNG600010")).get("RespondpnVerLen").type(), JsonValue::kInt);
}

// Lets one driver function at a time fail with -5 and checks where each method stops. The listed
// names show that a failed start is followed by no preview or grab.
TEST_F(CameraFingerprintTest, CameraVendorFailures) {
  WriteRetCodes("-5=" + std::string(kGbkTimeout) + "\r\n");
  const struct {
    std::string request;
    const char* library;
    const char* script;
    // Arguments are left out here because the test of the successful requests compares them.
    CallList calls;  // function names, in order
  } cases[] = {
      // A failed start of the driver ends the method before the preview.
      {Request("CAM800020"), kCam, "CM_InitCamera result=-5", {"CM_InitCamera"}},
      {Request("CAM800020"), kCam, "CM_StartCamera result=-5", {"CM_InitCamera", "CM_StartCamera"}},
      {Request("CAM800030"), kCam, "CM_InitCamera result=-5", {"CM_InitCamera"}},
      // The frame grab's result replaces the start's.
      {Request("CAM800030"),
       kCam,
       "CM_GetImageBuffer result=-5",
       {"CM_InitCamera", "CM_StartCamera_2", "CM_GetImageBuffer"}},
      {Request("CAM800040"), kCam, "CM_GetImage result=-5", {"CM_GetImage"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request + " " + c.script);
    JsonValue a = CallNaming(c.request, c.library, c.script, c.calls);
    // Camera failures keep the driver's own negative integer, unlike the fingerprint methods,
    // which answer with a padded text.
    EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
    EXPECT_EQ(a.get("ReturnCode").asInt(), -5);
    EXPECT_EQ(a.get("ReturnMessage").toString(), "超时");
  }
  // Any result that is not negative is success.
  Script(kCam, "CM_InitCamera result=0\nCM_StartCamera result=0");
  // Zero is the lowest result that counts as success, so it is tried apart from the positive ones.
  EXPECT_EQ(Call(Request("CAM800020")).get("ReturnCode").toString(), "0");
}

// The driver's result reaches the page unchanged, and the output text comes with it even after a
// failure. The values -1 and -2 have texts of their own; -3 and INT_MIN, the lowest possible
// integer, share the general one.
TEST_F(CameraFingerprintTest, DualCameraAnswersEveryResultWithItsOutput) {
  const struct {
    int result;
    const char* message;
  } cases[] = {
      {0, "调用双目摄像头成功"},
      {-1, "调用双目摄像头超时"},
      {-2, "打开双目摄像头失败"},
      {-3, "调用双目摄像头通用接口返回失败"},
      {INT_MIN, "调用双目摄像头通用接口返回失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // The script gets the quotes escaped once more, as out="{\"r\":1}", and the driver hands out
    // {"r":1}.
    Script(kDual, "CM_DualCamera out=\"{\\\"r\\\":1}\" result=" + std::to_string(c.result));
    JsonValue a = Call(Request("CAM310010", R"("RequestBrand":"DUAL","RequestPhotoFileName":"a.jpg")"));
    EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
    EXPECT_EQ(a.get("ReturnCode").asInt(), c.result);
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    EXPECT_EQ(a.get("ReturnOutJson").toString(), "{\"r\":1}");
  }
}

// Tells an empty file name from a missing one: the first is refused with a log line, the second is
// taken as a name.
TEST_F(CameraFingerprintTest, DualCameraFileNameChecks) {
  const std::string prog = program_;
  Script(kDual, "");
  // An empty name never reaches the driver; a missing one is the name "null".
  CallList calls;
  std::string logs;
  JsonValue empty =
      Call(Request("CAM310010", R"("RequestBrand":"DUAL","RequestPhotoFileName":"")"), kDual, calls, &logs);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(empty.get("ReturnCode").toString(), "-3");
  // The type sets this refusal apart from a driver that returns -3, which the page receives as a
  // number.
  EXPECT_EQ(empty.get("ReturnCode").type(), JsonValue::kString);
  EXPECT_EQ(empty.get("ReturnMessage").toString(), "传入的RequestPhotoFileName为空.");
  EXPECT_TRUE(empty.get("ReturnOutJson").isSharedNull());
  EXPECT_TRUE(Logged(logs, "调用双目摄像头时,前台传入的RequestPhotoFileName为空!"));
  EXPECT_TRUE(Logged(logs, "结束双目摄像头通用接口"));

  // Leaves out the file name and the input JSON together; both become the text "null", and the
  // length word after the second is 4. The quality is sent as a text and reaches the driver as the
  // integer 9.
  Call(Request("CAM310010", R"("RequestBrand":"DUAL","RequestPhotoQuality":"9")"), kDual, calls);
  // Must end the test on a wrong count, because the next line reads the first element.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "CM_DualCamera(\"" + prog + "/null\", \"\", 9, 33, \"null\", 4, \"\", 1228800)");
}

// The driver is told its output area holds as much as the image; a driver
// that fills that much must stay inside the area.
TEST_F(CameraFingerprintTest, DualCameraOutputAreaHoldsWhatItsLengthWordSays) {
  // Far below the 1228800 the driver is told, yet long enough to run over a small area. It must
  // also come back whole, which shows that nothing cuts the text on its way to the page.
  const std::string big(150000, 'j');
  Script(kDual, "CM_DualCamera out=" + big);
  JsonValue a = Call(Request("CAM310010", R"("RequestBrand":"DUAL","RequestPhotoFileName":"a.jpg")"));
  EXPECT_EQ(a.get("ReturnOutJson").toString(), big);
}

// Runs each method against drivers that lack something it needs. A missing first function gives
// -97 with no call at all. In CAM800020 and CAM800030 later functions may be missing, and the
// answer then depends on which of them remain.
TEST_F(CameraFingerprintTest, MissingFunctions) {
  const struct {
    std::string request;
    const char* library;
    const char* script;
    // An empty list also demands that the driver was not called.
    CallList calls;
    const char* code;  // a text; nullptr: the vendor's integer -6 (no retCode.ini here)
    const char* message;
  } cases[] = {
      {Request("CAM800020", R"("RequestBrand":"NONE")"), kCamNone, "", {}, "-97", "将指针指向函数首地址失败"},
      {Request("CAM800030", R"("RequestBrand":"NONE")"), kCamNone, "", {}, "-97", "将指针指向函数首地址失败"},
      {Request("CAM800040", R"("RequestBrand":"NONE","RequestCameraFile":"a.jpg")"),
       kCamNone,
       "",
       {},
       "-97",
       "将指针指向函数首地址失败"},
      {Request("CAM310010", R"("RequestPhotoFileName":"a.jpg")"),
       kCam,
       "",
       {},
       "-97",
       "将指针指向函数首地址失败"},
      {Request("FNG600010", R"("RequestBrand":"NONE")"),
       kFingerNone,
       "",
       {},
       "-97",
       "将指针指向函数首地址失败"},
      {Request("FNG600020", R"("RequestBrand":"NONE")"),
       kFingerNone,
       "",
       {},
       "-97",
       "将指针指向函数首地址失败"},
      {Request("FNG600030", R"("RequestBrand":"NONE")"),
       kFingerNone,
       "",
       {},
       "-97",
       "将指针指向函数首地址失败"},
      // Without the preview start the answer keeps the router's defaults.
      {Request("CAM800020", R"("RequestBrand":"NOST")"),
       kNoStart,
       "",
       {"CM_InitCamera"},
       "-99",
       "未定义错误"},
      // Without the windowless start the frame grab answers alone.
      {Request("CAM800030", R"("RequestBrand":"NOSB")"),
       kNoStart2,
       "CM_GetImageBuffer result=-6",
       {"CM_InitCamera", "CM_GetImageBuffer"},
       nullptr,
       "未知错误！"},
      {Request("CAM800030", R"("RequestBrand":"NOSB")"),
       kNoStart2,
       "CM_GetImageBuffer result=2",
       {"CM_InitCamera", "CM_GetImageBuffer"},
       "0",
       "摄像头预览成功"},
      // Without the frame grab the start's answer stands.
      {Request("CAM800030", R"("RequestBrand":"NOGR")"),
       kNoGrab,
       "CM_StartCamera_2 result=-6",
       {"CM_InitCamera", "CM_StartCamera_2"},
       nullptr,
       "未知错误！"},
      {Request("CAM800030", R"("RequestBrand":"INIT")"),
       kInitOnly,
       "",
       {"CM_InitCamera"},
       "-99",
       "未定义错误"},
  };
  // The brand in the request and the library in the case have to name the same driver, or the
  // script and the recorded calls would belong to another one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request + " " + c.script);
    JsonValue a = CallNaming(c.request, c.library, c.script, c.calls);
    // Text codes come from the service itself or from a success; the integer is the driver's own
    // failure.
    if (c.code) {
      EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kString);
      EXPECT_EQ(a.get("ReturnCode").toString(), c.code);
    } else {
      EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
      EXPECT_EQ(a.get("ReturnCode").asInt(), -6);
    }
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    // Output members stay absent in each of these answers, including the one that succeeds.
    EXPECT_TRUE(a.get("RespondVerBuf").isSharedNull());
    EXPECT_TRUE(a.get("ReturnOutJson").isSharedNull());
  }
}

// A failed start leaves the grab to copy a frame of whatever preview runs.
TEST_F(CameraFingerprintTest, FrameGrabOfTheLargestPreviewStaysInsideItsBuffer) {
  // Two ways to reach the grab without a start of its own size: a driver that lacks the windowless
  // start and one whose start fails. The running preview is 1280 x 960, four times the pixels of
  // the 640 x 480 the start asks for.
  const struct {
    const char* brand;
    const char* library;
    const char* script;
  } cases[] = {
      {"NOSB", kNoStart2, "CM_GetImageBuffer preview=1280x960"},
      {"ABCD", kCam, "CM_StartCamera_2 result=-1\nCM_GetImageBuffer preview=1280x960"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.brand);
    Script(c.library, c.script);
    JsonValue a = Call(Request("CAM800030", std::string(R"("RequestBrand":")") + c.brand + "\""));
    // The -1 of the failed start does not show in the answer, because the result of the grab
    // replaces it.
    EXPECT_EQ(a.get("ReturnCode").toString(), "0");
    EXPECT_EQ(a.get("ReturnMessage").toString(), "摄像头预览成功");
  }
}

// Covers the three fingerprint methods with the same results, since they share one form of failure
// answer: a space in place of the minus sign and at least six digits.
TEST_F(CameraFingerprintTest, FingerprintFailuresCarryAPaddedTextCode) {
  // 超时 for -3, nothing for the others.
  WriteRetCodes("-3=" + std::string(kGbkTimeout) + "\r\n-1234567=" + kGbkTimeout + "\r\n");
  const struct {
    int result;
    // The padding only fills up: -3 becomes 000003 after the space, while the seven digits of
    // -1234567 stay uncut. INT_MIN shows 2147483648, which is one more than an int can hold, so
    // the sign cannot be dropped in that type.
    const char* code;
    // A code without an entry in the result file leaves the message empty here, where the camera
    // methods answer with a general text.
    const char* message;
  } cases[] = {
      {-3, " 000003", "超时"},
      {-1234567, " 1234567", "超时"},
      {-999999, " 999999", ""},
      {INT_MIN, " 2147483648", ""},
  };
  for (const char* method : {"FNG600010", "FNG600020", "FNG600030"}) {
    // Only the function behind the method gets the failing result. The comparisons go through
    // std::string, as comparing the pointers would not compare the names.
    const char* function = std::string(method) == "FNG600010"   ? "FG_GetFeature"
                           : std::string(method) == "FNG600020" ? "FG_GetTemplate"
                                                                : "FG_TipsGetTemplate";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(method) + " " + std::to_string(c.result));
      // The driver fills its output and length even though it fails, so the checks below show that
      // both are dropped and not merely missing.
      Script(kFinger, std::string(function) + " out=f len=1 result=" + std::to_string(c.result));
      CallList calls;
      std::string logs;
      JsonValue a = Call(Request(method), kFinger, calls, &logs);
      EXPECT_EQ(calls.size(), 1u);
      EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kString);
      EXPECT_EQ(a.get("ReturnCode").toString(), c.code);
      EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
      EXPECT_TRUE(a.get("RespondVerBuf").isSharedNull());
      EXPECT_TRUE(a.get("RespondpnVerLen").isSharedNull());
      // The closing line must be written on the failure path too. Its common beginning is enough
      // for all three methods.
      EXPECT_NE(logs.find(AnsiText("结束调用")), std::string::npos);
    }
  }
}

// The driver hands out GBK bytes, and the page must get the same characters in UTF-8 from each of
// the three methods.
TEST_F(CameraFingerprintTest, FingerprintTextsArriveInUtf8) {
  for (const char* method : {"FNG600010", "FNG600020", "FNG600030"}) {
    SCOPED_TRACE(method);
    // The escapes in GBK_TEST stay plain text in the script and become bytes in the driver. All
    // three functions are scripted at once, so the same script serves whichever method runs.
    Script(kFinger, "FG_GetFeature out=\"" GBK_TEST "\"\nFG_GetTemplate out=\"" GBK_TEST
                    "\"\nFG_TipsGetTemplate out=\"" GBK_TEST "\"");
    EXPECT_EQ(Call(Request(method)).get("RespondVerBuf").toString(), "测试");
  }
}

// Runs most names through both photo methods, since they follow the same path rules and differ in
// their length limits and refusal texts.
TEST_F(CameraFingerprintTest, PhotoFileNamesResolveBelowTheProgramFolder) {
  const std::string prog = program_;
  // Folder, one slash and name together come to exactly kMaxPhotoFileBytes. With a folder of 20
  // bytes the name is the limit less 21, and one more letter is too long.
  const std::string fits(kMaxPhotoFileBytes - prog.size() - 1, 'n');
  // Here the limit is an area that also holds the closing NUL, hence one byte less for the path,
  // and one more for the slash.
  const std::string dualFits(kDualFileNameArea - 1 - prog.size() - 1, 'm');
  // passed: what the driver gets, or "invalid" or "long" for a refused name.
  const struct {
    std::string name;
    // Non-ASCII bytes are written as escapes, the way the driver records them; that is why
    // GBK_TEST can stand in a path.
    std::string passed;
    // Needed where a name lies at or just above one method's limit, because the other method may
    // judge the same length differently.
    const char* only = nullptr;  // the one method the case is for
  } cases[] = {
      {"p.jpg", prog + "/p.jpg"},
      {"sub\\\\q.jpg", prog + "/sub/q.jpg"},
      {"./a//./b.jpg", prog + "/a/b.jpg"},
      {"测试.jpg", prog + "/" GBK_TEST ".jpg"},
      {"/tmp/abs.jpg", "/tmp/abs.jpg"},
      {"\\\\tmp\\\\abs.jpg", "/tmp/abs.jpg"},
      {"/tmp/../abs.jpg", "/tmp/../abs.jpg"},  // an absolute name is the page's to choose
      {"../up.jpg", "invalid"},
      {"a/../../up.jpg", "invalid"},
      {"a\\\\..\\\\b.jpg", "invalid"},
      {"C:\\\\x.jpg", "invalid"},
      {"c:x.jpg", "invalid"},
      {".", "invalid"},
      {"a\\u0000b.jpg", "invalid"},
      {fits, prog + "/" + fits},
      {fits + "n", "long", "800040"},
      {dualFits, prog + "/" + dualFits, "310010"},
      {dualFits + "m", "long", "310010"},
  };
  // A relative name with a .. part is refused even if it would end inside the folder, as
  // a\..\b.jpg does. Drive letters are refused as well, while an absolute path goes through with
  // its .. untouched.
  for (const auto& c : cases) {
    for (const bool dual : {false, true}) {
      const std::string method = dual ? "310010" : "800040";
      if (c.only && method != c.only) continue;
      SCOPED_TRACE(method + " " + c.name);
      const char* library = dual ? kDual : kCam;
      Script(library, "");
      CallList calls;
      JsonValue a =
          dual ? Call(Request("CAM310010",
                              R"("RequestBrand":"DUAL","RequestPhotoFileName":")" + c.name + "\""),
                      library, calls)
               : Call(Request("CAM800040", R"("RequestCameraFile":")" + c.name + "\""), library, calls);
      // No path the driver could get equals one of these two words, as accepted ones start with a
      // slash.
      if (c.passed == "invalid" || c.passed == "long") {
        EXPECT_TRUE(calls.empty());
        // Both reasons share one code, so only the message tells the page whether the name was
        // invalid or too long.
        EXPECT_EQ(a.get("ReturnCode").toString(), kPhotoFileRefusedCode);
        const bool invalid = c.passed == "invalid";
        EXPECT_EQ(a.get("ReturnMessage").toString(),
                  dual ? (invalid ? kDualFileInvalidText : kDualFileTooLongText)
                       : (invalid ? kPhotoFileInvalidText : kPhotoFileTooLongText));
        EXPECT_TRUE(a.get("ReturnOutJson").isSharedNull());
      } else {
        // Without this stop a refused name would make the next check read an empty list.
        ASSERT_EQ(calls.size(), 1u);
        const std::string quoted = "\"" + c.passed + "\"";
        // Compares the beginning of the call up to the closing quote of the path. The quote
        // matters: it shows that the path ends there and was not lengthened. The remaining
        // arguments are compared elsewhere.
        EXPECT_EQ(calls[0].rfind(dual ? "CM_DualCamera(" + quoted : "CM_GetImage(0, " + quoted, 0), 0u)
            << calls[0];
      }
    }
  }
}

// Needs no driver or service, because the path is worked out from its two inputs alone. The result
// can hold two encodings: the folder as it came, in UTF-8, and the name in GBK.
TEST(CameraFilePath, ResolvesWithTheProgramFolderKeptAsItIs) {
  std::string path;
  // A program folder with a non-ASCII name stays in UTF-8 bytes, as it is on disk.
  ASSERT_TRUE(ResolveCameraFilePath("/opt/终端/Device", "测试.jpg", path));
  EXPECT_EQ(path, "/opt/终端/Device/\xB2\xE2\xCA\xD4.jpg");
  // A backslash is a separator only outside a character: 乗 ends in one in GBK.
  ASSERT_TRUE(ResolveCameraFilePath("/d", "\\乗\\a.jpg", path));
  // The character is the bytes 81 5C, and 5C alone would be a backslash. It stays whole, while the
  // backslashes around it turn into slashes. The leading one makes the name absolute, so /d is not
  // put in front.
  EXPECT_EQ(path, "/\x81\x5C/a.jpg");
  ASSERT_TRUE(ResolveCameraFilePath("/d", "乗\\a.jpg", path));
  // The same character in a relative name, now placed below /d.
  EXPECT_EQ(path, "/d/\x81\x5C/a.jpg");
  // An empty name is refused here as well, although the dual camera answers that case earlier with
  // a code of its own.
  EXPECT_FALSE(ResolveCameraFilePath("/d", "", path));
}

}  // namespace
