#pragma once
// A camera's whole set of controls, as a settings frame lists and changes them: each control's
// kind, name, range, menu items and state, its current value, and a change that acts at once.
// OpenCameraControls gives the set of a V4L2 device node.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class ControlKind {
  Integer,
  Boolean,
  Menu,         // items carry names
  IntegerMenu,  // items carry numbers
  Button,       // no value; setting it triggers an action
  Heading,      // the title of the controls that follow
  Other,        // 64-bit, text, bit mask, compound: listed, not changed here
};

struct ControlItem {
  int64_t index = 0;  // the value that selects the item
  std::string label;  // its name, or its number as text
};

struct ControlInfo {
  uint32_t id = 0;
  ControlKind kind = ControlKind::Other;
  std::string name;
  int64_t minimum = 0, maximum = 0, step = 1, fallback = 0;
  std::vector<ControlItem> items;  // menus only
  bool disabled = false;   // permanently unusable
  bool inactive = false;   // has no effect now (another control rules it)
  bool read_only = false;  // for now or for good
  bool write_only = false; // has no value to read (buttons and the like)
  bool others_follow = false;  // changing it may change other controls
  // Whether a person may change it now.
  bool changeable() const {
    return !disabled && !inactive && !read_only && kind != ControlKind::Heading && kind != ControlKind::Other;
  }
};

class CameraControlSet {
 public:
  virtual ~CameraControlSet() = default;
  // Every control, in the camera's order, with its current state.
  virtual std::vector<ControlInfo> List() = 0;
  // The current value; false when it cannot be read.
  virtual bool Get(uint32_t id, int64_t& value) = 0;
  // Changes the control at once; false with a reason in error when the camera refuses.
  virtual bool Set(uint32_t id, int64_t value, std::string& error) = 0;
};

// The controls of a V4L2 device node; null with a reason in error when it cannot be opened or
// is not a V4L2 device.
std::unique_ptr<CameraControlSet> OpenCameraControls(const std::string& node, std::string& error);

// True when the node opens as a V4L2 device and reports at least one control that is not a
// heading and not disabled.
bool NodeHasControls(const std::string& node);

}  // namespace platform
