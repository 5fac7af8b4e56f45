#pragma once
// What the camera engine's recordings share.
#include <string>

namespace capturekit {

// The file name a sound writer takes for path: every doubled backslash reduced to one; empty when
// the name is empty or longer than the writer's 259 characters (nothing is recorded then).
std::string WriterFileName(const std::string& path);

}  // namespace capturekit
