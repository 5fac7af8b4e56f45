#pragma once
// Only one copy of the updater runs: a new copy ends every other process that
// runs a program of the same file name.
#include <string>

// The program's own file name, which every copy shares.
inline constexpr const char* kImageName = "lullpatch";

// True when any process (this one included) runs a program of this name,
// compared without regard to case.
bool IsProcessRunning(const std::string& imageName);
// Ends every other process of this name; false when the process list cannot
// be read.
bool TerminateOtherProcesses(const std::string& imageName);
// Ends the other copies; false (and a log line) when the process list could
// not be read in 500 rounds 10 ms apart.
bool StopOtherInstances(const std::string& imageName);
