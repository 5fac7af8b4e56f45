// perisvc's camera methods over WebSocket with brand PLIX: the real perisvc loads the real
// CAM_COMM_PLIX.dll from its brand folder for each call, and the driver drives the fake
// Optidrive.dll beside it.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "perisvc/tests/service_fixture.h"
#include "platform/code_page.h"
#include "platform/usb_devices.h"
#include "testing/vendors/vendor_kit.h"
#include "testing/decoders.h"

namespace {

using namespace perisvc_testing;
namespace kit = testing_support;
using Strings = std::vector<std::string>;

constexpr const char* kOptidrive = "Optidrive.dll";

class PlixServiceTest : public VendorServiceTest {
 protected:
  void SetUp() override {
    VendorServiceTest::SetUp();
    brand_ = device_ + "/PLIX";
    fs::create_directories(brand_);
    testing_support::CopyWithDecoders(CAM_COMM_PLIX_PATH, brand_ + "/CAM_COMM_PLIX.dll");
    Install("PLIX", "fake_optidrive", kOptidrive);
    // The main camera is attached, as the USB device list shows it to perisvc's copy of the driver.
    const std::string usb = dir_ / "usb";
    fs::create_directories(usb + "/1-4");
    std::ofstream(usb + "/1-4/idVendor") << "0ac8\n";
    std::ofstream(usb + "/1-4/idProduct") << "3370\n";
    ::setenv(platform::kUsbDevicesDirVariable, usb.c_str(), 1);
    // GBK: -1 = 摄像头操作失败.
    WriteRetCodes(platform::Utf8ToGbk("-1=摄像头操作失败\r\n"));
    StartWith({{"CAM", {{"Name", "PLIX"}}}});
  }
  void TearDown() override {
    ::unsetenv(platform::kUsbDevicesDirVariable);
    VendorServiceTest::TearDown();
  }
  void Settings(const std::string& text) { std::ofstream(brand_ + "/QuobCameraSet.dll", std::ios::binary) << text; }
  std::vector<std::string> CallsOf(const std::string& function) {
    std::vector<std::string> out;
    for (const std::string& call : Calls(kOptidrive))
      if (call.rfind(function + "(", 0) == 0) out.push_back(call);
    return out;
  }
  std::string DriverLog() { return kit::ReadAllFiles(brand_ + "/log"); }

  std::string brand_;
};

TEST_F(PlixServiceTest, PreviewFrameAndPhotoThroughTheDriver) {
  auto page = Page();
  Settings("[DPI]\nnValid=1\nnDPIx=300\nnDPIy=300\n[CameraSet]\nnDelayTime=0\n");

  // 800020: opened with the file's DPI (the main camera is attached), previewed into no window.
  JsonValue preview = AskJson(*page, R"({"InvokeMethod":"CAM800020"})");
  EXPECT_EQ(preview.get("ReturnCode").toString(), "0");
  EXPECT_EQ(preview.get("ReturnMessage").toString(), "摄像头预览成功");
  EXPECT_EQ(CallsOf("SetDPIParam"), Strings{"SetDPIParam(h2, 1, 300, 300)"});
  EXPECT_EQ(CallsOf("SetVideoDeviceFormat"), Strings{"SetVideoDeviceFormat(h2, 1280, 960, 16, 0, 0)"});
  EXPECT_EQ(CallsOf("SetVideoPreviewWindow"), Strings{"SetVideoPreviewWindow(h2, 0)"});

  // 800030 asks for format 1, which the camera refuses: the start fails, and so does the frame of a
  // camera that does not stream.
  std::string raw;
  JsonValue refused = AskJson(*page, R"({"InvokeMethod":"CAM800030"})", &raw);
  EXPECT_NE(raw.find(R"("ReturnCode":-1,)"), std::string::npos) << raw;
  EXPECT_EQ(refused.get("ReturnMessage").toString(), "摄像头操作失败");
  EXPECT_EQ(CallsOf("GetImageData").size(), 3u);

  // With [AssCam] nFormat=24 the 640 x 480 start takes 24 bits and a frame arrives.
  Settings("[AssCam]\nnFormat=24\n");
  JsonValue frame = AskJson(*page, R"({"InvokeMethod":"CAM800030"})");
  EXPECT_EQ(frame.get("ReturnCode").toString(), "0");
  EXPECT_EQ(frame.get("ReturnMessage").toString(), "摄像头预览成功");
  EXPECT_EQ(CallsOf("SetVideoDeviceFormat").back(), "SetVideoDeviceFormat(h2, 640, 480, 24, 0, 0)");
  EXPECT_EQ(CallsOf("SetDPIParam").back(), "SetDPIParam(h2, 0, 10000, 10000)");  // below the main size
  EXPECT_EQ(CallsOf("GetImageData").back(), "GetImageData(h2, 2)");

  // perisvc loads the driver afresh for every call: the photo finds no opened camera and the
  // camera library is never asked for a picture.
  JsonValue photo = AskJson(*page, R"({"InvokeMethod":"CAM800040","RequestCameraFile":"shot.jpg"})", &raw);
  EXPECT_NE(raw.find(R"("ReturnCode":-1,)"), std::string::npos) << raw;
  EXPECT_TRUE(CallsOf("GetImageFile").empty());
  EXPECT_FALSE(fs::exists(device_ + "/shot.jpg"));

  // Each call is one start-up and one unload of the driver and of Optidrive beside it.
  EXPECT_EQ(kit::CountEvents(control_, kOptidrive, "load"), 4);
  EXPECT_EQ(kit::CountEvents(control_, kOptidrive, "unload"), 4);
  const std::string log = DriverLog();
  for (const char* line : {"********* InitInstance V1.0.0.9 20240520*********", "********* ExitInstance *********",
                           "*** CM_InitCamera nID = 0 nDpiX = 100 nDpiY = 100 nCropFlag = 1 ***",
                           "*** CM_StartCamera_2 nID = 0 nWidth = 640 nHeight = 480 nFormat = 1 ***",
                           "para.tempnFormat = 24 ", "CM_GetImage camera 0 is not initialised"})
    EXPECT_NE(log.find(std::string("ms]") + line + "\r\n"), std::string::npos) << line;
  // The service ends cleanly: loading and unloading the driver and its codecs left nothing behind.
  child_.Signal(SIGTERM);
  EXPECT_EQ(child_.Wait(std::chrono::seconds(20)), std::optional<int>(0)) << ReadFile(Output());
  EXPECT_EQ(ReadFile(Output()).find("Sanitizer"), std::string::npos) << ReadFile(Output());
}

}  // namespace
