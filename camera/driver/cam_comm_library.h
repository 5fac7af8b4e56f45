#pragma once
// A CAM_COMM camera driver loaded from its file, with its twelve CM_ functions bound by name. The
// library stays loaded while the object lives; a missing file or function leaves its entry empty.
#include <string>

#include "camera/driver/cam_comm.h"
#include "platform/shared_library.h"

namespace cam_comm {

struct CamCommFunctions {
  decltype(&CM_InitCamera) InitCamera = nullptr;
  decltype(&CM_StartCamera) StartCamera = nullptr;
  decltype(&CM_StartCamera_2) StartCamera2 = nullptr;
  decltype(&CM_GetImageBuffer) GetImageBuffer = nullptr;
  decltype(&CM_GetImage) GetImage = nullptr;
  decltype(&CM_StopCamera) StopCamera = nullptr;
  decltype(&CM_SetAutoCropFlag) SetAutoCropFlag = nullptr;
  decltype(&CM_ShowPropertyPages) ShowPropertyPages = nullptr;
  decltype(&CM_GetCameraID) GetCameraID = nullptr;
  decltype(&CM_EnumVideoDevicesName) EnumVideoDevicesName = nullptr;
  decltype(&CM_EnumVideoDeviceResolution) EnumVideoDeviceResolution = nullptr;
  decltype(&CM_GetDeviceInfo) GetDeviceInfo = nullptr;
};

class CamCommLibrary {
 public:
  CamCommLibrary() = default;
  explicit CamCommLibrary(const std::string& path);

  bool loaded() const { return library_.loaded(); }
  // The loader's reason when the file did not load.
  const std::string& error() const { return library_.error(); }
  const CamCommFunctions& functions() const { return functions_; }

 private:
  platform::SharedLibrary library_;
  CamCommFunctions functions_;
};

}  // namespace cam_comm
