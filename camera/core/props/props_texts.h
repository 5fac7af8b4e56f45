#pragma once
// kcprops's labels and messages.

namespace kcprops {

inline constexpr const char* kLabelDefault = "默认";
inline constexpr const char* kLabelAllDefaults = "全部默认";
inline constexpr const char* kLabelClose = "关闭";
inline constexpr const char* kLabelPress = "执行";
inline constexpr const char* kLabelNoControls = "此设备没有可调的参数";
inline constexpr const char* kLabelNotAdjustable = "(不可在此调整)";
// %s: the control's name, the camera's reason.
inline constexpr const char* kBoxSetFailed = "无法设置“%s”：%s";
// %s: the device node, the reason.
inline constexpr const char* kBoxOpenFailed = "无法打开摄像头设备 %s：%s";
inline constexpr const char* kUsage = "usage: kcprops <device node> [x y]";

}  // namespace kcprops
