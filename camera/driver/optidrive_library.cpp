#include "camera/driver/optidrive_library.h"

namespace optidrive {

Library::Library(const std::string& path) : library_(path) {
  if (!library_.loaded()) return;
  Functions& f = functions_;
  library_.Bind(f.CreatePXCameraHandle, "CreatePXCameraHandle");
  library_.Bind(f.GetVideoDeviceNum, "GetVideoDeviceNum");
  library_.Bind(f.SetVideoDevicebyID, "SetVideoDevicebyID");
  library_.Bind(f.SetVideoDevicebyPVID, "SetVideoDevicebyPVID");
  library_.Bind(f.GetVideoDeviceID, "GetVideoDeviceID");
  library_.Bind(f.SetVideoDeviceFormat, "SetVideoDeviceFormat");
  library_.Bind(f.SetVideoPreviewWindow, "SetVideoPreviewWindow");
  library_.Bind(f.StartPreview, "StartPreview");
  library_.Bind(f.SetDPIParam, "SetDPIParam");
  library_.Bind(f.GetImageFile, "GetImageFile");
  library_.Bind(f.StopDevice, "StopDevice");
  library_.Bind(f.ReleasePXCameraHandle, "ReleasePXCameraHandle");
  library_.Bind(f.ShowVideoPropertyPages, "ShowVideoPropertyPages");
  library_.Bind(f.GetCurrentStatus, "GetCurrentStatus");
  library_.Bind(f.SetPreviewParam, "SetPreviewParam");
  library_.Bind(f.GetCameraParam, "GetCameraParam");
  library_.Bind(f.SetCameraParam, "SetCameraParam");
  library_.Bind(f.GetImageData, "GetImageData");
  library_.Bind(f.EnumVideoDevicesName, "EnumVideoDevicesName");
  library_.Bind(f.EnumVideoDeviceResolution, "EnumVideoDeviceResolution");
}

}  // namespace optidrive
