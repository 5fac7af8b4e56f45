#pragma once
// The running processes by image name, read from /proc.
#include <string>
#include <vector>

namespace platform {

struct ProcessEntry {
  int pid = 0;
  // File name of the program the process runs ("lullpatch"), or the kernel's
  // short command name when the program file cannot be read.
  std::string imageName;
};

// Every live process (zombies left out); false when /proc cannot be read.
bool ListProcesses(std::vector<ProcessEntry>& out);
// Ends the process at once; false when it cannot be signalled.
bool KillProcess(int pid);
int CurrentProcessId();

}  // namespace platform
