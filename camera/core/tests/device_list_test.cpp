// The device list: recognition by the supported-camera table, the count and the index check,
// the swapped id texts, reloads and the shared rotate angle.
#include <gtest/gtest.h>

#include <cstring>

#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/tests/fake_cameras.h"
#include "platform/capture/capture_devices.h"
#include "platform/window/window_surface.h"

using namespace capturekit_test;

namespace {

class DeviceListTest : public ::testing::Test {
 protected:
  void TearDown() override { KcUninit(); }
};

// Also the set-up step of the suite: the first listing builds GStreamer's registry.
TEST(FakeCameraProvider, ListsCamerasWithFormatsAndMicrophones) {
  FakeCameras cams({kCameraA, kMicrophone});
  std::vector<platform::CaptureDevice> found;
  ASSERT_TRUE(platform::ListCaptureDevices(platform::CaptureKind::Video, found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].friendly_name, "Doc Camera A");
  EXPECT_EQ(found[0].display_name.substr(20, 17), "vid_1dfc&pid_8513");
  ASSERT_EQ(found[0].formats.size(), 3u);
  EXPECT_EQ(found[0].formats[1].subtype, "YUY2");
  EXPECT_EQ(found[0].formats[1].width, 1280);
  ASSERT_TRUE(platform::ListCaptureDevices(platform::CaptureKind::Audio, found));
  EXPECT_EQ(found[0].friendly_name, "Microphone (USB Audio)");
}

TEST(UsbIdTable, KnowsTheFiveProductsOfTheVendorIgnoringCase) {
  for (const char* pid : {"8413", "8513", "8613", "8713", "8813"}) {
    EXPECT_EQ(capturekit::LookupModelClass("1DFC", pid), 0) << pid;
    EXPECT_EQ(capturekit::LookupModelClass("1dfc", pid), 0) << pid;
  }
  EXPECT_EQ(capturekit::LookupModelClass("1DFC", "8913"), -1);
  EXPECT_EQ(capturekit::LookupModelClass("046D", "8513"), -1);
  EXPECT_EQ(capturekit::LookupModelClass("", ""), -1);
}

TEST_F(DeviceListTest, ListsOnlySupportedCamerasWithSwappedIdTexts) {
  FakeCameras cams({kOtherVendor, kCameraA, kOtherProduct, kCameraB, kMicrophone});
  ASSERT_EQ(KcInit(), 1);
  // Before counting, every indexed export acts as for a bad index.
  EXPECT_STREQ(KcGetDevName(0), "");
  EXPECT_EQ(KcIsDevChange(), 1);
  ASSERT_EQ(KcGetCameraCount(), 2);
  EXPECT_EQ(KcIsDevChange(), 0);
  EXPECT_STREQ(KcGetDevName(0), "Doc Camera A");
  EXPECT_STREQ(KcGetDevName(1), "Doc Camera B");
  // PID answers the vendor digits and VID the product digits, as the system writes them.
  EXPECT_STREQ(KcGetCameraPID(0), "1dfc");
  EXPECT_STREQ(KcGetCameraVID(0), "8513");
  EXPECT_STREQ(KcGetCameraPID(1), "1DFC");
  EXPECT_STREQ(KcGetCameraVID(1), "8413");
  // The index lookup compares exactly.
  EXPECT_EQ(KcGetCameraIndex("1dfc", "8513"), 0);
  EXPECT_EQ(KcGetCameraIndex("1DFC", "8513"), -1);
  EXPECT_EQ(KcGetCameraIndex("1DFC", "8413"), 1);
  EXPECT_EQ(KcGetDeviceID(0), 0);
  EXPECT_EQ(KcGetDeviceID(1), 1);
  EXPECT_EQ(KcGetDeviceIndex(1), 1);
  EXPECT_EQ(KcGetDeviceIndex(7), -1);
  ASSERT_EQ(capturekit::Microphones().size(), 1u);
  EXPECT_EQ(capturekit::Microphones()[0].m_strName, "Microphone (USB Audio)");
}

// The listing skips a microphone whose parenthesised name is already a listed name, by the same
// rule as the index lookup, also when the name has no closing parenthesis.
TEST_F(DeviceListTest, MicrophonesAreListedOncePerParenthesisedName) {
  FakeCameras cams({kCameraA, "kind=audio;name=USB", "kind=audio;name=Mic (USB", "kind=audio;name=Mic (usb)"});
  size_t before = capturekit::Microphones().size();
  ASSERT_EQ(KcInit(), 1);
  ASSERT_EQ(capturekit::Microphones().size(), before + 1);
  EXPECT_EQ(capturekit::Microphones().back().m_strName, "USB");
}

TEST_F(DeviceListTest, BadIndexesGiveNeutralResults) {
  FakeCameras cams({kCameraA});
  ASSERT_EQ(KcInit(), 1);
  ASSERT_EQ(KcGetCameraCount(), 1);
  platform::WindowHandle w = platform::CreateSurfaceWindow(100, 100, platform::TimerMode::Manual);
  for (int bad : {-1, 1, 100}) {
    SCOPED_TRACE(bad);
    EXPECT_STREQ(KcGetDevName(bad), "");
    EXPECT_STREQ(KcGetCameraPID(bad), "");
    EXPECT_STREQ(KcGetCameraVID(bad), "");
    EXPECT_EQ(KcGetDeviceID(bad), 0);
    EXPECT_EQ(KcOpenCamera(bad, w), -6);
    EXPECT_EQ(KcGetResCount(bad), 0);
    EXPECT_EQ(KcGetResCountEx(bad), 0);
    EXPECT_EQ(KcGetResWidth(bad, 0), 0);
    EXPECT_EQ(KcGetZoomRate(bad), 0.0f);
    EXPECT_EQ(KcGetMaxZoomRatio(bad), 0.0f);
    int width = -7, height = -7;
    EXPECT_EQ(KcGetBuffer(bad, &width, &height), nullptr);
    EXPECT_EQ(width, -7);  // untouched
    KcRect r = KcGetRect(bad);
    EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0);
    EXPECT_EQ(KcDisplaySubImage(bad, 0, 0, 1, 1), 1);
    EXPECT_EQ(KcOpenSubCamera(bad, 0), bad);
    EXPECT_EQ(KcCloseCamera(bad), 0);
  }
  platform::DestroySurfaceWindow(w);
}

