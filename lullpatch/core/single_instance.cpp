/*
 * Finds processes by image name in the platform's process list and ends those that are not this
 * one. Each check reads a fresh list, so the answer holds only for that moment.
 */
#include "lullpatch/core/single_instance.h"

#include <chrono>
#include <thread>
#include <vector>

#include "lullpatch/core/update_log.h"
#include "platform/process_list.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool IsProcessRunning(const std::string& imageName) {
  std::vector<platform::ProcessEntry> processes;
  if (imageName.empty() || !platform::ListProcesses(processes)) return false;
  const std::string wanted = Lower(imageName);
  for (const auto& p : processes)
    if (Lower(p.imageName) == wanted) return true;
  return false;
}

bool TerminateOtherProcesses(const std::string& imageName) {
  std::vector<platform::ProcessEntry> processes;
  if (!platform::ListProcesses(processes)) return false;
  const std::string wanted = Lower(imageName);
  const int self = platform::CurrentProcessId();
  for (const auto& p : processes) {
    // Without the pid test the program would end itself, since its copies share its name.
    if (p.pid != self && Lower(p.imageName) == wanted) platform::KillProcess(p.pid);
  }
  return true;
}

bool StopOtherInstances(const std::string& imageName) {
  if (imageName.empty()) return true;
  bool result = true;
  for (int rounds = 0; IsProcessRunning(imageName); ++rounds) {
    if (rounds >= 500) {
      result = false;
      break;
    }
    // One pass over a readable list is enough. Looping until the name is gone would not end early
    // when this process bears it too, as IsProcessRunning counts the caller.
    if (TerminateOtherProcesses(imageName)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The message alone, without the usual prefix.
  if (!result) UpdateLog().Write(kLogDebug, FormatLogText("程序 %s 无法停止", imageName.c_str()));
  return result;
}
