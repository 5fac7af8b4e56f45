#pragma once
// A driver folder in a temporary place with the fake Optidrive.dll beside it, and the driver
// object made over it with recording seams.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera/driver/camera_driver.h"
#include "platform/code_page.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/vendors/vendor_kit.h"

namespace cam_driver_testing {

namespace fs = std::filesystem;
namespace kit = testing_support;

inline constexpr const char* kOptidrive = "Optidrive.dll";

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_ / "PLIX";
    control_ = dir_ / "control";
    fs::create_directories(folder_);
    fs::create_directories(control_);
    // The driver names its folder by its real path.
    folder_ = fs::canonical(folder_).string();
    kit::UseFakeControlDir(control_);
    InstallOptidrive("fake_optidrive");
  }
  void TearDown() override { ::unsetenv(kit::kFakeControlDirVariable); }

  void InstallOptidrive(const char* fake) { kit::InstallFake(dir_.path(), "PLIX", fake, kOptidrive); }

  // The driver as a load of the library makes it.
  cam_driver::CameraDriver& Load() {
    cam_driver::DriverSeams seams;
    seams.sleep = [this](int ms) { sleeps_.push_back(ms); };
    seams.usbPresent = [this](const std::string& id) {
      usbAsked_.push_back(id);
      return usb_.count(id) != 0;
    };
    seams.messageBox = [this](const std::string& text) { boxes_.push_back(text); };
    seams.clock = platform::NowLocal;
    seams.now = [] { return std::time(nullptr); };
    driver_ = std::make_unique<cam_driver::CameraDriver>(folder_, std::move(seams));
    return *driver_;
  }
  void Unload() { driver_.reset(); }

  void Settings(const std::string& text) { std::ofstream(folder_ + "/QuobCameraSet.dll", std::ios::binary) << text; }
  void Script(const std::string& text) { kit::WriteScript(control_, kOptidrive, text); }
  std::vector<std::string> Calls() { return kit::ReadCalls(control_, kOptidrive); }
  // The calls of one function, in order.
  std::vector<std::string> Calls(const std::string& function) {
    std::vector<std::string> out;
    for (const std::string& call : Calls())
      if (call.rfind(function + "(", 0) == 0) out.push_back(call);
    return out;
  }
  void ForgetCalls() { fs::remove(kit::FakeControlFile(control_, kOptidrive, ".calls")); }
  int LiveHandles() {
    std::ifstream in(kit::FakeControlFile(control_, kOptidrive, ".handles"));
    int count = -1;
    in >> count;
    return count;
  }
  // What Optidrive saw when it was unloaded: the handles still live and the calls recorded by then
  // ({-1, 0} before any unload).
  std::pair<int, std::size_t> AtUnload() {
    std::ifstream in(kit::FakeControlFile(control_, kOptidrive, ".unloaded"));
    std::pair<int, std::size_t> seen{-1, 0};
    in >> seen.first >> seen.second;
    return seen;
  }
  // Everything the log folder holds, in the file's own bytes.
  std::string Log() { return kit::ReadAllFiles(folder_ + "/log"); }
  bool Logged(const std::string& utf8Line) {
    return Log().find("ms]" + platform::Utf8ToGbk(utf8Line) + "\r\n") != std::string::npos;
  }

  kit::TempDir dir_;
  std::string folder_;
  std::string control_;
  std::vector<int> sleeps_;
  std::set<std::string> usb_;
  std::vector<std::string> usbAsked_;
  std::vector<std::string> boxes_;
  std::unique_ptr<cam_driver::CameraDriver> driver_;
};

}  // namespace cam_driver_testing
