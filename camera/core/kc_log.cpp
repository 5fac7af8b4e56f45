#include "camera/core/kc_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "camera/core/kc_codes.h"
#include "camera/core/kc_export.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/module_dir.h"

namespace capturekit {

std::string LibraryFolder() {
  static std::string folder = [] {
    std::string dir = platform::ModuleDirectoryOf(reinterpret_cast<const void*>(&LibraryFolder));
    return dir.empty() ? dir : dir + "/";
  }();
  return folder;
}

namespace {

void WriteLine(const char* message) {
  // One writer at a time: the streaming threads and the host's thread log together.
  static std::mutex lock;
  platform::LocalTime t = platform::NowLocal();
  char name[64];
  snprintf(name, sizeof name, "log/CameraLog%4d-%02d-%02d.txt", t.year, t.month, t.day);
  std::lock_guard<std::mutex> g(lock);
  FILE* file = fopen((LibraryFolder() + name).c_str(), "ab");
  if (!file) return;
  fprintf(file, "%4d-%02d-%02d %02d:%02d:%02d:%03d  %s  capturekit\n", t.year, t.month, t.day, t.hour,
          t.minute, t.second, t.millisecond, message);
  fclose(file);
}

}  // namespace

void KcLog(const char* format, ...) {
  std::string ansi_format = platform::Utf8ToGbk(format);
  char message[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, ansi_format.c_str(), args);
  va_end(args);
  WriteLine(message);
}

void KcLogText(const char* utf8) { WriteLine(platform::Utf8ToGbk(utf8 ? utf8 : "").c_str()); }

void LogExportFailure(const char* function, const char* what) {
  KcLog(kLogExportFailed, function, platform::Utf8ToGbk(what ? what : "").c_str());
}

}  // namespace capturekit
