// The plug-in file's module entries: one Plugin per process.
#include <cstdlib>

#include "camera/plugin/browser_api.h"
#include "camera/plugin/lensplug.h"
#include "platform/export_guard.h"

#define LENSPLUG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
lensplug::Plugin& ThePlugin() {
  static lensplug::Plugin plugin(lensplug::PluginEnvironment::Default());
  return plugin;
}

void LogExportFailure(const char* function, const char* what) {
  ThePlugin().log().Error("[{}]{}", function, what);
}
}  // namespace

LENSPLUG_EXPORT int32_t PPP_InitializeModule(PP_Module module, PPB_GetInterface getBrowserInterface) {
  return platform::GuardExport(__func__, &LogExportFailure, PP_ERROR_FAILED,
                               [&] { return ThePlugin().InitializeModule(module, getBrowserInterface); });
}

// The plug-in process ends with the module.
LENSPLUG_EXPORT void PPP_ShutdownModule() {
  platform::GuardExport(__func__, &LogExportFailure, [] { ThePlugin().ShutdownModule(); });
  std::exit(0);
}

LENSPLUG_EXPORT const void* PPP_GetInterface(const char* name) {
  return platform::GuardExport(__func__, &LogExportFailure, nullptr,
                               [&] { return ThePlugin().GetInterface(name); });
}
