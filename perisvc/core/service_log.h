#pragma once
// The service log: one file per level and day in the Log folder beside the
// program. Texts are written byte for byte as the callers give them.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_system.h"

#define PERISVC_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// Five characters: "ERROR", "WARN ", "INFO ", "TRACE", "DEBUG" for any other letter.
const char* LogLevelName(int level);

class ServiceLog {
 public:
  static constexpr size_t kMaxText = 40960;
  static constexpr size_t kMaxPath = 255;
  // A new daily file is started only after one old file is deleted once the
  // folder holds more than this many files.
  static constexpr size_t kMaxFiles = 15;

  // folder ends with a separator; empty means "Log/" in the program's folder.
  explicit ServiceLog(std::string folder, platform::LocalClock clock = platform::NowLocal);
  ~ServiceLog();
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

  // The process's log.
  static ServiceLog& Default();

  void Write(int level, const char* format, va_list args, bool base64);
  void Entry(int level, const char* format, ...) PERISVC_PRINTF(3, 4);
  void EncodedEntry(int level, const char* format, ...) PERISVC_PRINTF(3, 4);
  std::string FilePath(int level, const platform::LocalTime& t) const;
  std::string folder() const;

 private:
  void RemoveOldestIfFull(const std::string& folder, const std::string& todaysFile);

  struct OpenLog {
    std::string path;
    std::shared_ptr<const platform::AppendFile> file;
    int watchId = -1;
    bool changed = false;  // its name may be gone: opened again by name
  };

  std::shared_ptr<const platform::AppendFile> FileFor(size_t slot, const std::string& dir,
                                                       const std::string& path);

  std::string folder_;
  platform::LocalClock clock_;
  platform::FileNameWatch watch_;
  std::mutex lock_;  // guards files_; entries are written outside it
  OpenLog files_[5];  // one per level name
};

void WriteLog(int level, const char* format, ...) PERISVC_PRINTF(2, 3);
// One of our own fixed texts (UTF-8), written in the ANSI code page like the
// format texts are.
void WriteLogText(int level, std::string_view text);
// The same entry with its text Base64-encoded.
void WriteLogAlt(int level, const char* format, ...) PERISVC_PRINTF(2, 3);
