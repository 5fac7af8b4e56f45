#include "camera/plugin/camera_driver.h"

#include "camera/plugin/plugin_config.h"

namespace lensplug {

std::string BrandFilePath(const std::string& programDir, const std::string& brand, const std::string& file) {
  // The brand comes from a settings file: only a plain name may become a folder name.
  if (!IsPlainBrand(brand)) return std::string();
  return programDir + "/Plugins/camera/" + brand + "/" + file;
}

bool CameraDriver::Load(const std::string& programDir, const std::string& brand, PluginLog& log) {
  log.Info("[PPAPI_LoadLibrary]Begin to Load Drivers.");
  const std::string path = BrandFilePath(programDir, brand, "CAM_COMM_" + brand + ".dll");
  if (path.empty()) {
    log.Error("[PPAPI_LoadLibrary]Camera brand [{}] is not a plain name of at most {} characters!!",
              TextForPage(brand), kMaxBrandLength);
    log.Error("[PPAPI_LoadLibrary]Load Camera Driver [{}] Faied!!", TextForPage(brand));
    return false;
  }
  // A second load of the same file only counts up; the entries are bound afresh either way.
  cam_comm::CamCommLibrary library(path);
  if (!library.loaded()) {
    log.Error("[PPAPI_LoadLibrary]Load Camera Driver [{}] Faied!!", path);
    return false;
  }
  library_ = std::move(library);
  const cam_comm::CamCommFunctions& f = library_.functions();
  auto bind = [&](auto& entry, auto bound, const char* name) {
    entry = bound;
    if (!entry) log.Error("[PPAPI_LoadLibrary]GetProcAddress To Get {} Failed!!", name);
  };
  bind(InitCamera, f.InitCamera, "CM_InitCamera");
  bind(StopCamera, f.StopCamera, "CM_StopCamera");
  bind(StartCamera_2, f.StartCamera2, "CM_StartCamera_2");
  bind(GetImageBuffer, f.GetImageBuffer, "CM_GetImageBuffer");
  bind(GetImage, f.GetImage, "CM_GetImage");
  bind(SetAutoCropFlag, f.SetAutoCropFlag, "CM_SetAutoCropFlag");
  bind(GetDeviceInfo, f.GetDeviceInfo, "CM_GetDeviceInfo");
  return true;
}

void CameraDriver::Free(PluginLog& log) {
  if (!library_.loaded()) {
    log.Error("[PPAPI_FreeLibrary]Did not Find Driver Library!!");
    return;
  }
  library_ = cam_comm::CamCommLibrary();
  log.Info("[PPAPI_FreeLibrary]Free m_hComDll Library.");
  InitCamera = nullptr;
  StopCamera = nullptr;
  StartCamera_2 = nullptr;
  GetImageBuffer = nullptr;
  GetImage = nullptr;
  SetAutoCropFlag = nullptr;
  GetDeviceInfo = nullptr;
  log.Info("[PPAPI_FreeLibrary]Set Driver to NULL.");
}

}  // namespace lensplug
