#pragma once
// The functions of the camera-control library Optidrive.dll that lenstune calls, bound by name
// from the file. The library stays loaded while the binding lives; a missing file or function
// leaves its entry empty.
#include "camera/driver/optidrive_library.h"

namespace lenstune {

using CameraFunctions = optidrive::Functions;
using CameraLibrary = optidrive::Library;

// Every entry lenstune calls is there.
inline bool HasLenstuneEntries(const CameraFunctions& f) {
  return f.CreatePXCameraHandle && f.ReleasePXCameraHandle && f.GetVideoDeviceNum && f.SetVideoDevicebyPVID &&
         f.GetVideoDeviceID && f.SetVideoDevicebyID && f.SetCameraParam && f.GetCameraParam &&
         f.ShowVideoPropertyPages;
}

}  // namespace lenstune
