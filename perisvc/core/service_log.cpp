#include "perisvc/core/service_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "perisvc/core/base64.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/program_dir.h"

namespace fs = std::filesystem;

namespace {

// Files of the same name share a slot.
size_t LevelSlot(int level) {
  switch (level) {
    case 'E':
      return 0;
    case 'W':
      return 1;
    case 'I':
      return 2;
    case 'T':
      return 3;
    default:
      return 4;
  }
}

}  // namespace

const char* LogLevelName(int level) {
  switch (level) {
    case 'E':
      return "ERROR";
    case 'W':
      return "WARN ";
    case 'I':
      return "INFO ";
    case 'T':
      return "TRACE";
    default:
      return "DEBUG";
  }
}

ServiceLog::ServiceLog(std::string folder, platform::LocalClock clock)
    : folder_(std::move(folder)), clock_(std::move(clock)) {}

ServiceLog& ServiceLog::Default() {
  static ServiceLog* log = new ServiceLog(std::string());
  return *log;
}

std::string ServiceLog::folder() const {
  return folder_.empty() ? platform::ProgramDirectory() + "/Log/" : folder_;
}

std::string ServiceLog::FilePath(int level, const platform::LocalTime& t) const {
  char name[32];
  std::snprintf(name, sizeof name, "%s%04d%02d%02d.log", LogLevelName(level), t.year, t.month, t.day);
  return folder() + name;
}

void ServiceLog::RemoveOldestIfFull(const std::string& folder, const std::string& todaysFile) {
  std::error_code ec;
  if (fs::exists(todaysFile, ec)) return;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
  }
  if (names.size() <= kMaxFiles) return;
  // Daily names sort oldest first within each level.
  auto first = std::min_element(names.begin(), names.end());
  fs::remove(fs::path(folder) / *first, ec);
}

ServiceLog::~ServiceLog() {
  for (OpenLog& f : files_) {
    if (f.file) std::fclose(f.file);
  }
}

void ServiceLog::Write(int level, const char* format, va_list args, bool base64) {
  platform::LocalTime t = clock_();
  if (!format || std::strlen(format) > kMaxText) return;

  // Our own texts are written in the ANSI code page; the arguments go in as given.
  std::string ansiFormat;
  for (const char* p = format; *p; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) {
      ansiFormat = platform::Utf8ToGbk(format);
      format = ansiFormat.c_str();
      break;
    }
  }

  // Most entries fit a small buffer; the rest are formatted again at full size.
  char small[1024];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    std::vector<char> buffer(kMaxText + 1);
    n = std::vsnprintf(buffer.data(), buffer.size(), format, again);
    if (n >= 0) text.assign(buffer.data(), std::min<size_t>(static_cast<size_t>(n), kMaxText));
  }
  va_end(again);
  if (n < 0) return;
  if (base64) text = Base64Encode(text);

  char stamp[96];
  int stampLength = std::snprintf(
      stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] [ %d ] %s: ", t.year, t.month, t.day, t.hour,
      t.minute, t.second, t.millisecond, platform::CurrentThreadId(), LogLevelName(level));
  size_t stampSize = stampLength < 0 ? 0 : std::min(static_cast<size_t>(stampLength), sizeof stamp - 1);
  std::string entry;
  entry.reserve(stampSize + text.size() + 4);
  entry.append(stamp, stampSize);
  entry += text;
  entry += "\r\n\r\n";

  const std::string dir = folder();
  std::string path = FilePath(level, t);
  if (path.size() > kMaxPath) return;

  std::lock_guard<std::mutex> lock(lock_);
  // Each level's file of the day stays open between entries. It is opened
  // again (and the folder's clean-up runs as for a new file) when the day or
  // the folder changes or the file was deleted meanwhile.
  OpenLog& open = files_[LevelSlot(level)];
  if (open.file && (open.path != path || platform::OpenFileRemoved(open.file))) {
    std::fclose(open.file);
    open.file = nullptr;
  }
  if (!open.file) {
    RemoveOldestIfFull(dir, path);
    platform::CreateDirectoryTree(dir);
    open.file = std::fopen(path.c_str(), "ab");
    if (!open.file) return;
    open.path = path;
  }
  std::fwrite(entry.data(), 1, entry.size(), open.file);
  std::fflush(open.file);
}

void ServiceLog::Entry(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(level, format, args, false);
  va_end(args);
}

void ServiceLog::EncodedEntry(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(level, format, args, true);
  va_end(args);
}

void WriteLog(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ServiceLog::Default().Write(level, format, args, false);
  va_end(args);
}

void WriteLogAlt(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ServiceLog::Default().Write(level, format, args, true);
  va_end(args);
}

void WriteLogText(int level, std::string_view text) {
  const std::string ansi = platform::Utf8ToGbk(text);
  WriteLog(level, "%s", ansi.c_str());
}
