// The built CAM_COMM_PLIX.dll loaded by path from a brand folder, as its callers load it: start-up
// and unload run with the load, and the functions are found by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <ctime>

#include "camera/driver/cam_comm.h"
#include "camera/driver/tests/driver_fixture.h"
#include "platform/imaging/image_kit.h"
#include "platform/usb_devices.h"
#include "testing/decoders.h"

namespace {

using namespace cam_driver_testing;

// Runs the built library in place of the fixture's driver object, which stays unset here. The
// fixture's seams do not apply, so waits are real and the USB list comes from a folder named by an
// environment variable. Calls(), Log() and LiveHandles() still work because they only read files.
class DriverLibraryTest : public DriverTest {
 protected:
  // The base goes first: it creates folder_, which the copy needs, and puts the fake Optidrive in
  // it.
  void SetUp() override {
    DriverTest::SetUp();
    testing_support::CopyWithDecoders(CAM_COMM_PLIX_PATH, folder_ + "/CAM_COMM_PLIX.dll");
  }
  void TearDown() override {
    // Closes a library that a failed assertion left open. This comes before the base clears the
    // control folder variable, as unloading still calls into the fake.
    if (library_) dlclose(library_);
    ::unsetenv(platform::kUsbDevicesDirVariable);
    DriverTest::TearDown();
  }

