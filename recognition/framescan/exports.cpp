// framescan.dll's exports over the library's one FrameScan.
#include <cstdlib>
#include <filesystem>

#include "platform/export_guard.h"
#include "platform/module_dir.h"
#include "platform/program_dir.h"
#include "recognition/framescan/frame_scan.h"
#include "recognition/framescan/yqs_error.h"

namespace framescan {

// The loaded "framescan.dll"; under another name the library finds only its host program.
static std::string LibraryPath() {
  std::string path = platform::ModulePathOf(reinterpret_cast<const void*>(&yqs_init));
  if (std::filesystem::path(path).filename() == "framescan.dll") return path;
  return platform::ProgramPath();
}

FrameScan& Instance() {
  static FrameScan instance(LibraryPath);
  return instance;
}

// What the guard of FrameScan does not turn into a result (anything but a standard exception).
static void LogExportFailure(const char* function, const char* what) {
  Instance().Log().frame_log_error(function, "%s", what);
}

}  // namespace framescan

extern "C" {

FRAMESCAN_API int yqs_init(const char* res_dir, const char* device_id) {
  return platform::GuardExport(__func__, &framescan::LogExportFailure, framescan::kErrFailed,
                               [&] { return framescan::Instance().Init(res_dir, device_id); });
}

FRAMESCAN_API int yqs_frame_detect(const yqs_img* in, ocr_quad* corners, yqs_img* out) {
  return platform::GuardExport(__func__, &framescan::LogExportFailure, framescan::kErrFailed,
                               [&] { return framescan::Instance().FrameDetect(in, corners, out); });
}

FRAMESCAN_API void yqs_free(void* data) { std::free(data); }

FRAMESCAN_API int yqs_destory(void) {
  return platform::GuardExport(__func__, &framescan::LogExportFailure, framescan::kErrFailed,
                               [] { return framescan::Instance().Destroy(); });
}

}  // extern "C"
