#include "platform/program_dir.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace platform {
namespace {
std::mutex g_override_lock;
std::string g_override;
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
    std::lock_guard<std::mutex> lock(g_override_lock);
    if (!g_override.empty()) return g_override;
  }
  // Read once: services ask for it on every request and log line, and the
  // folder a process started from stays its folder even when an update
  // replaces or removes the file meanwhile.
  static const std::string folder = FolderOf(ProgramPath());
  return folder;
}

void OverrideProgramDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_override_lock);
  g_override = dir;
  while (g_override.size() > 1 && g_override.back() == '/') g_override.pop_back();
}

}  // namespace platform
