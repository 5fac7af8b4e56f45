#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

bool OwnedFolderWithoutOthers(const struct stat& st, unsigned uid) {
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

}  // namespace

std::string UserRuntimeDirectory(const RuntimeDirSources& sources) {
  const std::string& xdg = sources.xdgRuntimeDir;
  struct stat st {};
  if (!xdg.empty() && xdg[0] == '/' && ::stat(xdg.c_str(), &st) == 0 &&
      OwnedFolderWithoutOthers(st, sources.uid)) {
    return xdg;
  }
  std::string base = sources.tempBase.empty() ? "/tmp" : sources.tempBase;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string dir = base + (base == "/" ? "" : "/") + "runtime-" + std::to_string(sources.uid);
  ::mkdir(dir.c_str(), 0700);
  // The name is known in a shared folder: only a real folder of the user's will do, never a
  // link or someone else's folder put there first.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != sources.uid) return {};
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return {};
  return dir;
}

std::string UserRuntimeDirectory() {
  RuntimeDirSources sources;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR")) sources.xdgRuntimeDir = xdg;
  if (const char* temp = std::getenv("TMPDIR")) sources.tempBase = temp;
  sources.uid = static_cast<unsigned>(::getuid());
  return UserRuntimeDirectory(sources);
}

}  // namespace platform
