#include "platform/program_dir.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace platform {
namespace {
// Never destroyed, like the folder read below: detached threads may still ask while the process
// ends.
std::mutex& OverrideLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::string& Override() {
  static auto* folder = new std::string;
  return *folder;
}
}  // namespace

std::string ProgramPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

namespace {

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string ProgramDirectory() {
  {
    std::lock_guard<std::mutex> lock(OverrideLock());
    if (!Override().empty()) return Override();
  }
  // Read once: services ask for it on every request and log line, and the
  // folder a process started from stays its folder even when an update
  // replaces or removes the file meanwhile.
  static const auto* folder = new std::string(FolderOf(ProgramPath()));
  return *folder;
}

void OverrideProgramDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> lock(OverrideLock());
  std::string& folder = Override();
  folder = dir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
}

}  // namespace platform
