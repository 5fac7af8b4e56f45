#pragma once
// Ends every running copy of the updater by its program name and waits until
// none is left.
#include <chrono>
#include <string>
#include <vector>

#include "platform/process_list.h"

namespace lullstop {

// The updater's program file name, compared without regard to ASCII case.
inline constexpr const char* kUpdaterImageName = "lullpatch";
inline constexpr int kStopAttempts = 100;
inline constexpr std::chrono::milliseconds kStopRetryDelay{10};

// The process facilities the stopper uses; tests replace them.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // False when the running processes cannot be listed.
  virtual bool List(std::vector<platform::ProcessEntry>& out) = 0;
  // False when the process cannot be ended (gone, or not ours to end).
  virtual bool Kill(int pid) = 0;
  virtual int Self() = 0;
  virtual void Pause(std::chrono::milliseconds delay) = 0;
};

// The machine's own processes.
ProcessTable& SystemProcessTable();

// True when a process other than this one runs the updater's program. A list
// that cannot be read counts as none.
bool IsUpdaterRunning(ProcessTable& table = SystemProcessTable());
// Ends every other process whose program name equals imageName, ignoring
// ASCII case; one that cannot be ended is passed over.
void TerminateProcessesByName(const std::string& imageName, ProcessTable& table = SystemProcessTable());
// True once no updater runs; false when one still runs after the last attempt.
bool StopUpdater(ProcessTable& table = SystemProcessTable());

}  // namespace lullstop
