// The CM_ functions over the fake Optidrive.dll, through the driver object a load makes.
#include "camera/driver/camera_driver.h"

#include <gtest/gtest.h>

#include <cstring>

#include "camera/driver/driver_codes.h"
#include "camera/driver/tests/driver_fixture.h"
#include "platform/imaging/image_kit.h"

namespace {

using namespace cam_driver_testing;
using Strings = std::vector<std::string>;

// In CM_InitCamera the device enumeration uses handle h1 first; the slot's handle is h2.
constexpr const char* kSlot = "h2";

// Builds the text the fake records for a SetDPIParam call, ready to compare with Calls().
// DpiCall(1, 300, 300) gives "SetDPIParam(h2, 1, 300, 300)". The handle is fixed, so it fits only
// the slot opened by the first CM_InitCamera after a load.
std::string DpiCall(int enable, int x, int y) {
  return "SetDPIParam(" + std::string(kSlot) + ", " + std::to_string(enable) + ", " + std::to_string(x) + ", " +
         std::to_string(y) + ")";
}

// Each row is a fresh load with its own settings file and USB state. Without a file the caller's
// pair decides: a zero in it or 10000 x 10000 means off. With nValid=1 the file's pair is used
// instead, but only while the main camera is attached. Whenever conversion is off the driver sends
// 0 with 10000 x 10000, whatever pair it was given.
TEST_F(DriverTest, InitCameraChoosesTheDpiConversion) {
  struct Row {
    const char* name;
    const char* settings;  // nullptr: no settings file
    bool mainAttached;
    // The caller's arguments, not the file's values. The rows with nValid=1 pass 100, 100, so an
    // expected 300 can only have come from the file.
    int dpiX, dpiY;
    std::string expectedCall;
    const char* expectedLog;  // nullptr: no DPI log line
  } rows[] = {
      {"caller's pair", nullptr, false, 300, 300, DpiCall(1, 300, 300), "nDPI_Valid = 0,nDpiX = 300,nDpiY = 300"},
      {"10000 x 10000 is off", nullptr, false, 10000, 10000, DpiCall(0, 10000, 10000), "nDPI_Valid = 0"},
      {"a zero is off", nullptr, false, 0, 300, DpiCall(0, 10000, 10000), "nDPI_Valid = 0"},
      {"10000 x 300 is on", nullptr, false, 10000, 300, DpiCall(1, 10000, 300),
       "nDPI_Valid = 0,nDpiX = 10000,nDpiY = 300"},
      {"file's pair with the main camera", "[DPI]\nnValid=1\nnDPIx=300\nnDPIy=250\n", true, 100, 100,
       DpiCall(1, 300, 250), "nDPI_ValidPX = 1,nDpiX = 300,nDpiY = 250"},
      {"file's pair without it", "[DPI]\nnValid=1\nnDPIx=300\nnDPIy=300\n", false, 100, 100,
       DpiCall(0, 10000, 10000), "nDPI_ValidPX = 1,非主摄像头，不转DPI"},
      {"upper-case MainID still found", "[Main]\nMainID=VID_0AC8&PID_3370\n[DPI]\nnValid=1\nnDPIx=300\nnDPIy=300\n",
       true, 100, 100, DpiCall(1, 300, 300), "nDPI_ValidPX = 1,nDpiX = 300,nDpiY = 300"},
      {"other nValid", "[DPI]\nnValid=2\n", true, 300, 300, DpiCall(0, 10000, 10000), nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Logged() searches the whole log folder, so a line left by an earlier row would satisfy this
    // one and would spoil the checks for a missing line.
    fs::remove_all(folder_ + "/log");
    // Settings() runs only for rows that have text. Without this removal a row with nullptr could
    // read the file of the row before it.
    fs::remove(folder_ + "/QuobCameraSet.dll");
    if (row.settings) Settings(row.settings);
    usb_.clear();
    // The seam looks the id up by exact text, so the driver has to ask in lower case even where
    // the file spells MainID in upper case.
    if (row.mainAttached) usb_.insert("vid_0ac8&pid_3370");
    ForgetCalls();
    EXPECT_EQ(Load().InitCamera(0, row.dpiX, row.dpiY, 1), 1);
    EXPECT_EQ(Calls("SetDPIParam"), Strings{row.expectedCall});
    // The crop flag 1 given to InitCamera arrives as the first value after the handle.
    EXPECT_EQ(Calls("SetPreviewParam"), Strings{"SetPreviewParam(h2, 1, 0)"});
    if (row.expectedLog) {
      EXPECT_TRUE(Logged(row.expectedLog)) << Log();
    }
    if (row.settings) {
      // usbAsked_ is not cleared between rows, so only its newest entry is looked at. The same id
      // is expected from rows whose file has no MainID, which makes it the driver's default.
      EXPECT_EQ(usbAsked_.back(), "vid_0ac8&pid_3370");
      EXPECT_EQ(Logged("存在高拍仪"), row.mainAttached);
    } else {
      EXPECT_TRUE(Logged("QuobCameraSet配置文件丢失"));
    }
    // Load() builds the new driver before it drops the one it replaces. Unloading here keeps two
    // drivers from sharing the folder and lets the next row delete the log.
    Unload();
  }
}

TEST_F(DriverTest, InitCameraOpensSelectsAndKeepsARunningCamera) {
  auto& driver = Load();
  EXPECT_EQ(driver.InitCamera(0, 0, 0, 0), 1);
  // The complete list pins the order: the enumeration's handle h1 is released before the slot's
  // handle is created, and the camera is selected before the preview and DPI values are sent to
  // it.
  EXPECT_EQ(Calls(), (Strings{"CreatePXCameraHandle()", "EnumVideoDevicesName(h1, 0, 256, 0)",
                              "ReleasePXCameraHandle(h1)", "CreatePXCameraHandle()", "SetVideoDevicebyID(h2, 0)",
                              "SetPreviewParam(h2, 0, 0)", DpiCall(0, 10000, 10000)}));
  // Logged() matches from the end of the time stamp to the line break, so the whole message must
  // agree, not just a part of it.
  EXPECT_TRUE(Logged("****Start****20231206 TEST add LOGFILE"));
  EXPECT_TRUE(Logged("*** CM_InitCamera nID = 0 nDpiX = 0 nDpiY = 0 nCropFlag = 0 ***"));
  EXPECT_TRUE(Logged("szEnumDeviceName = Document Camera (VID_0AC8&PID_3370)"));

  // Again while the camera previews: the handle and the selection stay.
  CM_WINDOW window = 0x1234;
  // The preview has to be running, because the next InitCamera asks the camera for its status and
  // leaves the selection alone only if it is previewing.
  ASSERT_EQ(driver.StartCamera(0, &window, 640, 480, 24), 1);
  ForgetCalls();
  EXPECT_EQ(driver.InitCamera(0, 0, 0, 1), 1);
  EXPECT_EQ(Calls("SetVideoDevicebyID"), Strings{});
  EXPECT_EQ(Calls("GetCurrentStatus"), Strings{"GetCurrentStatus(h2)"});
  EXPECT_TRUE(Logged("GetCurrentStatus Camera Is previewing"));
  // ForgetCalls() removes only the call record, not the handle count. One live handle means the
  // slot reused h2 and the enumeration gave its own back.
  EXPECT_EQ(LiveHandles(), 1);

  // A camera that is not there: the handle stays in the slot and the next call selects again.
  EXPECT_EQ(driver.InitCamera(3, 0, 0, 0), cam_driver::kFailed);
  EXPECT_TRUE(Logged("SetVideoDevicebyID fail"));
  // Slot 0 still holds the previewing camera and slot 3 now holds a handle with no camera
  // selected.
  EXPECT_EQ(LiveHandles(), 2);
  EXPECT_EQ(driver.InitCamera(3, 0, 0, 0), cam_driver::kFailed);
  // A different log line from the first failure: this time the slot already had a handle, so the
  // driver went through the status check before it selected again.
  EXPECT_TRUE(Logged("GetCurrentStatus SetVideoDevicebyID1 fail"));
  // The count has not grown, so repeated failures on one slot do not pile up handles.
  EXPECT_EQ(LiveHandles(), 2);
}

// Covers the ways InitCamera can fail: an index out of range, a MainID that is too short, no
// handle for the slot, and parameters the camera refuses.
TEST_F(DriverTest, InitCameraRefusesBadIndexesShortIdsAndRefusals) {
  auto& driver = Load();
  for (int id : {10, -1}) {
    ForgetCalls();
    EXPECT_EQ(driver.InitCamera(id, 0, 0, 0), cam_driver::kFailed);
    EXPECT_TRUE(Logged("Camera nID > CV_NUM err"));
    EXPECT_EQ(Calls("SetVideoDevicebyID"), Strings{});
  }
  // LiveHandles() gives -1 when the fake has written no count, so 0 means that Optidrive was there
  // and holds nothing for the refused calls.
  EXPECT_EQ(LiveHandles(), 0);

  // MainID: 16 characters are too few, 17 pass.
  Settings("[Main]\nMainID=VID_0AC8&PID_337\n");
  // The file is written after Load(), so InitCamera has to read it itself. A short MainID has its
  // own result code, distinct from kFailed.
  EXPECT_EQ(driver.InitCamera(0, 0, 0, 0), cam_driver::kMainIdTooShort);
  EXPECT_TRUE(Logged("MainID length < 16 fail"));
  Settings("[Main]\nMainID=VID_0AC8&PID_3370\n");
  EXPECT_EQ(driver.InitCamera(0, 0, 0, 0), 1);

  Script("CreatePXCameraHandle result=1,0\n");  // the enumeration's handle, then none for the slot
  // Camera 1 is used because slot 0 already holds a handle from the call above and would not ask
  // for another.
  EXPECT_EQ(driver.InitCamera(1, 0, 0, 0), cam_driver::kFailed);
  EXPECT_TRUE(Logged("CreatePXCameraHandle fail"));

  // Both calls are refused in one script. Finding both log lines shows that a refused
  // SetPreviewParam does not keep SetDPIParam from being tried.
  Script("SetDPIParam result=0\nSetPreviewParam result=0\n");
  EXPECT_EQ(driver.InitCamera(0, 0, 0, 0), cam_driver::kFailed);
  EXPECT_TRUE(Logged("SetPreviewParam fail"));
  EXPECT_TRUE(Logged("SetDPIParam  fail"));
}

// Follows StartCamera through its steps of format, window, preview and camera values, first with
// success and then with a refusal at each of the first three.
TEST_F(DriverTest, StartCameraRetriesWith16BitsAndAppliesSettingsToCameraZeroOnly) {
  // Each key has its own value, so a mix-up between two parameters would show in the recorded
  // calls. The list below has seven SetCameraParam calls, numbered 0 to 6; nWhiteBalance=8 is not
  // sent.
  Settings("[CameraSet]\nnValid=1\nnBrightness=1\nnContrast=2\nnHue=3\nnSaturation=4\nnSharpness=5\nnGamma=6\n"
           "nExposure=-7\nnWhiteBalance=8\nnDelayTime=0\n");
  // The fake accepts only 16 bits here, which forces the second try after 24 is refused. The
  // second device gives camera 1 something to open.
  Script("Optidrive devices=VID_0AC8&PID_3370,VID_2D9A&PID_6310 formats=16\n");
  auto& driver = Load();
  ASSERT_EQ(driver.InitCamera(0, 0, 0, 0), 1);
  ForgetCalls();
  CM_WINDOW window = 0xABCD;
  // The window is passed by pointer and its value goes on to the camera: 0xABCD is 43981 in the
  // recorded call and 0x0000abcd in the log.
  EXPECT_EQ(driver.StartCamera(0, &window, 1280, 960, 24), 1);
  EXPECT_EQ(Calls(), (Strings{"SetVideoDeviceFormat(h2, 1280, 960, 24, 0, 0)",
                              "SetVideoDeviceFormat(h2, 1280, 960, 16, 0, 0)", "SetVideoPreviewWindow(h2, 43981)",
                              "StartPreview(h2)", "SetCameraParam(h2, 0, 1)", "SetCameraParam(h2, 1, 2)",
                              "SetCameraParam(h2, 2, 3)", "SetCameraParam(h2, 3, 4)", "SetCameraParam(h2, 4, 5)",
                              "SetCameraParam(h2, 5, 6)", "SetCameraParam(h2, 6, -7)"}));
  EXPECT_TRUE(Logged("CM_StartCamera nID = 0 hWnd = 0x0000abcd nWidth = 1280 nHeight = 960 nBitCount = 24"));

  // Camera 1 gets none of them.
  ASSERT_EQ(driver.InitCamera(1, 0, 0, 0), 1);
  ForgetCalls();
  EXPECT_EQ(driver.StartCamera(1, &window, 640, 480, 16), 1);
  EXPECT_EQ(Calls("SetCameraParam"), Strings{});

  // Refusals: format (-2), window (-3); a refused start still applies the values.
  Script("Optidrive formats=8\n");
  // Neither 24 nor the fallback 16 is accepted, so the start ends before the window is set.
  EXPECT_EQ(driver.StartCamera(0, &window, 640, 480, 24), cam_driver::kFormatRefused);
  Script("SetVideoPreviewWindow result=0\n");
  // Script() replaces the rules written before it. The format limit is therefore gone and the call
  // gets as far as the window.
  EXPECT_EQ(driver.StartCamera(0, &window, 640, 480, 24), cam_driver::kWindowRefused);
  Script("StartPreview result=0\n");
  ForgetCalls();
  // A null window pointer does not stop the call from reaching StartPreview. The 0 returned is the
  // camera's own result, not kFailed.
  EXPECT_EQ(driver.StartCamera(0, nullptr, 640, 480, 24), 0);
  EXPECT_EQ(Calls("SetCameraParam").size(), 7u);
}

// StartCamera2 compares the requested size with the main size. Below it the DPI conversion goes
// off, and that also decides how GetImage treats the photo later.
TEST_F(DriverTest, WindowlessStartBelowTheMainSizeSwitchesDpiOff) {
  auto& driver = Load();
  ASSERT_EQ(driver.InitCamera(0, 300, 300, 0), 1);
  ForgetCalls();
  EXPECT_EQ(driver.StartCamera2(0, 1280, 960, 16), 1);
  // The conversion is switched off before the format is set, and window 0 is sent because there is
  // no window to draw in.
  EXPECT_EQ(Calls(), (Strings{DpiCall(0, 10000, 10000), "SetVideoDeviceFormat(h2, 1280, 960, 16, 0, 0)",
                              "SetVideoPreviewWindow(h2, 0)", "StartPreview(h2)"}));
  EXPECT_TRUE(Logged("SetDPIParam10000 nRet = 1"));
  // The photo is renamed, not re-saved: it keeps the camera's JPEG under the .bmp name.
  const std::string photo = dir_ / "p.bmp";
  ASSERT_EQ(driver.GetImage(0, photo.c_str(), 0, 0, 80), 1);
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(imaging::ReadFileBytes(photo, bytes));
  EXPECT_EQ(imaging::SniffFormat(bytes), imaging::Format::kJpeg);
  EXPECT_FALSE(Logged("***isSet200Dpi***"));

  // At the main size (here set smaller in the file) the conversion stays on.
  Settings("[Main]\nMainWidth=320\nMainHeight=240\n");
  // The earlier start switched the conversion off. This call switches it on again with 300 x 300
  // and picks up the new main size.
  ASSERT_EQ(driver.InitCamera(0, 300, 300, 0), 1);
  // InitCamera has just sent its own SetDPIParam. Dropping that record makes the empty list below
  // speak for StartCamera2 alone.
  ForgetCalls();
  EXPECT_EQ(driver.StartCamera2(0, 320, 240, 24), 1);
  EXPECT_EQ(Calls("SetDPIParam"), Strings{});
}

// At 640 x 480 nFormat in the settings file overrides the caller's bit count when it is 24 or 16.
// The file changes between the rows without another InitCamera, so StartCamera2 has to read it
// each time.
TEST_F(DriverTest, WindowlessStartAt640x480TakesTheFormatFromTheFile) {
  auto& driver = Load();
  ASSERT_EQ(driver.InitCamera(0, 0, 0, 0), 1);
  struct Row {
    const char* settings;
    int result;
    const char* formatCall;
  } rows[] = {
      {"[AssCam]\nnFormat=24\n", 1, "SetVideoDeviceFormat(h2, 640, 480, 24, 0, 0)"},
      {"[AssCam]\nnFormat=16\n", 1, "SetVideoDeviceFormat(h2, 640, 480, 16, 0, 0)"},
      {"[AssCam]\nnFormat=8\n", cam_driver::kFailed, "SetVideoDeviceFormat(h2, 640, 480, 1, 0, 0)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.settings);
    Settings(row.settings);
    ForgetCalls();
    // The caller passes 1, a value the camera refuses, so 24 and 16 can only come from the file.
    // In the row with nFormat=8 the recorded call carries 1, and its single entry shows that there
    // is no second try with 16 bits as in StartCamera.
    EXPECT_EQ(driver.StartCamera2(0, 640, 480, 1), row.result);
    EXPECT_EQ(Calls("SetVideoDeviceFormat"), Strings{row.formatCall});
  }
  EXPECT_TRUE(Logged("para.tempnFormat = 24 "));
  EXPECT_TRUE(Logged("SetVideoDeviceFormat fail"));
  Settings("");
  Script("SetVideoPreviewWindow result=0\n");
  // StartCamera2 reports a refused window or preview as kFailed, where StartCamera returns
  // kWindowRefused or the camera's 0.
  EXPECT_EQ(driver.StartCamera2(0, 2592, 1944, 24), cam_driver::kFailed);
  EXPECT_TRUE(Logged("SetVideoPreviewWindow fail"));
  Script("StartPreview result=0\n");
  EXPECT_EQ(driver.StartCamera2(0, 2592, 1944, 24), cam_driver::kFailed);
  EXPECT_TRUE(Logged("StartPreview fail"));
}

// GetImageBuffer copies a frame only if it fits the size given at the start, because the caller's
// buffer carries no length of its own.
TEST_F(DriverTest, FramesAreCopiedWithinTheStartedSize) {
  auto& driver = Load();
  ASSERT_EQ(driver.InitCamera(0, 0, 0, 0), 1);
  ASSERT_EQ(driver.StartCamera2(0, 64, 48, 24), 1);
  // One spare byte behind the frame shows that nothing is written past it.
  std::vector<unsigned char> frame(64 * 48 * 3 + 1, 0xEE);
  // The rotation of 90 is logged but not applied: the pattern check below expects the rows in
  // their unrotated places.
  ASSERT_EQ(driver.GetImageBuffer(0, frame.data(), 90), 1);
  bool pattern = true;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      // Rows are packed without padding, three bytes to a pixel. The pixel x = 2, y = 1 starts at
      // (1 * 64 + 2) * 3 = 198 and holds 2, 1, 3. The largest sum is 63 + 47 = 110, which fits in
      // a byte.
      const unsigned char* px = &frame[(y * 64 + x) * 3];
      pattern = pattern && px[0] == x && px[1] == y && px[2] == x + y;
    }
  EXPECT_TRUE(pattern);
  EXPECT_EQ(frame.back(), 0xEE);
  EXPECT_TRUE(Logged("CM_GetImageBuffer nID = 0  nRotate = 90 "));
  EXPECT_TRUE(Logged("CM_GetImageBuffer 1, 64,48"));

  // The first-frame lines come once per CM_InitCamera; a null buffer still clears them.
  fs::remove_all(folder_ + "/log");
  fs::create_directories(folder_ + "/log");
  // The driver stays loaded while its log folder is replaced. Closing the log makes it let go of
  // the deleted file, so that later lines end up where Logged() can find them.
  driver.log().Close();
  ASSERT_EQ(driver.InitCamera(0, 0, 0, 0), 1);
  EXPECT_EQ(driver.GetImageBuffer(0, nullptr, 0), 1);
  // A rotation of 7 is accepted like any other. It leaves no line because the call with the null
  // buffer has already used up the first-frame lines.
  EXPECT_EQ(driver.GetImageBuffer(0, frame.data(), 7), 1);
  EXPECT_TRUE(Logged("CM_GetImageBuffer nID = 0  nRotate = 0 "));
  EXPECT_FALSE(Logged("CM_GetImageBuffer nID = 0  nRotate = 7 "));

  // A frame larger than the started size is refused, not copied.
  Script("GetImageData frame=640x480\n");
  // The earlier frames left their pattern in the buffer. Refilling it makes an untouched first
  // byte recognisable: a 640 x 480 frame needs 921600 bytes and the buffer has 9217.
  std::fill(frame.begin(), frame.end(), 0xEE);
  EXPECT_EQ(driver.GetImageBuffer(0, frame.data(), 0), cam_driver::kFailed);
  EXPECT_EQ(frame.front(), 0xEE);

  // Up to three tries.
  Script("GetImageData result=0,0,5\n");
  ForgetCalls();
  // Results of 0 lead to another try. The first positive result is returned as it is, so the
  // caller sees 5 and not 1.
  EXPECT_EQ(driver.GetImageBuffer(0, frame.data(), 0), 5);
  EXPECT_EQ(Calls("GetImageData").size(), 3u);
  Script("GetImageData result=-1\n");
  ForgetCalls();
  EXPECT_EQ(driver.GetImageBuffer(0, frame.data(), 0), cam_driver::kFailed);
  // A negative result is retried like 0. After the third try the driver gives up and returns
  // kFailed instead of the camera's own value.
  EXPECT_EQ(Calls("GetImageData"), Strings(3, "GetImageData(h2, 2)"));
  EXPECT_TRUE(Logged("GetImageData -1, 0,0"));
  EXPECT_TRUE(Logged("CM_GetImageBuffer fail"));
}

// With conversion on, the camera writes a temporary JPEG named after the photo plus "_b.jpg". The
// driver decodes it, saves it again under the real name and deletes the temporary file.
TEST_F(DriverTest, PhotosAreResavedAt200DpiInTheFormatOfTheExtension) {
  auto& driver = Load();
  ASSERT_EQ(driver.InitCamera(0, 300, 300, 1), 1);
  CM_WINDOW window = 0;
  // StartCamera does not switch the conversion off for a small picture as StartCamera2 does, so 96
  // x 64 still gets re-saved.
  ASSERT_EQ(driver.StartCamera(0, &window, 96, 64, 24), 1);
  // An extension counts when it is all lower or all upper case. Mixed case, an unknown extension
  // or none at all falls back to JPEG.
  struct Row {
    const char* name;
    imaging::Format format;
  } rows[] = {
      {"a.jpg", imaging::Format::kJpeg}, {"a.JPG", imaging::Format::kJpeg}, {"a.bmp", imaging::Format::kBmp},
      {"b.BMP", imaging::Format::kBmp},  {"a.png", imaging::Format::kPng},  {"b.PNG", imaging::Format::kPng},
      {"a.gif", imaging::Format::kGif},  {"b.GIF", imaging::Format::kGif},  {"c.Bmp", imaging::Format::kJpeg},
      {"a.tif", imaging::Format::kJpeg}, {"noext", imaging::Format::kJpeg},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string photo = dir_ / row.name;
    // The stream is a temporary and closes at the end of the statement, so the old content is on
    // disk before GetImage has to replace it.
    std::ofstream(photo) << "an older photo";
    ASSERT_EQ(driver.GetImage(0, photo.c_str(), 0, 0, 80), 1);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(imaging::ReadFileBytes(photo, bytes));
    // The format is judged from the bytes, because the name would look right even if the camera's
    // JPEG had only been renamed.
    EXPECT_EQ(imaging::SniffFormat(bytes), row.format);
    // GIF has no resolution field.
    EXPECT_EQ(imaging::ReadDensity(bytes),
              (row.format == imaging::Format::kGif ? imaging::Density{} : imaging::Density{200, 200}));
    imaging::Image picture;
    ASSERT_TRUE(imaging::Decode(bytes, picture));
    EXPECT_EQ(picture.width, 96);
    EXPECT_EQ(picture.height, 64);
    EXPECT_FALSE(fs::exists(photo + "_b.jpg"));
  }
  // The 1 after the file name is the crop flag kept from InitCamera. GetImage has no crop argument
  // of its own.
  EXPECT_EQ(Calls("GetImageFile").front(), "GetImageFile(h2, \"" + dir_.path() + "/a.jpg_b.jpg\", 1, 0, 0, 0, 80)");
  // Two of them kept in the build folder for a person to look at.
  for (const char* name : {"a.png", "a.gif"})
    fs::copy_file(dir_ / name, std::string(CAM_PICTURE_DIR) + "/resaved_" + name, fs::copy_options::overwrite_existing);
  // Each photo waits once for 300 ms. The seam only records the waits, so the eleven rows give
  // eleven entries and take no real time.
  EXPECT_EQ(sleeps_, std::vector<int>(std::size(rows), 300));
  for (const char* line : {"***isSet200Dpi***", "X&Y set200", "setJPGQuality", "DeleteTmpFile", "CM_GetImage END"})
    EXPECT_TRUE(Logged(line)) << line;
  // The picture size follows this text on the same line. Logged() would demand the line break
  // right after it, so the log is searched directly, in its own GBK bytes.
  EXPECT_TRUE(Log().find(platform::Utf8ToGbk("***图片大小：")) != std::string::npos);
  EXPECT_TRUE(Logged("*** CM_GetImage nID = 0 szFileName = " + dir_.path() +
                     "/a.jpg  nRotate = 0 nColorType = 0 nJpgQuality = 80 ***"));
}

// With conversion off the camera's temporary file becomes the photo unchanged: still a JPEG
// without a resolution, even under a .png name.
TEST_F(DriverTest, WithoutConversionThePhotoIsRenamedOverAnOlderOne) {
  auto& driver = Load();
  ASSERT_EQ(driver.InitCamera(0, 0, 0, 0), 1);
  ASSERT_EQ(driver.StartCamera2(0, 64, 48, 24), 1);
  const std::string photo = dir_ / "p.png";
  std::ofstream(photo) << "an older photo";
  ASSERT_EQ(driver.GetImage(0, photo.c_str(), 0, 0, 60), 1);
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(imaging::ReadFileBytes(photo, bytes));
  EXPECT_EQ(imaging::SniffFormat(bytes), imaging::Format::kJpeg);
  EXPECT_EQ(imaging::ReadDensity(bytes), imaging::Density{});
  EXPECT_FALSE(fs::exists(photo + "_b.jpg"));

  // A name far longer than the old 256-byte buffer keeps its whole temporary name.
  std::string deep = dir_.path();
  // Four folders of 80 characters, each with its slash, add 324 characters. The path is long while
  // every single name in it stays short.
  for (int i = 0; i < 4; ++i) deep += "/" + std::string(80, 'd');
  fs::create_directories(deep);
  const std::string longName = deep + "/long.jpg";
  ASSERT_GT(longName.size(), 300u);
  EXPECT_EQ(driver.GetImage(0, longName.c_str(), 0, 0, 60), 1);
  EXPECT_TRUE(fs::exists(longName));
  EXPECT_EQ(Calls("GetImageFile").back(), "GetImageFile(h2, \"" + longName + "_b.jpg\", 0, 0, 0, 0, 60)");
}

TEST_F(DriverTest, FailedPhotosAreReportedAndLeaveNoTemporaryFile) {
  auto& driver = Load();
  ASSERT_EQ(driver.InitCamera(0, 300, 300, 0), 1);
  CM_WINDOW window = 0;
  ASSERT_EQ(driver.StartCamera(0, &window, 64, 48, 24), 1);
  const std::string photo = dir_ / "p.jpg";
  // Two ways to fail: the camera refuses the photo, or it reports success but leaves a file that
  // cannot be decoded. The caller gets kFailed for both.
  for (const char* script : {"GetImageFile result=0\n", "GetImageFile write=junk\n"}) {
    SCOPED_TRACE(script);
    Script(script);
    EXPECT_EQ(driver.GetImage(0, photo.c_str(), 0, 0, 60), cam_driver::kFailed);
    EXPECT_FALSE(fs::exists(photo));
    EXPECT_FALSE(fs::exists(photo + "_b.jpg"));
  }
  EXPECT_TRUE(Logged("funCamera.GetImageFile fail "));

  // The re-saved picture cannot take the name (a folder holds it), nor can the rename without
  // conversion.
  Script("");
  const std::string taken = dir_ / "taken.jpg";
  // A folder with something in it can be neither overwritten nor replaced by a rename. The last
  // check shows that the driver did not clear it away to make room.
  fs::create_directories(taken + "/inside");
  EXPECT_EQ(driver.GetImage(0, taken.c_str(), 0, 0, 60), cam_driver::kFailed);
  EXPECT_FALSE(fs::exists(taken + "_b.jpg"));
  // Starting without a window at 64 x 48 turns the conversion off, so the same name now goes
  // through the rename instead of the re-save.
  ASSERT_EQ(driver.StartCamera2(0, 64, 48, 24), 1);
  EXPECT_EQ(driver.GetImage(0, taken.c_str(), 0, 0, 60), cam_driver::kFailed);
  EXPECT_FALSE(fs::exists(taken + "_b.jpg"));
  EXPECT_TRUE(fs::exists(taken + "/inside"));
}

// A successful stop stops the device, releases its handle, empties the slot and then sleeps for
// the delay in the settings. The sleeps are recorded by the seam.
TEST_F(DriverTest, StopReleasesTheCameraOnceAndWaits) {
  auto& driver = Load();
  // No settings were ever read: no wait.
  ASSERT_EQ(driver.InitCamera(0, 0, 0, 0), 1);
  EXPECT_EQ(driver.StopCamera(0), 1);
  // The sleep is still called when there is nothing to wait for, with 0.
  EXPECT_EQ(sleeps_, std::vector<int>{0});
  EXPECT_TRUE(Logged("funCamera.ReleasePXCameraHandl,1"));
  EXPECT_TRUE(Logged("****End****"));
  EXPECT_EQ(LiveHandles(), 0);

  // Twice: the second finds the slot empty.
  ForgetCalls();
  EXPECT_EQ(driver.StopCamera(0), cam_driver::kFailed);
  EXPECT_TRUE(Logged("funCamera.StopDevice fail"));
  EXPECT_EQ(Calls(), Strings{});

  // A file without nDelayTime waits 500 ms; the file's value otherwise.
  Settings("[CameraSet]\nnValid=0\n");
  ASSERT_EQ(driver.InitCamera(0, 0, 0, 0), 1);
  // nDelayTime counts whatever nValid says: the section is marked not valid here and the default
  // of 500 ms still applies.
  EXPECT_EQ(driver.StopCamera(0), 1);
  Settings("[CameraSet]\nnDelayTime=20\n");
  ASSERT_EQ(driver.InitCamera(0, 0, 0, 0), 1);
  Script("StopDevice result=0\n");
  EXPECT_EQ(driver.StopCamera(0), cam_driver::kFailed);
  EXPECT_EQ(LiveHandles(), 1);  // a refused stop keeps the handle
  Script("");
  EXPECT_EQ(driver.StopCamera(0), 1);
  // One entry for each successful stop. Neither the stop on the empty slot nor the refused one
  // waited.
  EXPECT_EQ(sleeps_, (std::vector<int>{0, 500, 20}));
  EXPECT_EQ(driver.StopCamera(10), cam_driver::kFailed);
}

// Destroying the driver has to clean up every slot that holds a handle while Optidrive is still
// loaded, since the calls go into that library.
TEST_F(DriverTest, UnloadStopsAndReleasesHeldCamerasBeforeTheLibraryGoes) {
  auto& driver = Load();
  ASSERT_EQ(driver.InitCamera(0, 0, 0, 0), 1);
  ASSERT_EQ(driver.StartCamera2(0, 640, 480, 24), 1);
  // A camera that is not attached still holds its handle.
  ASSERT_EQ(driver.InitCamera(3, 0, 0, 0), cam_driver::kFailed);
  ASSERT_EQ(LiveHandles(), 2);
  ForgetCalls();
  Unload();
  // Each InitCamera uses two handles, one to enumerate and one for the slot. Slot 0 took h1 and
  // h2, slot 3 took h3 and h4, so h2 and h4 are left. StopDevice is sent to h4 as well, although
  // that camera never started.
  EXPECT_EQ(Calls(), (Strings{"StopDevice(h2)", "ReleasePXCameraHandle(h2)", "StopDevice(h4)",
                              "ReleasePXCameraHandle(h4)"}));
  // Nothing was left live when the library went, and nothing called into it after.
  EXPECT_EQ(AtUnload(), (std::pair<int, std::size_t>{0, 4}));
  // Unlike StopCamera, unloading does not wait between the cameras.
  EXPECT_EQ(sleeps_, std::vector<int>{});
  EXPECT_TRUE(Logged("释放动态库Optidrive.dll成功！"));
}

TEST_F(DriverTest, SlotFunctionsRefuseBadIndexesAndEmptySlots) {
  auto& driver = Load();
  CM_WINDOW window = 0;
  // Far too small for a real frame, which is fine only because the driver must refuse before it
  // copies anything.
  unsigned char frame[16];
  const std::string photo = dir_ / "p.jpg";
  for (int id : {-1, 10, 5}) {  // 5 is in range but was never initialised
    SCOPED_TRACE(id);
    ForgetCalls();
    EXPECT_EQ(driver.StartCamera(id, &window, 640, 480, 24), cam_driver::kFailed);
    EXPECT_EQ(driver.StartCamera2(id, 640, 480, 24), cam_driver::kFailed);
    EXPECT_EQ(driver.GetImageBuffer(id, frame, 0), cam_driver::kFailed);
    EXPECT_EQ(driver.GetImage(id, photo.c_str(), 0, 0, 60), cam_driver::kFailed);
    EXPECT_EQ(driver.ShowPropertyPages(id), cam_driver::kFailed);
    EXPECT_EQ(driver.SetAutoCropFlag(id, 1), cam_driver::kFailed);
    EXPECT_EQ(driver.StopCamera(id), cam_driver::kFailed);
    // The refusal comes before any call into Optidrive, so no missing handle is passed on to it.
    EXPECT_EQ(Calls(), Strings{});
  }
  // An index out of range and an empty slot return the same code; only the log tells them apart.
  EXPECT_TRUE(Logged("nID error nID=10"));
  EXPECT_TRUE(Logged("CM_GetImage camera 5 is not initialised"));
  EXPECT_FALSE(fs::exists(photo));
}

TEST_F(DriverTest, CropFlagGoesToTheCameraAndToLaterPhotos) {
  auto& driver = Load();
  ASSERT_EQ(driver.InitCamera(0, 0, 0, 0), 1);
  ASSERT_EQ(driver.StartCamera2(0, 64, 48, 24), 1);
  // The flag is passed through as given, so 7 is not reduced to 0 or 1. The driver also keeps it
  // for later photos.
  EXPECT_EQ(driver.SetAutoCropFlag(0, 7), 1);
  EXPECT_EQ(driver.GetImage(0, (dir_ / "p.jpg").c_str(), 2, 1, 50), 1);
  // After the file name come the stored crop flag 7, the rotation 2, the colour type 1, a 0 and
  // the JPEG quality 50.
  EXPECT_EQ(Calls("GetImageFile").back(), "GetImageFile(h2, \"" + dir_.path() + "/p.jpg_b.jpg\", 7, 2, 1, 0, 50)");
  Script("SetPreviewParam result=0\n");
  EXPECT_EQ(driver.SetAutoCropFlag(0, 1), cam_driver::kFailed);
  EXPECT_TRUE(Logged("SetPreviewParam failed nRet = 0"));
  EXPECT_TRUE(Logged("*** CM_SetAutoCropFlag nID = 0 nCropFlag = 1 ***"));
  Script("ShowVideoPropertyPages result=1\n");
  EXPECT_EQ(driver.ShowPropertyPages(0), 1);
  EXPECT_TRUE(Logged("funCamera.ShowVideoPropertyPages,1"));
}

// GetDeviceInfo goes through the attached devices for one it knows, skips those it does not, and
// describes the match as JSON.
TEST_F(DriverTest, DeviceInformationNamesTheAttachedCamera) {
  struct Row {
    const char* devices;
    const char* json;
  } rows[] = {
      {"VID_0AC8&PID_3370",
       R"j({"ErrorCode":"0","ErrorMessage":"succeess","DeviceBrand":"PLIX","DllVersion":"1.0.0.9","DeviceVersion":"",)j"
       R"j("ProductionDate":"","DeviceSN":"","DeviceModel":"KL31F","PID&VID":"VID_0AC8&PID_3370"})j"},
      {"VID_1111&PID_2222,VID_2D9A&PID_6310",
       R"j({"ErrorCode":"0","ErrorMessage":"succeess","DeviceBrand":"PLIX","DllVersion":"1.0.0.9","DeviceVersion":"",)j"
       R"j("ProductionDate":"","DeviceSN":"","DeviceModel":"KL58(T)","PID&VID":"VID_2D9A&PID_6300"})j"},
      {"",
       R"j({"ErrorCode":"-10","ErrorMessage":"get device info fail","DeviceBrand":"","DllVersion":"1.0.0.9",)j"
       R"j("DeviceVersion":"","ProductionDate":"","DeviceSN":"","DeviceModel":"","PID&VID":""})j"},
  };
  // One driver serves all rows. Only the fake's device list changes, so every call has to
  // enumerate again instead of relying on an earlier answer.
  auto& driver = Load();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.devices);
    Script(std::string("Optidrive devices=") + row.devices + "\n");
    char out[256];
    // With the buffer full of 'x', the string comparison can succeed only if the driver writes the
    // terminating zero itself.
    std::memset(out, 'x', sizeof out);
    int length = -5;
    // The result is 0 even with no camera attached. The caller has to read ErrorCode in the text
    // to learn of the failure.
    EXPECT_EQ(driver.GetDeviceInfo(out, &length), 0);
    EXPECT_STREQ(out, row.json);
    EXPECT_EQ(length, static_cast<int>(std::strlen(row.json)));
    EXPECT_EQ(LiveHandles(), 0);
  }
  // The id is the position in the device list counted from 0, so the second device is 1.
  EXPECT_TRUE(Logged("CM_GetCameraID szPidVid = VID_2D9A&PID_6310 ID = 1"));
  EXPECT_TRUE(Logged("SetVideoDevicebyPVID err"));
  EXPECT_EQ(driver.GetCameraID("VID_9999&PID_9999"), cam_driver::kFailed);
}

