#include "perisvc/core/service_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>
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

// Formats are our own texts, mostly a few fixed ones, so each thread keeps
// the last ones it converted to the ANSI code page. The result stays valid
// until the thread converts more formats than the cache holds.
const char* AnsiFormat(const char* format) {
  const char* p = format;
  while (*p && static_cast<unsigned char>(*p) < 0x80) ++p;
  if (!*p) return format;
  struct Converted {
    const char* key = nullptr;
    std::string utf8;
    std::string ansi;
  };
  thread_local Converted cache[32];
  thread_local size_t next = 0;
  for (const Converted& c : cache) {
    if (c.key == format && c.utf8 == format) return c.ansi.c_str();
  }
  Converted& c = cache[next++ % std::size(cache)];
  c.key = format;
  c.utf8 = format;
  c.ansi = platform::Utf8ToGbk(format);
  return c.ansi.c_str();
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

ServiceLog::~ServiceLog() = default;

// Each level's file of the day stays open between entries. It is opened
// again (and the folder's clean-up runs as for a new file) when the day or
// the folder changes or the file changed by name meanwhile (deleted,
// renamed, replaced), so a deleted log comes back with the next entry.
std::shared_ptr<const platform::AppendFile> ServiceLog::FileFor(size_t slot, const std::string& dir,
                                                                const std::string& path) {
  const std::vector<int> changed = watch_.TakeChanged();
  std::lock_guard<std::mutex> lock(lock_);
  for (int id : changed) {
    for (OpenLog& f : files_) {
      if (id == platform::FileNameWatch::kAll || id == f.watchId) f.changed = true;
    }
  }
  OpenLog& open = files_[slot];
  if (open.file && (open.path != path || open.changed || (open.watchId < 0 && open.file->Removed()))) {
    watch_.Forget(open.watchId);
    open = OpenLog{};
  }
  open.changed = false;
  if (!open.file) {
    RemoveOldestIfFull(dir, path);
    platform::CreateDirectoryTree(dir);
    auto file = std::make_shared<const platform::AppendFile>(path);
    if (!file->IsOpen()) return nullptr;
    open.file = std::move(file);
    open.path = path;
    open.watchId = watch_.Watch(path);
  }
  return open.file;
}

void ServiceLog::Write(int level, const char* format, va_list args, bool base64) {
  platform::LocalTime t = clock_();
  if (!format || std::strlen(format) > kMaxText) return;

  // Our own texts are written in the ANSI code page; the arguments go in as given.
  format = AnsiFormat(format);

  // Most entries fit a small buffer; the rest are formatted again at full size.
  char small[1024];
  std::vector<char> large;
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  std::string_view text;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    text = std::string_view(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    large.resize(kMaxText + 1);
    n = std::vsnprintf(large.data(), large.size(), format, again);
    if (n >= 0) text = std::string_view(large.data(), std::min<size_t>(static_cast<size_t>(n), kMaxText));
  }
  va_end(again);
  if (n < 0) return;
  std::string encoded;
  if (base64) {
    encoded = Base64Encode(text);
    text = encoded;
  }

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

  std::shared_ptr<const platform::AppendFile> file = FileFor(LevelSlot(level), dir, path);
  if (file) file->Append(entry.data(), entry.size());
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
