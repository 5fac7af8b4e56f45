#pragma once
// The CAM_COMM camera driver as lensplug binds it: the library of the configured brand from
// <program folder>/Plugins/camera/<brand>/, and the seven CM_ functions the plug-in calls.
#include <string>

#include "camera/plugin/plugin_log.h"
#include "camera/driver/cam_comm_library.h"

namespace lensplug {

extern "C" {
typedef int (*CM_InitCamera_Func)(int nID, int nDpiX, int nDpiY, int nCropFlag);
typedef int (*CM_StopCamera_Func)(int nID);
typedef int (*CM_StartCamera_2_Func)(int nID, int nWidth, int nHeight, int nFormat);
typedef int (*CM_GetImageBuffer_Func)(int nID, unsigned char* pBuf, int nRotate);
typedef int (*CM_GetImage_Func)(int nID, const char* szFileName, int nRotate, int nColorType, int nJpgQuality);
typedef int (*CM_SetAutoCropFlag_Func)(int nID, int nCropFlag);
typedef int (*CM_GetDeviceInfo_Func)(char* szOut, int* pnLen);
}

// <programDir>/Plugins/camera/<brand>/<file> for a plain brand; empty otherwise.
std::string BrandFilePath(const std::string& programDir, const std::string& brand, const std::string& file);

class CameraDriver {
 public:
  CameraDriver() = default;
  CameraDriver(const CameraDriver&) = delete;
  CameraDriver& operator=(const CameraDriver&) = delete;

  // PPAPI_LoadLibrary: loads CAM_COMM_<brand>.dll and binds what it has; false when the
  // library did not load (nothing bound then).
  bool Load(const std::string& programDir, const std::string& brand, PluginLog& log);
  // PPAPI_FreeLibrary.
  void Free(PluginLog& log);
  bool loaded() const { return library_.loaded(); }

  CM_InitCamera_Func InitCamera = nullptr;
  CM_StopCamera_Func StopCamera = nullptr;
  CM_StartCamera_2_Func StartCamera_2 = nullptr;
  CM_GetImageBuffer_Func GetImageBuffer = nullptr;
  CM_GetImage_Func GetImage = nullptr;
  CM_SetAutoCropFlag_Func SetAutoCropFlag = nullptr;
  CM_GetDeviceInfo_Func GetDeviceInfo = nullptr;

 private:
  cam_comm::CamCommLibrary library_;
};

}  // namespace lensplug
