#pragma once
// lullpatch's log: one UTF-16LE text file beside the program, switched on by
// LOG under [SET] of the INI file of the same name. Every line carries the
// time, the level, the source name and the source line.
#include <cstdarg>
#include <mutex>
#include <string>

#if defined(__GNUC__)
#define LULLPATCH_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define LULLPATCH_PRINTF(f, a)
#endif

enum LogLevel { kLogDebug = 0, kLogInfo = 1, kLogError = 2 };

// Longest message and longest line, in UTF-16 units.
inline constexpr size_t kMaxLogText = 4097;
// A log bigger than this is deleted when the program starts.
inline constexpr long long kMaxLogFileBytes = 1048576;

class UpdateLogFile {
 public:
  // programPath: the program's file; the INI and log files are named after it.
  explicit UpdateLogFile(const std::string& programPath);
  UpdateLogFile(const UpdateLogFile&) = delete;
  UpdateLogFile& operator=(const UpdateLogFile&) = delete;

  // Appends the time stamp, the text and a line end; nothing when the log is off.
  void Write(int level, const std::string& text);

  // Appends text to a UTF-16 file under the log's lock, so it never lands
  // inside a log line when the file is the log itself.
  bool AppendText(const std::string& file, const std::string& text);

  bool enabled() const { return logSwitch_ > 0; }
  const std::string& path() const { return path_; }

 private:
  int logSwitch_ = 0;
  int minLevel_ = 0;
  std::string path_;
  std::mutex lock_;
};

// Appends text to a file kept in UTF-16LE (starting it with the byte-order
// mark when it is new), as the log is; false when it cannot be opened.
bool AppendUtf16Text(const std::string& path, const std::string& text);

// The process's log, named after the running program.
UpdateLogFile& UpdateLog();

// Same path with its extension (if any) replaced.
std::string ReplaceExtension(const std::string& path, const std::string& extension);

// printf-style message cut to kMaxLogText UTF-16 units.
std::string FormatLogText(const char* format, ...) LULLPATCH_PRINTF(1, 2);
std::string FormatLogTextV(const char* format, va_list args);

// The line with its prefix "[level|source|line] ", cut to kMaxLogText units.
std::string ComposeLogLine(const char* levelName, const char* source, int sourceLine,
                           const std::string& message);

void WriteLogLineAt(UpdateLogFile& log, const char* levelName, const char* source, int sourceLine,
                    const char* format, ...) LULLPATCH_PRINTF(5, 6);

// Every message of the program goes through these; the format is always a
// literal, outside texts are passed as "%s" values.
#define WriteLogLine(levelName, ...) \
  WriteLogLineAt(UpdateLog(), levelName, "lullpatch", __LINE__, __VA_ARGS__)
#define WriteLogLineFrom(source, levelName, ...) \
  WriteLogLineAt(UpdateLog(), levelName, source, __LINE__, __VA_ARGS__)
