#pragma once
// The CAM_COMM functions camprobe calls, bound by name from the driver file. The library stays
// loaded while the binding lives; a missing file or function leaves its entry empty.
#include "camera/driver/cam_comm_library.h"

namespace camprobe {

using CamCommFunctions = cam_comm::CamCommFunctions;
using DriverBinding = cam_comm::CamCommLibrary;

}  // namespace camprobe
