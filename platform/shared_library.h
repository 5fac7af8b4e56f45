#pragma once
// Loading of shared libraries by path, with reference counting like the
// system's own loader: every Load must be matched by one Free.
#include <string>
#include <type_traits>
#include <utility>

namespace platform {

using ModuleHandle = void*;

struct LoadResult {
  ModuleHandle module = nullptr;
  int errorCode = 0;  // errno-style code when module is null
  std::string errorText;
};

LoadResult LoadSharedLibrary(const std::string& path);
void FreeSharedLibrary(ModuleHandle module);
// Address of an exported symbol, or nullptr.
void* FindSymbol(ModuleHandle module, const char* name);

// One loaded library, freed when the object goes. Moving hands the reference
// on; Release gives it up for a library that is to stay loaded on purpose.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  // Loads path; loaded() tells whether it worked, error() why not.
  explicit SharedLibrary(const std::string& path);
  ~SharedLibrary() { Free(); }
  SharedLibrary(SharedLibrary&& other) noexcept
      : module_(std::exchange(other.module_, nullptr)),
        errorCode_(other.errorCode_),
        error_(std::move(other.error_)) {}
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Takes over a reference that was released before.
  static SharedLibrary Adopt(ModuleHandle module);

  bool loaded() const { return module_ != nullptr; }
  explicit operator bool() const { return loaded(); }
  ModuleHandle handle() const { return module_; }
  // The loader's text for a failed load (empty after a good one).
  const std::string& error() const { return error_; }
  // errno-style code of a failed load: ENOENT when the file is missing.
  int errorCode() const { return errorCode_; }

  // The entry called name, or nullptr.
  void* Symbol(const char* name) const { return FindSymbol(module_, name); }
  template <typename Fn>
  Fn* Bind(const char* name) const {
    static_assert(std::is_function_v<Fn>, "Bind takes a function type");
    return reinterpret_cast<Fn*>(Symbol(name));
  }
  // Fills entry (a function pointer) and tells whether it was found.
  template <typename FnPtr>
  bool Bind(FnPtr& entry, const char* name) const {
    static_assert(std::is_pointer_v<FnPtr> && std::is_function_v<std::remove_pointer_t<FnPtr>>,
                  "Bind fills a function pointer");
    entry = reinterpret_cast<FnPtr>(Symbol(name));
    return entry != nullptr;
  }

  // Frees now (nothing when none is held).
  void Free();
  // Leaves the library loaded and this object empty; the handle is returned.
  ModuleHandle Release() { return std::exchange(module_, nullptr); }

 private:
  ModuleHandle module_ = nullptr;
  int errorCode_ = 0;
  std::string error_;
};

// The process's current folder.
bool SetCurrentDirectory(const std::string& dir);
std::string CurrentDirectory();

}  // namespace platform
