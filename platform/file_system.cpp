#include "platform/file_system.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool CreateDirectoryTree(const std::string& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  auto slash = parent.find_last_of('/');
  if (slash == std::string::npos) {
    parent.clear();  // a relative name: the parent is the current folder
  } else {
    parent.resize(slash == 0 ? 1 : slash);
  }
  if (parent == path) return false;
  if (!parent.empty() && !CreateDirectoryTree(parent)) return false;
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  return errno == EEXIST && IsDirectory(path);
}

bool OpenFileRemoved(std::FILE* file) {
  struct stat st;
  return file == nullptr || ::fstat(::fileno(file), &st) != 0 || st.st_nlink == 0;
}

}  // namespace platform
