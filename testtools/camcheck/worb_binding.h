#pragma once
// The CAM_COMM functions camcheck calls in CAM_COMM_WORB.dll, bound by name from the file (the
// terminal build binds four of them by ordinal; a shared object has names only). The library stays
// loaded while the binding lives; a missing file or function leaves its entry empty.
#include "camera/driver/cam_comm_library.h"

namespace camcheck {

using WorbFunctions = cam_comm::CamCommFunctions;
using WorbBinding = cam_comm::CamCommLibrary;

}  // namespace camcheck
