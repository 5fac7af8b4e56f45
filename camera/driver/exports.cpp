// CAM_COMM_PLIX.dll: the CM_ exports over one driver object, made when the library is loaded and
// destroyed when it is unloaded.
#include "camera/driver/cam_comm.h"
#include "camera/driver/camera_driver.h"
#include "camera/driver/driver_codes.h"
#include "platform/export_guard.h"
#include "platform/module_dir.h"

#define CM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

cam_driver::CameraDriver* g_driver = nullptr;
char g_emptyText[1] = {};

__attribute__((constructor)) void OnLoad() {
  const std::string folder = platform::ModuleDirectoryOf(reinterpret_cast<const void*>(&OnLoad));
  g_driver = new cam_driver::CameraDriver(folder, cam_driver::DriverSeams::Defaults());
}

__attribute__((destructor)) void OnUnload() {
  delete g_driver;
  g_driver = nullptr;
}

void LogExportFailure(const char* function, const char* what) {
  if (g_driver) g_driver->log().Printf("[%s] exception: %s", function, what);
}

// The body of an export; what it throws is logged and answered with failure.
template <typename Body>
auto Guarded(const char* function, std::invoke_result_t<Body> failure, Body&& body) {
  return platform::GuardExport(function, &LogExportFailure, failure, std::forward<Body>(body));
}

}  // namespace

CM_EXPORT int CM_InitCamera(int nID, int nDpiX, int nDpiY, int nCropFlag) {
  return Guarded(__func__, cam_driver::kFailed, [&]() -> int {
    return g_driver ? g_driver->InitCamera(nID, nDpiX, nDpiY, nCropFlag) : cam_driver::kFailed;
  });
}
CM_EXPORT int CM_StartCamera(int nID, CM_WINDOW* phWnd, int nWidth, int nHeight, int nBitCount) {
  return Guarded(__func__, cam_driver::kFailed, [&]() -> int {
    return g_driver ? g_driver->StartCamera(nID, phWnd, nWidth, nHeight, nBitCount) : cam_driver::kFailed;
  });
}
CM_EXPORT int CM_StartCamera_2(int nID, int nWidth, int nHeight, int nFormat) {
  return Guarded(__func__, cam_driver::kFailed, [&]() -> int {
    return g_driver ? g_driver->StartCamera2(nID, nWidth, nHeight, nFormat) : cam_driver::kFailed;
  });
}
CM_EXPORT int CM_GetImageBuffer(int nID, unsigned char* pBuf, int nRotate) {
  return Guarded(__func__, cam_driver::kFailed, [&]() -> int {
    return g_driver ? g_driver->GetImageBuffer(nID, pBuf, nRotate) : cam_driver::kFailed;
  });
}
CM_EXPORT int CM_GetImage(int nID, const char* szFileName, int nRotate, int nColorType, int nJpgQuality) {
  return Guarded(__func__, cam_driver::kFailed, [&]() -> int {
    return g_driver ? g_driver->GetImage(nID, szFileName, nRotate, nColorType, nJpgQuality)
                    : cam_driver::kFailed;
  });
}
CM_EXPORT int CM_StopCamera(int nID) {
  return Guarded(__func__, cam_driver::kFailed,
                 [&]() -> int { return g_driver ? g_driver->StopCamera(nID) : cam_driver::kFailed; });
}
CM_EXPORT int CM_SetAutoCropFlag(int nID, int nCropFlag) {
  return Guarded(__func__, cam_driver::kFailed, [&]() -> int {
    return g_driver ? g_driver->SetAutoCropFlag(nID, nCropFlag) : cam_driver::kFailed;
  });
}
CM_EXPORT int CM_ShowPropertyPages(int nID) {
  return Guarded(__func__, cam_driver::kFailed,
                 [&]() -> int { return g_driver ? g_driver->ShowPropertyPages(nID) : cam_driver::kFailed; });
}
CM_EXPORT int CM_GetCameraID(const char* szPidVid) {
  return Guarded(__func__, cam_driver::kFailed,
                 [&]() -> int { return g_driver ? g_driver->GetCameraID(szPidVid) : cam_driver::kFailed; });
}
CM_EXPORT char* CM_EnumVideoDevicesName(void) {
  return Guarded(__func__, g_emptyText,
                 [&]() -> char* { return g_driver ? g_driver->EnumVideoDevicesName() : g_emptyText; });
}
CM_EXPORT char* CM_EnumVideoDeviceResolution(int nID) {
  return Guarded(__func__, g_emptyText, [&]() -> char* {
    return g_driver ? g_driver->EnumVideoDeviceResolution(nID) : g_emptyText;
  });
}
CM_EXPORT int CM_GetDeviceInfo(char* szOut, int* pnLen) {
  return Guarded(__func__, 0, [&]() -> int { return g_driver ? g_driver->GetDeviceInfo(szOut, pnLen) : 0; });
}
