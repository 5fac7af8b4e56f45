#include "perisvc/handlers/camera_fingerprint.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/path_parts.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/handlers/handler_scope.h"
#include "perisvc/handlers/return_messages.h"

namespace {

using namespace handlers;

using Failure = VendorCallRow::Failure;

// Every camera method addresses the first camera.
constexpr int kCamera = 0;

constexpr const char* kPreviewText = "摄像头预览成功";

// The dual camera's areas. Its last length word is preset to the image size,
// and a driver that takes it as the room of the output area would write that
// much there, so the output area is never smaller than the word says.
constexpr size_t kDualImageBytes = 1228800;
constexpr int kDualLengthPreset = 1228800;
constexpr size_t kDualOutJsonMinBytes = 102400;
constexpr size_t kDualOutJsonBytes =
    kDualOutJsonMinBytes > kDualLengthPreset ? kDualOutJsonMinBytes : size_t{kDualLengthPreset};

// Fingerprint areas: the feature or template, and one the reader fills for itself.
constexpr size_t kFingerArea = 1024;
constexpr size_t kFingerSpareArea = 128;

// Our log lines are kept in the ANSI code page, like the rest of the log.
void Log(const char* utf8Line) { WriteLog('T', "%s", AnsiText(utf8Line).c_str()); }

// A zeroed heap area with one spare NUL; null when it cannot be had.
std::unique_ptr<char[]> TryArea(size_t size) {
  return std::unique_ptr<char[]>(new (std::nothrow) char[size + 1]());
}

// Camera answers: any result that is not negative is success.
void CameraAnswer(JsonValue& request, int result, const char* successText) {
  if (result < 0) return SetVendorFailure(request, result, Failure::kRetCode);
  Succeed(request, successText);
}

// The photo name a page sent, made ready for the driver: resolved, in the
// ANSI code page, and no longer than `limit` bytes. Otherwise the refusal is
// answered and false returned.
bool PhotoNameForDriver(JsonValue& request, const std::string& programDir, const std::string& name,
                        size_t limit, const char* tooLongText, const char* invalidText, std::string& ansi) {
  std::string path;
  if (!ResolveCameraFilePath(programDir, name, path)) {
    WriteLog('T', "%s [%s]", AnsiText("拍照文件路径不合法").c_str(), Utf8ToAnsi(name).c_str());
    SetReturn(request, kPhotoFileRefusedCode, invalidText);
    return false;
  }
  if (path.size() > limit) {
    WriteLog('T', "%s [%zu]", AnsiText("拍照文件名超长").c_str(), path.size());
    SetReturn(request, kPhotoFileRefusedCode, tooLongText);
    return false;
  }
  ansi = std::move(path);
  return true;
}

// The three fingerprint methods differ only in their function and texts. A
// result that is not negative is success; a failure's code is the text " %06d"
// of its size.
VendorCallRow FingerRow(const char* function, const char* successText, const char* openLog,
                        const char* closeLog, bool utf8Answer) {
  VendorCallRow row{.function = function,
                    .args = PortHeadTimed({OutBuffer(static_cast<int>(kFingerArea), "RespondVerBuf"),
                                           LengthWord(0, "RespondpnVerLen"),
                                           OutBuffer(static_cast<int>(kFingerSpareArea), nullptr)}),
                    .successText = successText,
                    .nonNegativeSuccess = true,
                    .failure = VendorCallRow::Failure::kPaddedUtf8};
  row.trace = {openLog, closeLog};
  row.utf8Outputs = utf8Answer;  // the answer skips the reply conversion
  return row;
}

const VendorCallRow kFG_GetFeature = FingerRow(
    "FG_GetFeature", "获取指纹特征成功", "开始调用获取指纹特征接口 ", "结束调用获取指纹特征接口 ", true);
const VendorCallRow kFG_GetTemplate = FingerRow(
    "FG_GetTemplate", "注册指纹模板成功", "开始调用注册指纹模板接口 ", "结束调用注册指纹模板接口 ", true);
const VendorCallRow kFG_TipsGetTemplate =
    FingerRow("FG_TipsGetTemplate", "弹窗注册指纹模板成功", "开始调用弹窗注册指纹模板接口 ",
              "结束调用弹窗注册指纹模板接口 ", false);

}  // namespace

bool ResolveCameraFilePath(const std::string& programDir, const std::string& name, std::string& path) {
  path.clear();
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  if (name[0] == '/' || name[0] == '\\') {
    // Separators are made '/' while the text is UTF-8: in GBK a backslash byte may
    // be the second half of a character.
    std::string slashed = name;
    for (char& c : slashed) {
      if (c == '\\') c = '/';
    }
    path = Utf8ToAnsi(slashed);
    return true;
  }
  std::string relative;
  if (!InsideRelativePath(name, relative)) return false;
  // The program folder stays as it is on disk; the page's part goes to the
  // driver in its own code page.
  path = programDir + "/" + Utf8ToAnsi(relative);
  return true;
}