  // Loading runs the driver's start-up. A failed ASSERT leaves only this helper, not the test that
  // called it.
  void Open() {
    library_ = dlopen((folder_ + "/CAM_COMM_PLIX.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
  }
  void Close() {
    ASSERT_EQ(dlclose(library_), 0);
    // Keeps TearDown from closing the same handle twice.
    library_ = nullptr;
  }
  // Finds an exported function by name and gives it the type declared in the header. It uses
  // EXPECT because a fatal assertion cannot be used in a function that returns a value.
  template <typename F>
  F* Fn(const char* name) {
    void* symbol = dlsym(library_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<F*>(symbol);
  }

  void* library_ = nullptr;
};

std::string DateName(std::time_t when) {
  char name[64];
  std::strftime(name, sizeof name, "CAM_COM_PLIX_log_%Y%m%d.log", std::localtime(&when));
  return name;
}

TEST_F(DriverLibraryTest, LoadStartsTheDriverAndUnloadEndsIt) {
  // Old logs go at start-up: ten days ago (at noon, clear of midnight) but not nine.
  fs::create_directories(folder_ + "/log");
  // The integer division drops the time of day, which leaves midnight UTC; twelve hours are then
  // added.
  const std::time_t noon = std::time(nullptr) / 86400 * 86400 + 12 * 3600;
  const std::string tenDays = DateName(noon - 10 * 86400), nineDays = DateName(noon - 9 * 86400 + 3600);
  // Both files are written just now, so the driver can tell their age only from the date in the
  // name.
  std::ofstream(folder_ + "/log/" + tenDays) << "old";
  std::ofstream(folder_ + "/log/" + nineDays) << "kept";
  // The main camera is attached, as the USB device list shows it.
  const std::string usb = dir_ / "usb";
  fs::create_directories(usb + "/1-4");
  std::ofstream(usb + "/1-4/idVendor") << "0ac8\n";
  std::ofstream(usb + "/1-4/idProduct") << "3370\n";
  ::setenv(platform::kUsbDevicesDirVariable, usb.c_str(), 1);
  // The zero delay matters because the library really sleeps. The DPI pair takes effect only if
  // the driver finds the main camera in the USB folder above.
  Settings("[DPI]\nnValid=1\nnDPIx=300\nnDPIy=300\n[CameraSet]\nnDelayTime=0\n");

  Open();
  EXPECT_EQ(kit::CountEvents(control_, kOptidrive, "load"), 1);
  // No function has been called yet, so the load alone has removed the old log.
  EXPECT_FALSE(fs::exists(folder_ + "/log/" + tenDays));
  EXPECT_TRUE(fs::exists(folder_ + "/log/" + nineDays));

  auto init = Fn<decltype(CM_InitCamera)>("CM_InitCamera");
  auto start2 = Fn<decltype(CM_StartCamera_2)>("CM_StartCamera_2");
  auto grab = Fn<decltype(CM_GetImageBuffer)>("CM_GetImageBuffer");
  auto photo = Fn<decltype(CM_GetImage)>("CM_GetImage");
  auto stop = Fn<decltype(CM_StopCamera)>("CM_StopCamera");
  auto info = Fn<decltype(CM_GetDeviceInfo)>("CM_GetDeviceInfo");
  // These are only looked up, to show that the names are exported.
  for (const char* name : {"CM_StartCamera", "CM_SetAutoCropFlag", "CM_ShowPropertyPages", "CM_GetCameraID",
                           "CM_EnumVideoDevicesName", "CM_EnumVideoDeviceResolution"})
    Fn<void>(name);

  EXPECT_EQ(init(0, 100, 100, 0), 1);
  EXPECT_EQ(Calls("SetDPIParam"), std::vector<std::string>{"SetDPIParam(h2, 1, 300, 300)"});
  // The full size keeps the conversion on, which the 200 x 200 density of the photo below depends
  // on.
  ASSERT_EQ(start2(0, 2592, 1944, 24), 1);
  std::vector<unsigned char> frame(2592 * 1944 * 3);
  EXPECT_EQ(grab(0, frame.data(), 0), 1);
  // The pixel x = 20, y = 10 has the sum 30 in its third byte.
  EXPECT_EQ(frame[(10 * 2592 + 20) * 3 + 2], 30);  // red = x + y
  Script("GetImageFile size=120x90\n");
  const std::string shot = dir_ / "shot.png";
  EXPECT_EQ(photo(0, shot.c_str(), 0, 0, 70), 1);
  EXPECT_EQ(imaging::ReadDensityFile(shot), (imaging::Density{200, 200}));
  EXPECT_EQ(stop(0), 1);
  char text[256];
  int length = 0;
  EXPECT_EQ(info(text, &length), 0);
  EXPECT_NE(std::string(text, length).find(R"("DeviceModel":"KL31F")"), std::string::npos);

  Close();
  // The count shows that Optidrive was really let go, which a successful dlclose alone does not
  // prove.
  EXPECT_EQ(kit::CountEvents(control_, kOptidrive, "unload"), 1);
  EXPECT_EQ(LiveHandles(), 0);
  EXPECT_TRUE(Logged("********* InitInstance V1.0.0.9 20240520*********"));
  EXPECT_TRUE(Logged("加载动态库Optidrive.dll成功！"));
  EXPECT_TRUE(Logged("删除日志文件成功，日志文件路径= " + folder_ + "/log/" + tenDays));
  EXPECT_TRUE(Logged("释放动态库Optidrive.dll成功！"));
  EXPECT_TRUE(Logged("********* ExitInstance *********"));

  // A camera left running when the driver goes is stopped and released before Optidrive is freed.
  Open();
  ASSERT_EQ(Fn<decltype(CM_InitCamera)>("CM_InitCamera")(0, 100, 100, 0), 1);
  ASSERT_EQ(Fn<decltype(CM_StartCamera_2)>("CM_StartCamera_2")(0, 640, 480, 24), 1);
  ForgetCalls();
  Close();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"StopDevice(h2)", "ReleasePXCameraHandle(h2)"}));
  EXPECT_EQ(AtUnload(), (std::pair<int, std::size_t>{0, 2}));

  // The next load starts afresh: the camera must be opened again.
  Open();
  // Slot 0 was in use before the unload. The -1 shows that no slot survives into the next load.
  EXPECT_EQ(Fn<decltype(CM_StopCamera)>("CM_StopCamera")(0), -1);
  EXPECT_EQ(kit::CountEvents(control_, kOptidrive, "load"), 3);
}

TEST_F(DriverLibraryTest, LoadsWithoutTheCameraLibrary) {
  fs::remove(folder_ + "/" + kOptidrive);
  // Open() succeeds without Optidrive, so the driver must look for it at run time and cope with
  // its absence.
  Open();
  EXPECT_EQ(Fn<decltype(CM_InitCamera)>("CM_InitCamera")(0, 0, 0, 0), -1);
  EXPECT_STREQ(Fn<decltype(CM_EnumVideoDevicesName)>("CM_EnumVideoDevicesName")(), "");
  Close();
  EXPECT_TRUE(Logged("加载动态库Optidrive.dll失败！," + folder_));
  // Nothing was loaded, so nothing is reported as freed, yet the closing line is still written.
  EXPECT_FALSE(Logged("释放动态库Optidrive.dll成功！"));
  EXPECT_TRUE(Logged("********* ExitInstance *********"));
}

}  // namespace
