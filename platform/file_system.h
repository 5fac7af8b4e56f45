#pragma once
#include <string>

namespace platform {

// Creates the folder and every missing parent, top down; true when the folder
// exists afterwards.
bool CreateDirectoryTree(const std::string& path);

}  // namespace platform
