// Camera controls through V4L2 on the device node the source element reads; sources without a
// device node (the test sources) keep the values they are given.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gst/gst.h>

#include <string>

#include "platform/capture/capture_pipeline.h"

namespace platform {
namespace {

std::string NodeOf(GstElement* source) {
  if (!source || !g_object_class_find_property(G_OBJECT_GET_CLASS(source), "device")) return {};
  gchar* device = nullptr;
  g_object_get(source, "device", &device, nullptr);
  std::string node = device ? device : "";
  g_free(device);
  return node;
}

class Node {
 public:
  explicit Node(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~Node() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool Query(uint32_t id, v4l2_queryctrl& q) {
    q = {};
    q.id = id;
    return ::ioctl(fd_, VIDIOC_QUERYCTRL, &q) == 0 && !(q.flags & V4L2_CTRL_FLAG_DISABLED);
  }
  bool Get(uint32_t id, int32_t& value) {
    v4l2_control c{id, 0};
    if (::ioctl(fd_, VIDIOC_G_CTRL, &c) != 0) return false;
    value = c.value;
    return true;
  }
  bool Set(uint32_t id, int32_t value) {
    v4l2_control c{id, value};
    return ::ioctl(fd_, VIDIOC_S_CTRL, &c) == 0;
  }

 private:
  int fd_;
};

uint32_t ValueId(CameraControl control) {
  return control == CameraControl::Exposure ? V4L2_CID_EXPOSURE_ABSOLUTE : V4L2_CID_BRIGHTNESS;
}

}  // namespace

std::string CapturePipeline::DeviceNode() const { return NodeOf(source_); }

bool CapturePipeline::GetControl(CameraControl control, CameraControlState& state) {
  if (!source_) return false;
  std::string node = NodeOf(source_);
  if (node.empty()) {
    state = control == CameraControl::Exposure ? stored_exposure_ : stored_brightness_;
    return true;
  }
  Node dev(node);
  v4l2_queryctrl q;
  if (!dev.ok() || !dev.Query(ValueId(control), q) || !dev.Get(ValueId(control), state.value)) return false;
  state.minimum = q.minimum, state.maximum = q.maximum, state.step = q.step, state.fallback = q.default_value;
  int32_t mode = 0;
  if (control == CameraControl::Exposure && dev.Get(V4L2_CID_EXPOSURE_AUTO, mode))
    state.automatic = mode != V4L2_EXPOSURE_MANUAL;
  else if (control == CameraControl::Brightness && dev.Get(V4L2_CID_AUTOBRIGHTNESS, mode))
    state.automatic = mode != 0;
  else
    state.automatic = false;
  return true;
}

bool CapturePipeline::SetControl(CameraControl control, bool automatic, int32_t value) {
  if (!source_) return false;
  std::string node = NodeOf(source_);
  if (node.empty()) {
    CameraControlState& s = control == CameraControl::Exposure ? stored_exposure_ : stored_brightness_;
    s.automatic = automatic;
    s.value = value;
    return true;
  }
  Node dev(node);
  if (!dev.ok()) return false;
  if (control == CameraControl::Exposure)
    dev.Set(V4L2_CID_EXPOSURE_AUTO, automatic ? V4L2_EXPOSURE_APERTURE_PRIORITY : V4L2_EXPOSURE_MANUAL);
  else
    dev.Set(V4L2_CID_AUTOBRIGHTNESS, automatic ? 1 : 0);
  return automatic || dev.Set(ValueId(control), value);
}

}  // namespace platform
