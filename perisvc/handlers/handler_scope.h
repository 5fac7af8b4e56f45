#pragma once
// What every handler written out by hand shares: its opening trace line,
// its closing line on leaving, the missing-function answer and the MPN lock.
#include <memory>

#include "perisvc/core/json_value.h"
#include "perisvc/core/service_log.h"
#include "perisvc/handlers/device_results.h"
#include "perisvc/handlers/handler_support.h"

namespace handlers {

class HandlerScope {
 public:
  // How the trace lines reach the log: in the ANSI code page like every
  // line of ours, or byte for byte (the printer family's lines, UTF-8).
  enum class Lines { kAnsi, kAsWritten };

  // Writes `openLine` (when given) now and `closeLine` (when given) on
  // leaving, after the lock is released.
  explicit HandlerScope(JsonValue& request, const char* openLine = nullptr, const char* closeLine = nullptr,
                        Lines lines = Lines::kAnsi)
      : request_(request), close_(closeLine), lines_(lines) {
    if (openLine) Write(openLine);
  }
  ~HandlerScope() {
    ReleaseMpn();
    if (close_) Write(close_);
  }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

  // False, with the missing-function answer set, when the library lacks `fn`.
  template <typename Function>
  bool Bound(const Function& fn, const char* missingText = kMissingFunctionText) {
    if (fn) return true;
    SetReturn(request_, kMissingFunctionCode, missingText);
    return false;
  }

  // Takes the MPN lock, `mark` telling its log lines apart. False, with the
  // busy answer set and without the closing line, when it cannot be had.
  bool HoldMpn(int mark, bool logTake = true) {
    hold_ = std::make_unique<MpnHold>(request_, mark, logTake);
    if (*hold_) return true;
    hold_.reset();
    close_ = nullptr;
    return false;
  }
  void ReleaseMpn() { hold_.reset(); }

  // Leaves without the closing line.
  void SkipClose() { close_ = nullptr; }

 private:
  void Write(const char* line) const {
    if (lines_ == Lines::kAnsi)
      WriteLogText('T', line);
    else
      WriteLog('T', "%s", line);
  }

  JsonValue& request_;
  const char* close_;
  Lines lines_;
  std::unique_ptr<MpnHold> hold_;
};

}  // namespace handlers
