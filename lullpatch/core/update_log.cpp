#include "lullpatch/core/update_log.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "lullpatch/core/wide_text.h"
#include "platform/clock.h"
#include "platform/program_dir.h"

namespace fs = std::filesystem;

namespace {

// The integer value of key in section of an INI file, or fallback; read as
// Windows does: leading blanks skipped, decimal digits after an optional sign.
int IniInt(const std::string& file, const std::string& section, const std::string& key, int fallback) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return fallback;
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto trim = [](const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  bool inSection = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      inSection = close != std::string::npos && lower(trim(line.substr(1, close - 1))) == lower(section);
      continue;
    }
    const size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos || lower(trim(line.substr(0, eq))) != lower(key)) continue;
    const std::string value = trim(line.substr(eq + 1));
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    if (i >= value.size() || !std::isdigit(static_cast<unsigned char>(value[i]))) return 0;
    long long v = 0;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i)
      v = std::min<long long>(v * 10 + (value[i] - '0'), 0x7FFFFFFF);
    return static_cast<int>(negative ? -v : v);
  }
  return fallback;
}

}  // namespace

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  fs::path p(path);
  p.replace_extension(extension);
  return p.string();
}

UpdateLogFile::UpdateLogFile(const std::string& programPath) {
  logSwitch_ = IniInt(ReplaceExtension(programPath, ".ini"), "SET", "LOG", 0);
  path_ = ReplaceExtension(programPath, ".log");
  std::error_code ec;
  const auto size = fs::file_size(path_, ec);
  if (!ec && static_cast<long long>(size) > kMaxLogFileBytes) fs::remove(path_, ec);
}

void UpdateLogFile::Write(int level, const std::string& text) {
  if (level < minLevel_) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (logSwitch_ <= 0) return;
  FILE* f = std::fopen(path_.c_str(), "ab");
  if (!f) return;
  const platform::LocalTime t = platform::NowLocal();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d%02d%02d %02d:%02d:%02d %03d]", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.millisecond);
  std::u16string line = Utf8ToUtf16(stamp) + Utf8ToUtf16(text) + u"\r\n";
  std::string bytes;
  if (std::ftell(f) == 0) bytes = "\xFF\xFE";
  for (char16_t c : line) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

UpdateLogFile& UpdateLog() {
  static UpdateLogFile log(platform::ProgramPath());
  return log;
}

std::string FormatLogTextV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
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
  std::snprintf(prefix, sizeof prefix, "[%6s|%10s|%06d] ", levelName, source, sourceLine);
  return CutUtf16Units(prefix + message, kMaxLogText);
}

void WriteLogLineAt(UpdateLogFile& log, const char* levelName, const char* source, int sourceLine,
                    const char* format, ...) {
  const std::string name = levelName;
  const int level = name == "DEBUG" ? kLogDebug : name == "ERROR" ? kLogError : kLogInfo;
  if (!log.enabled()) return;
  va_list args;
  va_start(args, format);
  const std::string message = FormatLogTextV(format, args);
  va_end(args);
  log.Write(level, ComposeLogLine(levelName, source, sourceLine, message));
}
