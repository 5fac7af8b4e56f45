#pragma once
// A camprobe program folder in a temporary place: the built CAM_COMM_PLIX.dll with the fake
// Optidrive.dll and a settings file beside it, two cameras attached, and no USB devices listed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/usb_devices.h"
#include "testing/temp_dir.h"
#include "testing/vendors/vendor_kit.h"
#include "testing/decoders.h"

namespace camprobe_testing {

namespace fs = std::filesystem;
namespace kit = testing_support;

inline constexpr const char* kOptidrive = "Optidrive.dll";

class ProbeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programDir_ = dir_ / "PLIX";
    control_ = dir_ / "control";
    fs::create_directories(programDir_);
    fs::create_directories(control_);
    fs::create_directories(dir_ / "usb");
    kit::UseFakeControlDir(control_);
    ::setenv(platform::kUsbDevicesDirVariable, (dir_ / "usb").c_str(), 1);
    kit::InstallFake(dir_.path(), "PLIX", "fake_optidrive", kOptidrive);
    testing_support::CopyWithDecoders(CAM_COMM_PLIX_PATH, programDir_ + "/CAM_COMM_PLIX.dll");
    // The driver's own pause after a stop is ours to make (edit 1028), not the driver's.
    std::ofstream(programDir_ + "/QuobCameraSet.dll") << "[CameraSet]\r\nnDelayTime=0\r\n";
    Script("");
  }
  void TearDown() override {
    ::unsetenv(kit::kFakeControlDirVariable);
    ::unsetenv(platform::kUsbDevicesDirVariable);
  }

  // The document camera at index 0 and the customer camera at index 1.
  void Script(const std::string& more) {
    kit::WriteScript(control_, kOptidrive, "Optidrive devices=VID_0AC8&PID_3370,VID_2D9A&PID_6310\n" + more);
  }
  std::vector<std::string> Calls(const std::string& function) {
    std::vector<std::string> out;
    for (const std::string& call : kit::ReadCalls(control_, kOptidrive))
      if (call.rfind(function + "(", 0) == 0) out.push_back(call);
    return out;
  }

  kit::TempDir dir_;
  std::string programDir_;
  std::string control_;
};

}  // namespace camprobe_testing
