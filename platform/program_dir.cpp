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

std::string ProgramDirectory() {
  {
    std::lock_guard<std::mutex> lock(g_override_lock);
    if (!g_override.empty()) return g_override;
  }
  std::string path = ProgramPath();
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void OverrideProgramDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_override_lock);
  g_override = dir;
  while (g_override.size() > 1 && g_override.back() == '/') g_override.pop_back();
}

}  // namespace platform
