// Camera and fingerprint methods over WebSocket against the fake camera
// drivers and fingerprint reader installed beside the real perisvc.
#include <string>
#include <vector>

#include "perisvc/core/text_codec.h"
#include "perisvc/tests/service_fixture.h"
#include "testing/vendors/vendor_kit.h"

namespace {

using namespace perisvc_testing;
namespace kit = testing_support;

// Library files are named after a device type and a brand. The brand comes from the settings or,
// in some requests, from RequestBrand, so several drivers can lie side by side.
constexpr const char* kCam = "CAM_COMM_ABCD.dll";
constexpr const char* kNoStart2 = "CAM_COMM_NOSB.dll";
constexpr const char* kDual = "CAM_COMM_DUAL.dll";
constexpr const char* kFinger = "FNG_COMM_ABCD.dll";

class CameraFingerprintServiceTest : public VendorServiceTest {
 protected:
  // The service starts last: drivers, result texts and settings have to be in place before it
  // runs. The time limit 21 and port 4 set here come back in the recorded calls below.
  void SetUp() override {
    VendorServiceTest::SetUp();
    Install("ABCD", "fake_camera", kCam);
    Install("NOSB", "fake_camera_no_start2", kNoStart2);
    Install("DUAL", "fake_camera_dual", kDual);
    Install("ABCD", "fake_finger", kFinger);
    // GBK: -3 = 超时, -7 = 无指纹.
    WriteRetCodes("-3=\xB3\xAC\xCA\xB1\r\n-7=\xCE\xDE\xD6\xB8\xCE\xC6\r\n");
    StartWith({{"CAM", {{"Name", "ABCD"}, {"TimeOut", "21"}}}, {"FNG", {{"Name", "ABCD"}, {"Port", "4"}}}});
  }
};

// Takes one photo under a plain name, then tries two names that climb out of the folder, one with
// each kind of separator.
TEST_F(CameraFingerprintServiceTest, PhotosLandBelowTheDeviceFolderAndNeverAboveIt) {
  auto page = Page();
  // The fake driver writes these bytes to the path it is given, so the file's content shows where
  // the photo went.
  Script(kCam, "CM_GetImage photo=JPEG1\n");
  JsonValue ok = AskJson(*page, R"({"InvokeMethod":"CAM800040","RequestCameraFile":"shot.jpg"})");
  EXPECT_EQ(ok.get("ReturnCode").toString(), "0");
  EXPECT_EQ(ok.get("ReturnMessage").toString(), "拍照成功");
  EXPECT_EQ(ReadFile(device_ + "/shot.jpg"), "JPEG1");

  // A relative name that climbs out never reaches the driver.
  for (const char* name : {R"(..\\Program\\up.jpg)", "../up.jpg"}) {
    // In the raw string the doubled backslash is a JSON escape, so the service sees a single one.
    SCOPED_TRACE(name);
    JsonValue refused =
        AskJson(*page, std::string(R"({"InvokeMethod":"CAM800040","RequestCameraFile":")") + name + "\"}");
    EXPECT_EQ(refused.get("ReturnCode").toString(), "-95");
    EXPECT_EQ(refused.get("ReturnMessage").toString(), "拍照文件路径不合法");
  }
  // The two places the refused names point to when taken from the device folder.
  EXPECT_FALSE(fs::exists(dir_ / "Program/up.jpg"));
  EXPECT_FALSE(fs::exists(dir_ / "up.jpg"));
  // The one call is the accepted photo; the refusals added none.
  EXPECT_EQ(Calls(kCam).size(), 1u);

  // Our log lines are in the ANSI code page.
  const std::string logs = Logs();
  EXPECT_NE(logs.find(AnsiText("开始调用拍照接口 ")), std::string::npos);
  EXPECT_NE(logs.find(AnsiText("结束调用拍照接口 ")), std::string::npos);
}

TEST_F(CameraFingerprintServiceTest, FingerprintCodesAndTexts) {
  auto page = Page();
  // The two bytes are one GBK character, so len=2 counts the driver's bytes. The answer text takes
  // three bytes in UTF-8, but the length word is passed on as 2.
  Script(kFinger,
         "FG_GetFeature result=-3\nFG_GetTemplate result=-7\n"
         "FG_TipsGetTemplate result=12 len=2 out=" +
             kit::ScriptText("\xB2\xE2") + "\n");
  // Failures: a padded text code and the retCode.ini text in UTF-8, also for
  // the methods whose answers skip the reply conversion.
  std::string raw;
  JsonValue feature = AskJson(*page, R"({"InvokeMethod":"FNG600010"})", &raw);
  // Checked in the raw answer, where the quotes and the leading space show. The minus sign of -3
  // gives way to a space and the digits are filled up to six.
  EXPECT_NE(raw.find(R"("ReturnCode":" 000003")"), std::string::npos) << raw;
  EXPECT_EQ(feature.get("ReturnMessage").toString(), "超时");
  JsonValue templ = AskJson(*page, R"({"InvokeMethod":"FNG600020"})");
  EXPECT_EQ(templ.get("ReturnCode").toString(), " 000007");
  EXPECT_EQ(templ.get("ReturnMessage").toString(), "无指纹");

  // Success: a positive result, the template and its length as a number.
  JsonValue tips = AskJson(*page, R"({"InvokeMethod":"FNG600030"})", &raw);
  EXPECT_EQ(tips.get("ReturnCode").toString(), "0");
  EXPECT_EQ(tips.get("ReturnMessage").toString(), "弹窗注册指纹模板成功");
  EXPECT_EQ(tips.get("RespondVerBuf").toString(), "测");
  EXPECT_NE(raw.find(R"("RespondpnVerLen":2)"), std::string::npos) << raw;

  // The settings of this test give only port 4 for the reader; 9600 and 30 are the values used
  // when nothing else is set.
  EXPECT_EQ(Calls(kFinger),
            (std::vector<std::string>{"FG_GetFeature(4, \"\", 9600, 30, \"\", 0, \"\")",
                                      "FG_GetTemplate(4, \"\", 9600, 30, \"\", 0, \"\")",
                                      "FG_TipsGetTemplate(4, \"\", 9600, 30, \"\", 0, \"\")"}));
}

// Sends an empty file name first and a complete request second, and looks at the raw answers
// because the code is a text in one and a number in the other.
TEST_F(CameraFingerprintServiceTest, DualCameraAnswersWithNumbersAndChecksItsFileName) {
  auto page = Page();
  Script(kDual, "CM_DualCamera result=0 out=" + kit::ScriptText(R"({"face":1})") + "\n");
  std::string raw;
  JsonValue empty =
      AskJson(*page, R"({"InvokeMethod":"CAM310010","RequestBrand":"DUAL","RequestPhotoFileName":""})", &raw);
  EXPECT_NE(raw.find(R"("ReturnCode":"-3")"), std::string::npos) << raw;
  EXPECT_EQ(empty.get("ReturnMessage").toString(), "传入的RequestPhotoFileName为空.");
  // The empty name is refused before the driver is called.
  EXPECT_TRUE(Calls(kDual).empty());

  JsonValue ok = AskJson(*page,
                         R"({"InvokeMethod":"CAM310010","RequestBrand":"DUAL","RequestPhotoFileName":"f.jpg",
                             "RequestPhotoQuality":"80","RequestInJson":"{}"})",
                         &raw);
  // No quotes before the comma: this method passes the driver's result on as a JSON number.
  EXPECT_NE(raw.find(R"("ReturnCode":0,)"), std::string::npos) << raw;
  EXPECT_EQ(ok.get("ReturnMessage").toString(), "调用双目摄像头成功");
  EXPECT_EQ(ok.get("ReturnOutJson").toString(), R"({"face":1})");
  // The quality arrives as the text "80" and goes out as an integer. The 2 after "{}" is the
  // length of that text, and 21 is the TimeOut of the CAM settings.
  EXPECT_EQ(Calls(kDual), (std::vector<std::string>{"CM_DualCamera(\"" + device_ +
                                                    "/f.jpg\", \"\", 80, 21, \"{}\", 2, \"\", 1228800)"}));
}

