#pragma once
// Whom an update pass tells what it does: the progress the "GetUpdatePercent"
// connections read, the answers to the command connections waiting under a
// command kind, and the finished update report. The command notifier is the
// service's observer; tests put a recorder in its place.
#include <string>

class PassObserver {
 public:
  virtual ~PassObserver() = default;

  virtual void SetTotalCount(int total) = 0;
  virtual void SetDoneCount(int done) = 0;
  // The result code kept for a command kind (see CommandNotifier::SetState).
  virtual void SetState(int kind, int code) = 0;
  // Answers every connection waiting under the kind.
  virtual void Reply(int kind, int code, const std::string& content) = 0;
  // The update report text, to be posted to url.
  virtual void PostReport(const std::string& url, const std::string& text) = 0;
};
