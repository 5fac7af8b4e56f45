#include "platform/shared_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform {

LoadResult LoadSharedLibrary(const std::string& path) {
  LoadResult r;
  errno = 0;
  r.module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (r.module) return r;
  const char* text = ::dlerror();
  r.errorText = text ? text : "";
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    r.errorCode = ENOENT;
  } else {
    // dlopen gives no code of its own: a file that is there but not loadable
    // is a bad executable format unless errno says more.
    r.errorCode = (errno != 0 && errno != ENOENT) ? errno : ENOEXEC;
  }
  return r;
}

void FreeSharedLibrary(ModuleHandle module) {
  if (module) ::dlclose(module);
}

void* FindSymbol(ModuleHandle module, const char* name) {
  if (!module || !name) return nullptr;
  return ::dlsym(module, name);
}

SharedLibrary::SharedLibrary(const std::string& path) {
  LoadResult r = LoadSharedLibrary(path);
  module_ = r.module;
  errorCode_ = r.errorCode;
  error_ = std::move(r.errorText);
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    Free();
    module_ = std::exchange(other.module_, nullptr);
    errorCode_ = other.errorCode_;
    error_ = std::move(other.error_);
  }
  return *this;
}

SharedLibrary SharedLibrary::Adopt(ModuleHandle module) {
  SharedLibrary library;
  library.module_ = module;
  return library;
}

void SharedLibrary::Free() {
  if (module_) ::dlclose(std::exchange(module_, nullptr));
}

bool SetCurrentDirectory(const std::string& dir) { return ::chdir(dir.c_str()) == 0; }

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace platform
