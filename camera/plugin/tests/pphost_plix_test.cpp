// End to end: pphost with lensplug.dll over the real CAM_COMM_PLIX.dll, which drives the fake
// camera-control library Optidrive.dll beside it.
#include <algorithm>
#include <fstream>
#include <type_traits>

#include "camera/driver/cam_comm.h"
#include "camera/plugin/camera_driver.h"
#include "camera/plugin/tests/pphost_fixture.h"
#include "testing/decoders.h"

// The plug-in binds the driver's functions by these types: they must be the driver's own.
static_assert(std::is_same_v<decltype(&CM_InitCamera), lensplug::CM_InitCamera_Func>);
static_assert(std::is_same_v<decltype(&CM_StopCamera), lensplug::CM_StopCamera_Func>);
static_assert(std::is_same_v<decltype(&CM_StartCamera_2), lensplug::CM_StartCamera_2_Func>);
static_assert(std::is_same_v<decltype(&CM_GetImageBuffer), lensplug::CM_GetImageBuffer_Func>);
static_assert(std::is_same_v<decltype(&CM_GetImage), lensplug::CM_GetImage_Func>);
static_assert(std::is_same_v<decltype(&CM_SetAutoCropFlag), lensplug::CM_SetAutoCropFlag_Func>);
static_assert(std::is_same_v<decltype(&CM_GetDeviceInfo), lensplug::CM_GetDeviceInfo_Func>);

namespace lensplug_testing {
namespace {

class PlixEndToEndTest : public PphostTest {
 protected:
  PlixEndToEndTest() {
    const std::string folder = prog_ + "/Plugins/camera/PLIX";
    testing_support::CopyWithDecoders(CAM_COMM_PLIX_BINARY, folder + "/CAM_COMM_PLIX.dll");
    kit::InstallFake(prog_ + "/Plugins/camera", "PLIX", "fake_optidrive", "Optidrive.dll");
    // No USB cameras but the ones a test lays out.
    std::filesystem::create_directories(root_ / "usb");
    ::setenv("KWEP_USB_DEVICES_DIR", (root_ / "usb").c_str(), 1);
  }
  ~PlixEndToEndTest() override { ::unsetenv("KWEP_USB_DEVICES_DIR"); }

  std::vector<std::string> OptidriveCalls(const std::string& function) const {
    std::vector<std::string> out;
    for (const std::string& call : kit::ReadCalls(ctl_, "Optidrive.dll"))
      if (call.rfind(function + "(", 0) == 0) out.push_back(call);
    return out;
  }
};

TEST_F(PlixEndToEndTest, PreviewPhotoAndDeviceInfoThroughTheRealDriver) {
  const std::string shot = root_ / "shot.bgra", photo = root_ / "photo.jpg";
  // Kept beside the build for a person to look at.
  const std::string png = (std::filesystem::path(PPHOST_BINARY).parent_path() / "lensplug_plix_preview.png").string();
  HostRun run = Run({Create(1), View(1, 640, 480), Flush(2), Dump(1, shot), Dump(1, png, "save"),
                     Message(1, R"({"command":"takePhoto","filepath":")" + photo + R"("})"),
                     Message(1, R"({"command":"getDeviceInfo"})"), Destroy(1), Stats()});
  std::vector<Json::Value> replies = run.Replies();
  ASSERT_EQ(replies.size(), 4u) << run.errors;
  EXPECT_EQ(replies[0], Reply("InitCamera", "0", ""));
  EXPECT_EQ(replies[1]["type"], "StartCamera");
  EXPECT_GE(std::stoi(replies[1]["code"].asString()), 1);
  EXPECT_EQ(replies[2]["type"], "takePhoto");
  EXPECT_GE(std::stoi(replies[2]["code"].asString()), 1);
  EXPECT_EQ(replies[3]["type"], "getDeviceInfo");
  EXPECT_EQ(replies[3]["code"], "0");
  EXPECT_NE(replies[3]["info"].asString().find("\"DeviceBrand\":\"PLIX\""), std::string::npos)
      << replies[3]["info"].asString();

  // The camera's frame as the fake makes it (blue x, green y, red x + y), unscaled.
  std::vector<std::uint8_t> expected;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      expected.insert(expected.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                       static_cast<std::uint8_t>(x + y), 255});
  const std::string bytes = kit::ReadFile(shot);
  EXPECT_TRUE(std::vector<std::uint8_t>(bytes.begin(), bytes.end()) == expected);

