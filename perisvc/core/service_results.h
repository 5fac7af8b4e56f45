#pragma once
// The service's own answer codes outside the device methods, each beside its
// message: the preset of every request, registration and forwarding.

// Every request starts with this answer until a method gives its own.
inline constexpr const char* kPresetCode = "-99";
inline constexpr const char* kPresetText = "未定义错误";

// Registration of a page's client id.
inline constexpr const char* kRegisteredCode = "0";
inline constexpr const char* kRegisteredText = "注册成功";
inline constexpr const char* kRegisterUnreadableCode = "-99";
inline constexpr const char* kRegisterUnreadableText = "解析注册信息RequestRegisterInfo失败";
inline constexpr const char* kClientIdTooLongCode = "-22";
inline constexpr const char* kClientIdTooLongText = "数据长度域语法检查出错";

// Forwarding to another registered page.
inline constexpr const char* kForwardedCode = "0";
inline constexpr const char* kForwardedText = "转发成功";
inline constexpr const char* kForwardNoTargetCode = "-22";
inline constexpr const char* kForwardNoTargetText = "RequestToClientId不能为空";
// The text names the target: "RequestToClientId[<id>]不在线".
inline constexpr const char* kForwardOfflineCode = "-99";