TEST_F(CameraFingerprintServiceTest, FrameOfALargerPreviewLeavesTheServiceRunning) {
  auto page = Page();
  // The driver has no windowless start, so the grab copies the frame of the
  // window preview (1280 x 960) that is still running.
  Script(kNoStart2, "CM_GetImageBuffer preview=1280x960\n");
  // A second round, because memory damaged by the first copy might show only in later work.
  for (int i = 0; i < 2; ++i) {
    JsonValue a = AskJson(*page, R"({"InvokeMethod":"CAM800030","RequestBrand":"NOSB"})");
    EXPECT_EQ(a.get("ReturnCode").toString(), "0");
    EXPECT_EQ(a.get("ReturnMessage").toString(), "摄像头预览成功");
  }
  // A wait of zero only asks whether the process has ended; no value means it still runs.
  EXPECT_FALSE(child_.Wait(std::chrono::milliseconds(0)).has_value());
  // CM_StartCamera_2 is absent from both rounds, since this driver does not export it.
  EXPECT_EQ(Calls(kNoStart2),
            (std::vector<std::string>{"CM_InitCamera(0, 0, 0, 0)", "CM_GetImageBuffer(0, \"\", 0)",
                                      "CM_InitCamera(0, 0, 0, 0)", "CM_GetImageBuffer(0, \"\", 0)"}));
}

}  // namespace
