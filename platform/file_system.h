#pragma once
#include <cstdio>
#include <string>

namespace platform {

// Creates the folder and every missing parent, top down; true when the folder
// exists afterwards.
bool CreateDirectoryTree(const std::string& path);

// True when the file an open stream writes to no longer has a name in any
// folder (deleted, or its folder removed), or when that cannot be told.
bool OpenFileRemoved(std::FILE* file);

}  // namespace platform
