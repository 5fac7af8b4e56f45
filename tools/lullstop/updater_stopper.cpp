/*
 * Ends processes by name in rounds of listing, killing, pausing and listing again. Each step takes
 * a fresh list from the given ProcessTable and skips the caller's own pid, so a copy started
 * between two rounds is met in the next.
 */
#include "tools/lullstop/updater_stopper.h"

#include <thread>

namespace lullstop {
namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

class SystemTable : public ProcessTable {
 public:
  bool List(std::vector<platform::ProcessEntry>& out) override { return platform::ListProcesses(out); }
  bool Kill(int pid) override { return platform::KillProcess(pid); }
  int Self() override { return platform::CurrentProcessId(); }
  void Pause(std::chrono::milliseconds delay) override { std::this_thread::sleep_for(delay); }
};

}  // namespace

ProcessTable& SystemProcessTable() {
  static SystemTable table;
  return table;
}

bool IsUpdaterRunning(ProcessTable& table) {
  std::vector<platform::ProcessEntry> processes;
  if (!table.List(processes)) return false;
  const std::string wanted = Lower(kUpdaterImageName);
  const int self = table.Self();
  for (const auto& p : processes)
    if (p.pid != self && Lower(p.imageName) == wanted) return true;
  return false;
}

void TerminateProcessesByName(const std::string& imageName, ProcessTable& table) {
  std::vector<platform::ProcessEntry> processes;
  if (imageName.empty() || !table.List(processes)) return;
  const std::string wanted = Lower(imageName);
  // Never this program itself, whatever name it was given.
  const int self = table.Self();
  // A failed Kill is not reported here; StopUpdater learns of it when the process is still listed.
  for (const auto& p : processes)
    if (p.pid != self && Lower(p.imageName) == wanted) table.Kill(p.pid);
}

bool StopUpdater(ProcessTable& table) {
  if (!IsUpdaterRunning(table)) return true;
  for (int attempt = 0; attempt < kStopAttempts; ++attempt) {
    TerminateProcessesByName(kUpdaterImageName, table);
    // The pause comes before the check because a killed process can stay listed for a moment. With
    // 100 attempts of 10 ms, giving up takes at least one second.
    table.Pause(kStopRetryDelay);
    if (!IsUpdaterRunning(table)) return true;
  }
  return false;
}

}  // namespace lullstop