void Invoke_CM_StartCamera(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  HandlerScope scope(request, "开始调用摄像头初始化接口 ", "结束调用摄像头初始化接口 ");
  VendorFunction<int(int, int, int, int)> init(module, "CM_InitCamera");
  if (!scope.Bound(init)) return;
  const int ready = init(kCamera, 100, 100, 1);
  if (ready < 0) {
    SetVendorFailure(request, ready, Failure::kRetCode);
    return;
  }
  VendorFunction<int(int, int*, int, int, int)> start(module, "CM_StartCamera");
  if (!start) return;  // the answer keeps its defaults
  // The service owns no window: the driver gets the null handle.
  int window = 0;
  CameraAnswer(request, start(kCamera, &window, 1280, 960, 16), kPreviewText);
}

void Invoke_CM_StartCamera_2(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  HandlerScope scope(request, "开始调用摄像头新增方法接口 ", "结束调用摄像头新增方法接口 ");
  VendorFunction<int(int, int, int, int)> init(module, "CM_InitCamera");
  if (!scope.Bound(init)) return;
  const int ready = init(kCamera, 0, 0, 0);
  if (ready < 0) {
    SetVendorFailure(request, ready, Failure::kRetCode);
    return;
  }
  VendorFunction<int(int, int, int, int)> start(module, "CM_StartCamera_2");
  if (start) CameraAnswer(request, start(kCamera, 640, 480, 1), kPreviewText);
  // The frame grab runs whether the start ran or not, and its result is the answer.
  VendorFunction<int(int, char*, int)> grab(module, "CM_GetImageBuffer");
  if (grab) {
    std::unique_ptr<char[]> frame = TryArea(kFrameBufferBytes);
    if (!frame) {
      SetReturn(request, kAllocationFailedCode, kNoSpaceText);
      return;
    }
    CameraAnswer(request, grab(kCamera, frame.get(), 0), kPreviewText);
  }
}

void Invoke_CM_GetImage(ModuleHandle module, JsonValue& request, CDeviceConfig&,
                        const std::string& programDir) {
  HandlerScope scope(request, "开始调用拍照接口 ", "结束调用拍照接口 ");
  VendorFunction<int(int, const char*, int, int, int)> fn(module, "CM_GetImage");
  if (!scope.Bound(fn)) return;
  std::string file;
  if (!PhotoNameForDriver(request, programDir, Text(request, "RequestCameraFile"), kMaxPhotoFileBytes,
                          kPhotoFileTooLongText, kPhotoFileInvalidText, file))
    return;
  CameraAnswer(request, fn(kCamera, file.c_str(), 0, 0, 60), "拍照成功");
}

void Invoke_CM_DualCamera(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                          const std::string& programDir) {
  HandlerScope scope(request, "开始调用双目摄像头通用接口", "结束双目摄像头通用接口");
  VendorFunction<int(char*, char*, int, int, const char*, int*, char*, int*)> fn(module, "CM_DualCamera");
  if (!scope.Bound(fn)) return;
  const std::string name = Text(request, "RequestPhotoFileName");
  const std::string inJson = Text(request, "RequestInJson");
  const int quality = request.get("RequestPhotoQuality").asInt();
  if (name.empty()) {
    Log("调用双目摄像头时,前台传入的RequestPhotoFileName为空!");
    SetReturn(request, kDualFileUnsetCode, kDualFileUnsetText);
    return;
  }
  std::string file;
  if (!PhotoNameForDriver(request, programDir, name, kDualFileNameArea - 1, kDualFileTooLongText,
                          kDualFileInvalidText, file))
    return;

  std::unique_ptr<char[]> fileArea = TryArea(kDualFileNameArea);
  std::unique_ptr<char[]> image = TryArea(kDualImageBytes);
  std::unique_ptr<char[]> outJson = TryArea(kDualOutJsonBytes);
  if (!fileArea || !image || !outJson) {
    Log("调用双目摄像头申请内存资源失败!");
    SetReturn(request, kDualNoMemoryCode, kDualNoMemoryText);
    scope.SkipClose();  // this refusal ends without the closing line
    return;
  }
  file.copy(fileArea.get(), file.size());
  int inJsonLength = static_cast<int>(inJson.size());
  int outLength = kDualLengthPreset;
  const int r = fn(fileArea.get(), image.get(), quality, config.TimeOut, inJson.c_str(), &inJsonLength,
                   outJson.get(), &outLength);
  request.member("ReturnCode").setInt(r);
  const char* message = r >= 0    ? "调用双目摄像头成功"
                        : r == -1 ? "调用双目摄像头超时"
                        : r == -2 ? "打开双目摄像头失败"
                                  : "调用双目摄像头通用接口返回失败";
  SetText(request, "ReturnMessage", message);
  SetText(request, "ReturnOutJson", std::string(outJson.get()));
}

const std::vector<MethodSpec>& CameraFingerprintMethods() {
  static const std::vector<MethodSpec> specs = {
      {310010, &Invoke_CM_DualCamera},
      MethodSpec{600010, nullptr, &kFG_GetFeature}
          .ReplyExempt("FNG")
          .Reroute(DevModeReroute::kSmartCounterLibrary),
      MethodSpec{600020, nullptr, &kFG_GetTemplate}
          .ReplyExempt("FNG")
          .Reroute(DevModeReroute::kSmartCounterLibrary),
      {600030, nullptr, &kFG_TipsGetTemplate},
      {800020, &Invoke_CM_StartCamera},
      {800030, &Invoke_CM_StartCamera_2},
      {800040, &Invoke_CM_GetImage},
  };
  return specs;
}