TEST_F(DeviceListTest, CountWithoutAnyVideoDeviceKeepsThePreviousCount) {
  FakeCameras cams({kCameraA, kCameraB});
  ASSERT_EQ(KcInit(), 1);
  ASSERT_EQ(KcGetCameraCount(), 2);
  cams.Write({kMicrophone});
  EXPECT_EQ(KcGetCameraCount(), -1);
  EXPECT_EQ(KcReload(), 0);
  EXPECT_STREQ(KcGetDevName(1), "Doc Camera B");  // count still 2
  // Only other cameras: an empty list, while the listing itself works.
  cams.Write({kOtherProduct});
  EXPECT_EQ(KcGetCameraCount(), 0);
  EXPECT_STREQ(KcGetDevName(0), "");
}

TEST_F(DeviceListTest, UninitEmptiesTheListAndIdsKeepCounting) {
  FakeCameras cams({kCameraA});
  ASSERT_EQ(KcInit(), 1);
  ASSERT_EQ(KcGetCameraCount(), 1);
  KcUninit();
  EXPECT_STREQ(KcGetDevName(0), "");  // count is still 1, the list empty
  EXPECT_EQ(KcIsDevChange(), 1);
  ASSERT_EQ(KcInit(), 1);
  EXPECT_EQ(KcGetDeviceID(0), 1);
  // A second KcInit appends every device again.
  ASSERT_EQ(KcInit(), 1);
  ASSERT_EQ(KcGetCameraCount(), 1);
  EXPECT_EQ(KcIsDevChange(), 1);
}

