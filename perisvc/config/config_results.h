#pragma once
// The configuration methods' answer codes, each beside its message.

// Reading a device's configuration.
inline constexpr const char* kConfigUnreadableCode = "-13";
inline constexpr const char* kConfigUnreadableText = "获取配置文件信息失败";
// Writing a device's configuration.
inline constexpr const char* kConfigRefusedCode = "-90";
inline constexpr const char* kConfigRefusedText = "外设配置失败";

// Driver versions through the local HTTP port.
inline constexpr const char* kNoHttpPortCode = "-11";
inline constexpr const char* kNoHttpPortText = "读数据失败";
// Answered as a JSON number.
inline constexpr const char* kBrandListUnreadableCode = "-99";
inline constexpr const char* kBrandListUnreadableText = "获取驱动版本失败";
inline constexpr const char* kBrandListNotArrayCode = "-1";
inline constexpr const char* kBrandListNotArrayText = "参数错误";
