#include "camera/driver/cam_comm_library.h"

namespace cam_comm {

CamCommLibrary::CamCommLibrary(const std::string& path) : library_(path) {
  if (!library_.loaded()) return;
  CamCommFunctions& f = functions_;
  library_.Bind(f.InitCamera, "CM_InitCamera");
  library_.Bind(f.StartCamera, "CM_StartCamera");
  library_.Bind(f.StartCamera2, "CM_StartCamera_2");
  library_.Bind(f.GetImageBuffer, "CM_GetImageBuffer");
  library_.Bind(f.GetImage, "CM_GetImage");
  library_.Bind(f.StopCamera, "CM_StopCamera");
  library_.Bind(f.SetAutoCropFlag, "CM_SetAutoCropFlag");
  library_.Bind(f.ShowPropertyPages, "CM_ShowPropertyPages");
  library_.Bind(f.GetCameraID, "CM_GetCameraID");
  library_.Bind(f.EnumVideoDevicesName, "CM_EnumVideoDevicesName");
  library_.Bind(f.EnumVideoDeviceResolution, "CM_EnumVideoDeviceResolution");
  library_.Bind(f.GetDeviceInfo, "CM_GetDeviceInfo");
}

}  // namespace cam_comm
