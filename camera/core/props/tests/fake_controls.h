#pragma once
// A camera control set for kcprops's tests: one control of each kind under two headings, values
// kept in memory, every change recorded, chosen controls refused, and automatic exposure making
// the exposure time inactive as cameras do.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/capture/camera_control_set.h"

namespace kcprops_testing {

using platform::ControlInfo;
using platform::ControlKind;

enum : uint32_t {
  kUserClass = 0x980001,
  kBrightness = 0x980900,
  kContrast = 0x980901,
  kAutoWhite = 0x98090c,
  kPowerLine = 0x980918,
  kRestore = 0x980920,      // a button
  kGain = 0x980913,         // read-only
  kSharpness = 0x98091b,    // disabled
  kCameraClass = 0x9a0001,
  kAutoExposure = 0x9a0901, // menu: 1 manual, 3 aperture priority
  kExposure = 0x9a0902,     // inactive while exposure is automatic
  kZoomSteps = 0x9a090d,    // integer menu
  kPixelRate = 0x9a0a00,    // 64-bit: shown, not changed
};

inline ControlInfo Info(uint32_t id, ControlKind kind, const std::string& name, int64_t min, int64_t max,
                        int64_t fallback) {
  ControlInfo info;
  info.id = id, info.kind = kind, info.name = name;
  info.minimum = min, info.maximum = max, info.step = 1, info.fallback = fallback;
  return info;
}

class FakeControls : public platform::CameraControlSet {
 public:
  FakeControls() {
    infos_ = {
        Info(kUserClass, ControlKind::Heading, "User Controls", 0, 0, 0),
        Info(kBrightness, ControlKind::Integer, "Brightness", -64, 64, 0),
        Info(kContrast, ControlKind::Integer, "Contrast", 0, 95, 32),
        Info(kAutoWhite, ControlKind::Boolean, "White Balance, Automatic", 0, 1, 1),
        Info(kPowerLine, ControlKind::Menu, "Power Line Frequency", 0, 2, 1),
        Info(kRestore, ControlKind::Button, "Restore Settings", 0, 0, 0),
        Info(kGain, ControlKind::Integer, "Gain", 0, 100, 0),
        Info(kSharpness, ControlKind::Integer, "Sharpness", 0, 7, 3),
        Info(kCameraClass, ControlKind::Heading, "Camera Controls", 0, 0, 0),
        Info(kAutoExposure, ControlKind::Menu, "Auto Exposure", 1, 3, 3),
        Info(kExposure, ControlKind::Integer, "Exposure Time, Absolute", 1, 5000, 156),
        Info(kZoomSteps, ControlKind::IntegerMenu, "Zoom Steps", 0, 1, 0),
        Info(kPixelRate, ControlKind::Other, "Pixel Rate", 0, 1LL << 40, 0),
    };
    infos_[4].items = {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}};
    infos_[9].items = {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}};
    infos_[11].items = {{0, "100"}, {1, "200"}};
    infos_[5].write_only = true;
    infos_[6].read_only = true;
    infos_[7].disabled = true;
    infos_[9].others_follow = true;
    values_ = {{kBrightness, 10}, {kContrast, 32}, {kAutoWhite, 0}, {kPowerLine, 2}, {kGain, 40},
               {kSharpness, 3}, {kAutoExposure, 3}, {kExposure, 300}, {kZoomSteps, 1}, {kPixelRate, 1LL << 33}};
  }

  std::vector<ControlInfo> List() override {
    std::vector<ControlInfo> list = infos_;
    for (ControlInfo& info : list)
      if (info.id == kExposure) info.inactive = values_[kAutoExposure] != 1;
    return list;
  }
  bool Get(uint32_t id, int64_t& value) override {
    auto it = values_.find(id);
    if (it == values_.end()) return false;
    value = it->second;
    return true;
  }
  bool Set(uint32_t id, int64_t value, std::string& error) override {
    sets.emplace_back(id, value);
    if (refused.count(id)) {
      error = "Invalid argument";
      return false;
    }
    if (id != kRestore) values_[id] = value;
    return true;
  }

  std::vector<std::pair<uint32_t, int64_t>> sets;  // every change asked for, in order
  std::set<uint32_t> refused;
  int64_t value(uint32_t id) { return values_[id]; }

 private:
  std::vector<ControlInfo> infos_;
  std::map<uint32_t, int64_t> values_;
};

}  // namespace kcprops_testing
