#pragma once
// The device methods' own answer codes, each beside its message. Vendor
// results are answered with their code and the retCode.ini message instead.
#include <cstdlib>
#include <string>

#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"

// The device call itself, before a handler runs.
// No configuration for the device type: answered with retCode.ini's message.
inline constexpr const char* kDeviceConfigMissingCode = "-89";
inline constexpr int kDeviceConfigMissingValue = -89;
inline constexpr const char* kDeviceConfigWrongCode = "-50";
inline constexpr const char* kDeviceConfigWrongText = "外设配置有误";
inline constexpr const char* kLibraryAbsentCode = "-88";
inline constexpr const char* kLibraryAbsentText = "动态库文件不存在";
inline constexpr const char* kLibraryLoadFailedCode = "-98";
inline constexpr const char* kLibraryLoadFailedText = "加载库文件失败";
inline constexpr const char* kNoSuchMethodCode = "-96";
inline constexpr const char* kNoSuchMethodText = "未找到调用方法";

// The scanner's browser settings and picture folder.
inline constexpr const char* kScanSettingsCode = "-99";
inline constexpr const char* kScanSettingsUnreadableText = "打开定制浏览器外设配置文件失败，请确认浏览器版本";
inline constexpr const char* kScanSettingsNoRootText = "打开定制浏览器外设配置文件失败，未找到Root节点";
inline constexpr const char* kScanFolderMissingText = "图片保存路径不存在！";
// A scan that failed on its way (answered as a JSON number).
inline constexpr const char* kScanFailedCode = "-99";

// The vendor library lacks the function.
inline constexpr const char* kMissingFunctionCode = "-97";
inline constexpr const char* kMissingFunctionText = "将指针指向函数首地址失败";
inline constexpr const char* kM1MissingFunctionText = "指针指向函数首地址失败";
inline constexpr const char* kPinBlockMissingText = "当前驱动不支持该接口, 请确认浏览器版本";
inline constexpr const char* kPassThroughMissingText = "function not found";
inline constexpr const char* kDevMissingText = "将指针指向函数首地址失败,需要升级浏览器";

// The MPN lock (counter terminal and PIN pad) is held by another call.
inline constexpr const char* kMpnBusyCode = "-99";
inline constexpr const char* kMpnBusyText = "当前柜外清正在使用中，请稍后再试";

// A working area could not be had.
inline constexpr const char* kAllocationFailedCode = "-99";
inline constexpr const char* kNoSpaceText = "申请空间失败，请重试";
inline constexpr const char* kPdaNoSpaceText = "failed to allocate space for outjson";
// The pass-through methods answer their own failures as JSON integers.
inline constexpr int kPassThroughNoSpaceCode = -99;

// Request texts that do not fit the library's input area with their NUL, or
// paths that are not accepted; the library is not called.
inline constexpr const char* kInputTooLongCode = "-95";
inline constexpr const char* kTrackTooLongText = "磁道数据超长";
inline constexpr const char* kVehicleInfoTooLongText = "车辆信息超长";
inline constexpr const char* kM1InputTooLongCode = "-95";
inline constexpr const char* kM1InputTooLongText = "M1卡输入数据超长";
inline constexpr const char* kPhotoPathRefusedCode = "-95";
inline constexpr const char* kPhotoPathRefusedText = "照片路径无效";
inline constexpr const char* kPhotoFileRefusedCode = "-95";
inline constexpr const char* kPhotoFileTooLongText = "拍照文件名超长";
inline constexpr const char* kPhotoFileInvalidText = "拍照文件路径不合法";
inline constexpr const char* kDualFileTooLongText = "传入的RequestPhotoFileName超长.";
inline constexpr const char* kDualFileInvalidText = "传入的RequestPhotoFileName不合法.";
inline constexpr const char* kPrintInputTooLongCode = "-22";
inline constexpr const char* kPrintInputTooLongText = "数据长度域语法检查出错";
inline constexpr const char* kPrintPathRefusedCode = "-22";
inline constexpr const char* kPrintPathRefusedText = "文件路径不合法";
inline constexpr const char* kInNoLengthCode = "-22";
inline constexpr const char* kInNoLengthText = "数据长度域语法检查出错";
inline constexpr const char* kPageTextTooLongCode = "-406";
inline constexpr const char* kPageTextTooLongText = "显示信息超长";
inline constexpr const char* kShowInfoTooLongCode = "-406";
inline constexpr const char* kShowInfoTooLongText = "显示信息超长";

// The dual camera's own checks.
inline constexpr const char* kDualFileUnsetCode = "-3";
inline constexpr const char* kDualFileUnsetText = "传入的RequestPhotoFileName为空.";
inline constexpr const char* kDualNoMemoryCode = "-2";
inline constexpr const char* kDualNoMemoryText = "调用双目摄像头申请内存资源失败";

// The counter terminal's firmware version.
inline constexpr const char* kNoFirmwareQueryCode = "-401";
inline constexpr const char* kNoFirmwareQueryText = "不支持获取当前柜外清固件版本";
inline constexpr const char* kNoFirmwareVersionCode = "-405";
inline constexpr const char* kNoFirmwareVersionText = "获取柜外清固件版本失败";
// A counter-terminal download names a file by a relative path.
inline constexpr const char* kRelativeDownloadPathCode = "-99";
inline constexpr const char* kRelativeDownloadPathText = "文件路径必须是绝对路径";

// The PIN pad's SM2 re-encryption failed.
inline constexpr const char* kSm2FailedCode = "-34";
inline constexpr const char* kSm2FailedText = "未知错误！";

// The plain text of the PIN pad's string encryption is refused.
inline constexpr const char* kPlainTextUnsetCode = "-403";
inline constexpr const char* kPlainTextUnsetText = "明文长度无效";
inline constexpr const char* kPlainTextTooLongCode = "-404";
inline constexpr const char* kPlainTextTooLongText = "明文长度超长";
inline constexpr const char* kPlainTextOddCode = "-402";
inline constexpr const char* kPlainTextOddText = "明文必须是偶数位";

// The code as a JSON number and its message (SetReturn answers it as text).
inline void SetReturnNumber(JsonValue& request, const char* code, const std::string& message) {
  request.member("ReturnCode").setInt(std::atoi(code));
  SetText(request, "ReturnMessage", message);
}
