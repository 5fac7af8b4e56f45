/*
 * Formats messages and appends them to the log file. A message passes from WriteLogLineAt through
 * FormatLogTextV and ComposeLogLine to Write, which adds the time and opens and closes the file
 * for each line. Formatting happens outside the lock; only stamping and appending hold it, so
 * lines from several threads do not mix.
 */
#include "lullpatch/core/update_log.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "lullpatch/core/ini_file.h"
#include "lullpatch/core/wide_text.h"
#include "platform/clock.h"
#include "platform/program_dir.h"

namespace fs = std::filesystem;

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  fs::path p(path);
  p.replace_extension(extension);
  return p.string();
}

UpdateLogFile::UpdateLogFile(const std::string& programPath) {
  // Read once here: a change of LOG takes effect only when the log object is next constructed. A
  // missing key means off.
  logSwitch_ = ReadIniInt(ReplaceExtension(programPath, ".ini"), "SET", "LOG", 0);
  path_ = ReplaceExtension(programPath, ".log");
  std::error_code ec;
  const auto size = fs::file_size(path_, ec);
  // The size is checked only here, so the file may grow past the limit while the program runs.
  if (!ec && static_cast<long long>(size) > kMaxLogFileBytes) fs::remove(path_, ec);
}

bool AppendUtf16Text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return false;
  std::string bytes;
  if (std::ftell(f) == 0) bytes = "\xFF\xFE";
  // Low byte first: U+4E2D is stored as 2D 4E.
  for (char16_t c : Utf8ToUtf16(text)) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return true;
}

void UpdateLogFile::Write(int level, const std::string& text) {
  if (level < minLevel_) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (logSwitch_ <= 0) return;
  const platform::LocalTime t = platform::NowLocal();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d%02d%02d %02d:%02d:%02d %03d]", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.millisecond);
  AppendUtf16Text(path_, stamp + text + "\r\n");
}

bool UpdateLogFile::AppendText(const std::string& file, const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  return AppendUtf16Text(file, text);
}

// Never destroyed: detached threads may still log while the process ends.
UpdateLogFile& UpdateLog() {
  static auto* log = new UpdateLogFile(platform::ProgramPath());
  return *log;
}

std::string FormatLogTextV(const char* format, va_list args) {
  va_list copy;
  // The measuring call uses up its argument list, so it gets a copy and args stays usable for the
  // second call.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  // One byte more than the text, for the NUL that vsnprintf writes.
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  return CutUtf16Units(std::string(buf.data(), static_cast<size_t>(n)), kMaxLogText);
}

std::string FormatLogText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatLogTextV(format, args);
  va_end(args);
  return text;
}

std::string ComposeLogLine(const char* levelName, const char* source, int sourceLine,
                           const std::string& message) {
  char prefix[100];
  // For example "[  INFO| lullpatch|000042] ", 27 characters. They count towards the limit below,
  // so a message of full length loses its end.
  std::snprintf(prefix, sizeof prefix, "[%6s|%10s|%06d] ", levelName, source, sourceLine);
  return CutUtf16Units(prefix + message, kMaxLogText);
}

void WriteLogLineAt(UpdateLogFile& log, const char* levelName, const char* source, int sourceLine,
                    const char* format, ...) {
  const std::string name = levelName;
  // Any other level name is logged as information.
  const int level = name == "DEBUG" ? kLogDebug : name == "ERROR" ? kLogError : kLogInfo;
  // Checked before formatting, so a switched-off log costs little.
  if (!log.enabled()) return;
  va_list args;
  va_start(args, format);
  const std::string message = FormatLogTextV(format, args);
  va_end(args);
  log.Write(level, ComposeLogLine(levelName, source, sourceLine, message));
}
