#pragma once
#include <string>

namespace platform {

// Full path of the running program's own file.
std::string ProgramPath();
// Folder of the running program, without a trailing separator.
std::string ProgramDirectory();
// Tests that run the service logic in-process point it at a temporary layout.
// An empty text restores the real folder.
void OverrideProgramDirectory(const std::string& dir);

}  // namespace platform
