#pragma once
// lensplug's page-facing names, results and texts.
namespace lensplug {

// Commands a page posts (the "command" member) and the reply types it receives back.
inline constexpr const char* kCommandCutFlag = "cutFlag";
inline constexpr const char* kCommandTakePhoto = "takePhoto";
inline constexpr const char* kCommandVoucherCamera = "voucherCamera";
inline constexpr const char* kCommandCustomerCamera = "customerCamera";
inline constexpr const char* kCommandAdvancedSetup = "cameraAdvancedSetup";
inline constexpr const char* kCommandGetDeviceInfo = "getDeviceInfo";
inline constexpr const char* kReplyInitCamera = "InitCamera";
inline constexpr const char* kReplyStartCamera = "StartCamera";

// Reply members.
inline constexpr const char* kMemberType = "type";
inline constexpr const char* kMemberCode = "code";
inline constexpr const char* kMemberInfo = "info";

// Results of the plug-in's own steps (driver results pass through unchanged).
inline constexpr int kOk = 0;
inline constexpr int kFailed = -1;  // driver function missing, program missing, refused input

// Info texts of failed camera steps, as the page receives them.
inline constexpr const char* kErrorInitCamera = "[InitCamera]Call [CM_InitCamera] failed";
inline constexpr const char* kErrorStartCamera = "[StartCamera]Call [CM_StartCamera_2] failed";
inline constexpr const char* kErrorPhotoSize = "[StartCamera]Photo size is not a frame size the driver delivers";
inline constexpr const char* kErrorFrameMemory = "[StartCamera]No memory for the camera frame";
// A driver that lacks a function the step calls (also the log's error line).
inline constexpr const char* kErrorInitDriver = "[InitCamera]Driver Is Not Available!!";
inline constexpr const char* kErrorStartDriver = "[StartCamera]Driver Is Not Available!!";
// The reply's info carries at most this many characters of the error text.
inline constexpr unsigned kMaxErrorText = 99;

// Message box shown when the camera settings program is not installed.
inline constexpr const char* kSetupMissingText = "高拍仪参数设置程序未找到，请检查文件是否存在！";
inline constexpr const char* kSetupMissingCaption = "调试弹窗";

}  // namespace lensplug