TEST_F(DriverTest, EnumerationsUseTemporaryHandles) {
  Script("Optidrive devices=VID_0AC8&PID_3370,VID_2D9A&PID_6310\n");
  auto& driver = Load();
  EXPECT_STREQ(driver.EnumVideoDevicesName(),
               "Document Camera (VID_0AC8&PID_3370)|Document Camera (VID_2D9A&PID_6310)");
  EXPECT_STREQ(driver.EnumVideoDeviceResolution(1), "2592*1944|1280*960|640*480");
  EXPECT_TRUE(Logged("CM_EnumVideoDeviceResolution = 2592*1944|1280*960|640*480,nID = 1"));
  EXPECT_STREQ(driver.EnumVideoDeviceResolution(7), "");
  // Optidrive fills at most the room it is told of; the text always ends inside the buffer.
  Script("EnumVideoDevicesName out=" + std::string(600, 'n') + "\n");
  // The driver offers 256 bytes and the fake has 600 characters to give: 255 fit in front of the
  // terminating zero.
  EXPECT_EQ(std::strlen(driver.EnumVideoDevicesName()), 255u);
  EXPECT_EQ(LiveHandles(), 0);
}

TEST_F(DriverTest, MissingLibraryOrFunctionFailsEveryCallSafely) {
  // This must come before Load(), because the driver loads Optidrive while it is being
  // constructed.
  fs::remove(folder_ + "/" + kOptidrive);
  auto& driver = Load();
  EXPECT_FALSE(driver.cameraLibraryLoaded());
  EXPECT_EQ(boxes_, Strings{"加载动态库Optidrive.dll失败！"});
  EXPECT_TRUE(Logged("加载动态库Optidrive.dll失败！," + folder_));
  CM_WINDOW window = 0;
  unsigned char frame[16];
  char info[256];
  int length = 0;
  EXPECT_EQ(driver.InitCamera(0, 0, 0, 0), cam_driver::kFailed);
  EXPECT_EQ(driver.StartCamera(0, &window, 640, 480, 24), cam_driver::kFailed);
  EXPECT_EQ(driver.GetImageBuffer(0, frame, 0), cam_driver::kFailed);
  EXPECT_EQ(driver.StopCamera(0), cam_driver::kFailed);
  EXPECT_EQ(driver.GetCameraID("VID_0AC8&PID_3370"), cam_driver::kFailed);
  EXPECT_STREQ(driver.EnumVideoDevicesName(), "");
  EXPECT_STREQ(driver.EnumVideoDeviceResolution(0), "");
  EXPECT_EQ(driver.GetDeviceInfo(info, &length), 0);
  EXPECT_NE(std::string(info).find(R"("ErrorCode":"-10")"), std::string::npos);
  EXPECT_TRUE(Logged("CM_InitCamera: Optidrive.dll is not loaded"));
  // The old driver has to be gone before another library is put in its place. Its reference is
  // dead from here on, so the second half uses a new one.
  Unload();

  // A library without GetImageData: frames fail, the rest works.
  InstallOptidrive("fake_optidrive_no_frames");
  // The box from the failed load is still recorded. Once it is cleared, an empty list shows that a
  // single missing function is not announced to the user.
  boxes_.clear();
  auto& partial = Load();
  EXPECT_TRUE(boxes_.empty());
  ASSERT_EQ(partial.InitCamera(0, 0, 0, 0), 1);
  ASSERT_EQ(partial.StartCamera2(0, 64, 48, 24), 1);
  EXPECT_EQ(partial.GetImageBuffer(0, frame, 0), cam_driver::kFailed);
  EXPECT_TRUE(Logged("CM_GetImageBuffer: Optidrive.dll lacks GetImageData"));
  EXPECT_EQ(partial.GetImage(0, (dir_ / "p.jpg").c_str(), 0, 0, 60), 1);
  EXPECT_EQ(partial.StopCamera(0), 1);
}

}  // namespace
