/*
 * Lists running processes by walking the numeric folders of /proc, and ends one by pid. For each
 * folder the stat line gives the state and a short name, and the exe link gives the program's file
 * name, which is preferred. A process can vanish between these steps, so a failed read just skips
 * it or falls back to the short name.
 */
#include "platform/process_list.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {
namespace {

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The command name and state of /proc/<pid>/stat: "pid (comm) S ...", where
// comm may itself hold blanks and parentheses.
bool ReadStat(const fs::path& dir, std::string& comm, char& state) {
  std::ifstream in(dir / "stat");
  std::string text;
  if (!std::getline(in, text)) return false;
  // Searching for ')' from the end copes with a name that holds one: "42 (a) b) S 1" has open 3
  // and close 8, so comm is "a) b" and the state is at index 10.
  const size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= text.size())
    return false;
  comm = text.substr(open + 1, close - open - 1);
  state = text[close + 2];
  return true;
}

std::string ExeName(const fs::path& dir) {
  std::error_code ec;
  std::string target = fs::read_symlink(dir / "exe", ec).string();
  if (ec || target.empty()) return std::string();
  // Linux adds this to the link's target once the program file has been unlinked, as when it is
  // replaced while running; "/opt/x (deleted)" gives "x".
  const std::string deleted = " (deleted)";
  if (target.size() > deleted.size() &&
      target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
    target.resize(target.size() - deleted.size());
  return fs::path(target).filename().string();
}

}  // namespace

bool ListProcesses(std::vector<ProcessEntry>& out) {
  out.clear();
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  if (ec) return false;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!AllDigits(name)) continue;
    std::string comm;
    char state = 0;
    if (!ReadStat(it->path(), comm, state) || state == 'Z' || state == 'X') continue;
    ProcessEntry e;
    e.pid = std::stoi(name);
    e.imageName = ExeName(it->path());
    if (e.imageName.empty()) e.imageName = comm;
    out.push_back(std::move(e));
  }
  return true;
}

// The guard matters because kill treats 0 and negative values as process groups or as every
// process it may signal. True means the signal was sent, not that the process is already gone.
bool KillProcess(int pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

int CurrentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace platform
