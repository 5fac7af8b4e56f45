#pragma once
// Small pieces that the handlers written out by hand share.
#include <string>
#include <vector>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/locks.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/handlers/device_results.h"
#include "platform/clock.h"

namespace handlers {

// Members are copied out as text before anything is appended to the request.
inline std::string Text(const JsonValue& request, const char* member) {
  return request.get(member).toString();
}
inline int Int(const JsonValue& request, const char* member) { return DecimalPrefix(Text(request, member)); }
inline bool Unset(const std::string& text) { return text.empty() || text == "null"; }

// Zeroed vendor area with one spare NUL, so a library that fills the whole
// area still reads back as a terminated text.
class Area {
 public:
  explicit Area(size_t size) : bytes_(size + 1, '\0') {}
  char* get() { return bytes_.data(); }
  const char* data() const { return bytes_.data(); }
  std::string text() const { return std::string(bytes_.data()); }

 private:
  std::vector<char> bytes_;
};

inline void Succeed(JsonValue& request, const char* successText) { SetReturn(request, "0", successText); }

// Holds the lock that the counter terminal and the PIN pad share; `mark` tells
// the log lines apart. When it cannot be had the busy answer is set.
class MpnHold {
 public:
  // An inactive hold takes nothing and converts to true.
  MpnHold(JsonValue& request, int mark, bool logTake = false, bool active = true)
      : tid_(platform::CurrentThreadId()), mark_(mark) {
    if (!active) {
      inactive_ = true;
      return;
    }
    held_ = MpnLock().LockInfinite() == 0;
    if (!held_) {
      WriteLog('T', "Thread ID:[%d] get MPN lock fail! [%d]", tid_, mark_);
      SetReturn(request, kMpnBusyCode, kMpnBusyText);
    } else if (logTake) {
      WriteLog('T', "Thread ID:[%d] get MPN lock success! [%d]", tid_, mark_);
    }
  }
  ~MpnHold() { Release(); }
  MpnHold(const MpnHold&) = delete;
  MpnHold& operator=(const MpnHold&) = delete;
  explicit operator bool() const { return held_ || inactive_; }
  void Release() {
    if (!held_) return;
    held_ = false;
    MpnLock().Unlock();
    WriteLog('T', "Thread ID:[%d] free MPN lock success! [%d]", tid_, mark_);
  }

 private:
  int tid_;
  int mark_;
  bool held_ = false;
  bool inactive_ = false;
};

}  // namespace handlers
