#pragma once
// The camera-control library Optidrive.dll loaded from its file, with its twenty functions bound by
// name. The library stays loaded while the object lives; a missing file or function leaves its
// entry empty.
#include <string>

#include "camera/driver/optidrive_api.h"
#include "platform/shared_library.h"

namespace optidrive {

struct Functions {
  CreatePXCameraHandleFn* CreatePXCameraHandle = nullptr;
  GetVideoDeviceNumFn* GetVideoDeviceNum = nullptr;
  SetVideoDevicebyIDFn* SetVideoDevicebyID = nullptr;
  SetVideoDevicebyPVIDFn* SetVideoDevicebyPVID = nullptr;
  GetVideoDeviceIDFn* GetVideoDeviceID = nullptr;
  SetVideoDeviceFormatFn* SetVideoDeviceFormat = nullptr;
  SetVideoPreviewWindowFn* SetVideoPreviewWindow = nullptr;
  StartPreviewFn* StartPreview = nullptr;
  SetDPIParamFn* SetDPIParam = nullptr;
  GetImageFileFn* GetImageFile = nullptr;
  StopDeviceFn* StopDevice = nullptr;
  ReleasePXCameraHandleFn* ReleasePXCameraHandle = nullptr;
  ShowVideoPropertyPagesFn* ShowVideoPropertyPages = nullptr;
  GetCurrentStatusFn* GetCurrentStatus = nullptr;
  SetPreviewParamFn* SetPreviewParam = nullptr;
  GetCameraParamFn* GetCameraParam = nullptr;
  SetCameraParamFn* SetCameraParam = nullptr;
  GetImageDataFn* GetImageData = nullptr;
  EnumVideoDevicesNameFn* EnumVideoDevicesName = nullptr;
  EnumVideoDeviceResolutionFn* EnumVideoDeviceResolution = nullptr;
};

class Library {
 public:
  Library() = default;
  explicit Library(const std::string& path);
  Library(Library&&) = default;
  Library& operator=(Library&&) = default;

  bool loaded() const { return library_.loaded(); }
  const std::string& error() const { return library_.error(); }
  const Functions& functions() const { return functions_; }
  // Frees the library and empties every entry.
  void Free() {
    functions_ = Functions{};
    library_.Free();
  }

 private:
  platform::SharedLibrary library_;
  Functions functions_;
};

}  // namespace optidrive