TEST_F(DeviceListTest, ReloadKeepsOpenCamerasAndGivesOthersNewRecords) {
  FakeCameras cams({kCameraA, kCameraB});
  ASSERT_EQ(KcInit(), 1);
  ASSERT_EQ(KcGetCameraCount(), 2);
  platform::WindowHandle w = platform::CreateSurfaceWindow(160, 120, platform::TimerMode::Manual);
  ASSERT_EQ(KcOpenCamera(1, w), 0);
  int id0 = KcGetDeviceID(0), id1 = KcGetDeviceID(1);
  const char* dropped_name = KcGetDevName(0);
  // Camera A unplugged, a new camera plugged in.
  std::string camera_c = "kind=video;vid=1dfc;pid=8613;name=Doc Camera C;formats=YUY2 320x240";
  cams.Write({kCameraB, camera_c});
  EXPECT_EQ(KcGetCameraCount(), 2);
  ASSERT_EQ(KcReload(), 1);
  EXPECT_EQ(KcGetDeviceID(0), id1);
  EXPECT_STREQ(KcGetDevName(0), "Doc Camera B");
  EXPECT_STREQ(KcGetDevName(1), "Doc Camera C");
  EXPECT_GT(KcGetDeviceID(1), id1);
  EXPECT_EQ(KcGetDeviceIndex(id0), -1);
  // The dropped record stays alive until KcUninit, so a text handed out earlier is still good.
  EXPECT_STREQ(dropped_name, "Doc Camera A");
  EXPECT_EQ(capturekit::Devices().dropped.size(), 1u);
  KcUninit();
  platform::DestroySurfaceWindow(w);
}

TEST_F(DeviceListTest, SettersIgnoreValuesOutsideTheirRange) {
  FakeCameras cams({kCameraA});
  ASSERT_EQ(KcInit(), 1);
  ASSERT_EQ(KcGetCameraCount(), 1);
  auto& camera = capturekit::DeviceAt(0)->m_camera;
  EXPECT_EQ(camera.jpeg_quality(), 80);
  KcSetJpgQuality(0, 0);
  KcSetJpgQuality(0, 101);
  EXPECT_EQ(camera.jpeg_quality(), 80);
  KcSetJpgQuality(0, 100);
  EXPECT_EQ(camera.jpeg_quality(), 100);
  KcSetColorSpace(0, 1);
  EXPECT_EQ(camera.requested_subtype(), "MJPG");
  KcSetDefaultColorSpace(0, 2);
  EXPECT_EQ(camera.requested_subtype(), "YUY2");
  // The built-in scan sizes of a model-class 0 camera.
  auto& sizes = camera.preview().scan_sizes();
  ASSERT_EQ(sizes.size(), 5u);
  EXPECT_EQ(sizes[1].name, "A4");
  EXPECT_FLOAT_EQ(sizes[4].right, 0.632f);
}

TEST_F(DeviceListTest, SharedRotateAngle) {
  FakeCameras cams({kCameraA});
  ASSERT_EQ(KcInit(), 1);
  ASSERT_EQ(KcGetCameraCount(), 1);
  KcSetRotate(0, 2);
  EXPECT_EQ(KcGetRotateAngle(), 180);
  KcSetRotate(0, 0);
  EXPECT_EQ(KcGetRotateAngle(), 180);  // the preview turns back, the shared angle stays
  EXPECT_EQ(capturekit::DeviceAt(0)->m_camera.preview().rotation(), 0);
  KcRotateRight(0);
  EXPECT_EQ(KcGetRotateAngle(), 270);
  EXPECT_EQ(capturekit::DeviceAt(0)->m_camera.preview().rotation(), 270);
  KcSetRotate(5, 1);  // a bad index still sets the shared angle
  EXPECT_EQ(KcGetRotateAngle(), 90);
  KcSetRotate(0, 7);
  EXPECT_EQ(KcGetRotateAngle(), 90);
  KcRotateLeft(0);
  KcRotateLeft(0);
  EXPECT_EQ(KcGetRotateAngle(), -90);
  EXPECT_EQ(capturekit::DeviceAt(0)->m_camera.preview().rotation(), 270);
  KcOpenCamera(9, nullptr);  // resets the angle even for a bad index
  EXPECT_EQ(KcGetRotateAngle(), 0);
}

}  // namespace
