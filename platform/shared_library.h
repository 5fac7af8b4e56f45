#pragma once
// Loading of shared libraries by path, with reference counting like the
// system's own loader: every Load must be matched by one Free.
#include <string>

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

// The process's current folder.
bool SetCurrentDirectory(const std::string& dir);
std::string CurrentDirectory();

}  // namespace platform
