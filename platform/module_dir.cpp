#include "platform/module_dir.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <system_error>

namespace platform {

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !info.dli_fname ||
      !*info.dli_fname)
    return {};
  std::error_code ec;
  // The program itself has no name of its own in the loader's list (dladdr gives the name it was
  // started by, which may be relative to a folder it has left, or found on PATH).
  if (map && (!map->l_name || !*map->l_name)) {
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return program.string();
  }
  std::filesystem::path file = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) file = std::filesystem::absolute(info.dli_fname, ec);
  return file.string();
}

std::string ModuleDirectoryOf(const void* address) {
  std::string path = ModulePathOf(address);
  return path.empty() ? path : std::filesystem::path(path).parent_path().string();
}

}  // namespace platform