  const std::string jpeg = kit::ReadFile(photo);
  ASSERT_GE(jpeg.size(), 2u);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(OptidriveCalls("GetImageData").size(), 3u);  // one frame per repaint
  EXPECT_EQ(OptidriveCalls("StopDevice").size(), 1u);     // the other stops found empty slots
  EXPECT_EQ(run.Events("stats")[0]["vars"], 0);
  // Both logs: the plug-in's beside the host, the driver's beside the driver.
  EXPECT_NE(Log().find("[StartCamera]CM_StartCamera_2[0 640 480 16], iResult = [1]."), std::string::npos);
  EXPECT_NE(kit::ReadAllFiles(prog_ + "/Plugins/camera/PLIX/log").find("CM_StartCamera_2"), std::string::npos);
}

// However the session ends, the plug-in stops and releases its camera and unloads the driver while
// Optidrive is still whole, and the process ends with 0: each camera handle is released once,
// none is left for the driver's own unload, and nothing calls Optidrive after it went.
TEST_F(PlixEndToEndTest, EveryEndingReleasesEachCameraOnceAndExitsZero) {
  const std::string picture = root_ / "pp.png";
  const struct {
    const char* name;
    std::vector<std::string> commands;
    bool shutdown;
  } cases[] = {
      {"preview, save, shutdown", {Create(1), View(1, 648, 486), Flush(10), Dump(1, picture, "save")}, true},
      {"create, shutdown", {Create(1)}, true},
      {"create, view, shutdown", {Create(1), View(1, 648, 486)}, true},
      {"input ends without shutdown", {Create(1), View(1, 648, 486), Flush(10)}, false},
      {"destroy, shutdown", {Create(1), Destroy(1)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(ctl_);
    fs::create_directories(ctl_);
    fs::remove_all(prog_ + "/Plugins/camera/PLIX/log");
    HostRun run = Run(c.commands, c.shutdown);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.Events("shutdown").size(), 1u);

    const std::vector<std::string> calls = kit::ReadCalls(ctl_, "Optidrive.dll");
    const std::size_t made = OptidriveCalls("CreatePXCameraHandle").size();
    ASSERT_GT(made, 0u);
    EXPECT_EQ(OptidriveCalls("ReleasePXCameraHandle").size(), made);
    for (std::size_t h = 1; h <= made; ++h) {
      const std::string release = "ReleasePXCameraHandle(h" + std::to_string(h) + ")";
      EXPECT_EQ(std::count(calls.begin(), calls.end(), release), 1) << release;
    }
    // Optidrive went while the process lived, with no camera left and no call after.
    std::ifstream unloaded(kit::FakeControlFile(ctl_, "Optidrive.dll", ".unloaded"));
    int live = -1;
    std::size_t seen = 0;
    unloaded >> live >> seen;
    EXPECT_EQ(live, 0);
    EXPECT_EQ(seen, calls.size());
    // The plug-in stopped its camera itself: the driver's unload found none held.
    const std::string driverLog = kit::ReadAllFiles(prog_ + "/Plugins/camera/PLIX/log");
    EXPECT_NE(driverLog.find("********* ExitInstance *********"), std::string::npos);
    EXPECT_EQ(driverLog.find("ExitInstance camera"), std::string::npos);
  }
}

}  // namespace
}  // namespace lensplug_testing
