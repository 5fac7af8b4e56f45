// The control set of a V4L2 device node: the controls are walked with the next-control flag
// (extended queries where the driver has them), read and changed with the extended control calls
// (the plain ones where those are missing).
#include "platform/capture/camera_control_set.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

int Ioctl(int fd, unsigned long request, void* arg) {
  int rc;
  do {
    rc = ::ioctl(fd, request, arg);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

ControlKind KindOf(uint32_t type) {
  switch (type) {
    case V4L2_CTRL_TYPE_INTEGER: return ControlKind::Integer;
    case V4L2_CTRL_TYPE_BOOLEAN: return ControlKind::Boolean;
    case V4L2_CTRL_TYPE_MENU: return ControlKind::Menu;
    case V4L2_CTRL_TYPE_INTEGER_MENU: return ControlKind::IntegerMenu;
    case V4L2_CTRL_TYPE_BUTTON: return ControlKind::Button;
    case V4L2_CTRL_TYPE_CTRL_CLASS: return ControlKind::Heading;
    default: return ControlKind::Other;
  }
}

void SetFlags(ControlInfo& info, uint32_t flags) {
  info.disabled = flags & V4L2_CTRL_FLAG_DISABLED;
  info.inactive = flags & V4L2_CTRL_FLAG_INACTIVE;
  info.read_only = flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_GRABBED);
  info.write_only = flags & V4L2_CTRL_FLAG_WRITE_ONLY;
  info.others_follow = flags & V4L2_CTRL_FLAG_UPDATE;
}

std::string NameOf(const char* name, size_t size) { return std::string(name, strnlen(name, size)); }

class V4l2ControlSet : public CameraControlSet {
 public:
  explicit V4l2ControlSet(int fd) : fd_(fd) {}
  ~V4l2ControlSet() override { ::close(fd_); }

  std::vector<ControlInfo> List() override {
    std::vector<ControlInfo> list;
    if (!ListExtended(list)) ListPlain(list);
    for (ControlInfo& info : list)
      if (info.kind == ControlKind::Menu || info.kind == ControlKind::IntegerMenu) ReadItems(info);
    return list;
  }

  bool Get(uint32_t id, int64_t& value) override {
    v4l2_ext_control c{};
    c.id = id;
    v4l2_ext_controls all{};
    all.which = V4L2_CTRL_WHICH_CUR_VAL;
    all.count = 1;
    all.controls = &c;
    if (Ioctl(fd_, VIDIOC_G_EXT_CTRLS, &all) == 0) {
      value = Is64(id) ? c.value64 : c.value;
      return true;
    }
    v4l2_control plain{id, 0};
    if (Ioctl(fd_, VIDIOC_G_CTRL, &plain) != 0) return false;
    value = plain.value;
    return true;
  }

  bool Set(uint32_t id, int64_t value, std::string& error) override {
    v4l2_ext_control c{};
    c.id = id;
    if (Is64(id))
      c.value64 = value;
    else
      c.value = static_cast<int32_t>(value);
    v4l2_ext_controls all{};
    all.which = V4L2_CTRL_WHICH_CUR_VAL;
    all.count = 1;
    all.controls = &c;
    if (Ioctl(fd_, VIDIOC_S_EXT_CTRLS, &all) == 0) return true;
    int code = errno;
    if (code == ENOTTY && !Is64(id)) {
      v4l2_control plain{id, static_cast<int32_t>(value)};
      if (Ioctl(fd_, VIDIOC_S_CTRL, &plain) == 0) return true;
      code = errno;
    }
    error = std::strerror(code);
    return false;
  }

 private:
  bool Is64(uint32_t id) {
    v4l2_query_ext_ctrl q{};
    q.id = id;
    return Ioctl(fd_, VIDIOC_QUERY_EXT_CTRL, &q) == 0 && q.type == V4L2_CTRL_TYPE_INTEGER64;
  }

  bool ListExtended(std::vector<ControlInfo>& list) {
    v4l2_query_ext_ctrl q{};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    bool any = false;
    while (Ioctl(fd_, VIDIOC_QUERY_EXT_CTRL, &q) == 0) {
      any = true;
      ControlInfo info;
      info.id = q.id;
      info.kind = KindOf(q.type);
      info.name = NameOf(q.name, sizeof q.name);
      info.minimum = q.minimum, info.maximum = q.maximum, info.step = static_cast<int64_t>(q.step);
      info.fallback = q.default_value;
      SetFlags(info, q.flags);
      list.push_back(std::move(info));
      q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return any || errno != ENOTTY;
  }

  void ListPlain(std::vector<ControlInfo>& list) {
    v4l2_queryctrl q{};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (Ioctl(fd_, VIDIOC_QUERYCTRL, &q) == 0) {
      ControlInfo info;
      info.id = q.id;
      info.kind = KindOf(q.type);
      info.name = NameOf(reinterpret_cast<const char*>(q.name), sizeof q.name);
      info.minimum = q.minimum, info.maximum = q.maximum, info.step = q.step;
      info.fallback = q.default_value;
      SetFlags(info, q.flags);
      list.push_back(std::move(info));
      q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
  }

  void ReadItems(ControlInfo& info) {
    for (int64_t i = info.minimum; i <= info.maximum && i - info.minimum < 1024; ++i) {
      v4l2_querymenu m{};
      m.id = info.id;
      m.index = static_cast<uint32_t>(i);
      if (Ioctl(fd_, VIDIOC_QUERYMENU, &m) != 0) continue;  // a gap in the menu
      ControlItem item;
      item.index = i;
      item.label = info.kind == ControlKind::Menu ? NameOf(reinterpret_cast<const char*>(m.name), sizeof m.name)
                                                  : std::to_string(static_cast<long long>(m.value));
      info.items.push_back(std::move(item));
    }
  }

  int fd_;
};

}  // namespace

std::unique_ptr<CameraControlSet> OpenCameraControls(const std::string& node, std::string& error) {
  int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  v4l2_capability cap{};
  if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
    error = "not a video device";
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<V4l2ControlSet>(fd);
}

bool NodeHasControls(const std::string& node) {
  std::string error;
  auto set = OpenCameraControls(node, error);
  if (!set) return false;
  for (const ControlInfo& info : set->List())
    if (info.kind != ControlKind::Heading && !info.disabled) return true;
  return false;
}

}  // namespace platform
