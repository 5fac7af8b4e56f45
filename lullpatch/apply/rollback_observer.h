#pragma once
// Whom the rollback check and the rollback thread tell what they do: the
// answers to the rollback port's waiting connections and the rollback's
// running state. The command notifier is the service's observer.
#include <string>

class RollbackObserver {
 public:
  virtual ~RollbackObserver() = default;

  // The result code kept for a command kind.
  virtual void SetState(int kind, int code) = 0;
  // Answers every connection waiting under the kind.
  virtual void Reply(int kind, int code, const std::string& content) = 0;
  // The version the check found, kept for the rollback.
  virtual void SetContent(const std::string& text) = 0;
  virtual std::string GetContent() = 0;
  virtual void SetRollingBack() = 0;
  // Gives the running flag back when the rollback ends before it ran.
  virtual void StopRollingBack() = 0;
  // The end of a rollback: state 101 and the running flag cleared.
  virtual void EndRollback() = 0;
  // Reply to the rollback's waiting connections and EndRollback as one step: a
  // command that comes after the answer finds the rollback ended.
  virtual void AnswerAndEndRollback(int code, const std::string& content) = 0;
};
