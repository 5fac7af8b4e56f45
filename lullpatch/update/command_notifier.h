#pragma once
// The answers to the browser's command connections. A command port queues
// an accepted connection under its command kind on the waiting board; whichever
// thread learns the answer replies to every connection of that kind and
// closes them. The notifier also keeps the running update's progress, one
// result code per kind and the running flags.
#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "lullpatch/apply/rollback_observer.h"
#include "lullpatch/core/command_codes.h"
#include "lullpatch/update/pass_observer.h"
#include "lullpatch/update/waiting_board.h"

struct UpdateService;

class CommandNotifier : public PassObserver, public RollbackObserver {
 public:
  static CommandNotifier& Instance();

  // Queues the connection under the kind on the waiting board; a closed
  // connection is not queued.
  void AddSocket(int kind, platform::net::TcpConnection socket);
  // Sends {"code","content"} to every connection queued under the kind and
  // closes them.
  void Reply(int kind, int code, const std::string& content) override;
  // Connections queued under the kind now.
  size_t WaitingCount(int kind);

  static std::string MakeReplyJson(int code, const std::string& content);
  // done / total x 100 (single precision, rounded down) and "%"; "0%" for no total.
  std::string PercentText() const;

  void SetTotalCount(int total) override { totalCount_ = total; }
  void SetDoneCount(int done) override { doneCount_ = done; }
  int TotalCount() const { return totalCount_; }
  int DoneCount() const { return doneCount_; }
  // Only kinds 1, 2 and 4 hold a state; other kinds are ignored.
  void SetState(int kind, int code) override;
  // Posts the update report to the management server.
  void PostReport(const std::string& url, const std::string& text) override;
  int State(int kind) const;
  void SetUpdating() { updateRunning_ = true; }
  bool Updating() const { return updateRunning_; }
  // Answers the "StartUpdate" connections still waiting (1000
  // "START_UPDATE_ERROR") and ends the manual update's state, as one step
  // against OnStartUpdate: a command that comes meanwhile is either told the
  // update runs or, after it, starts the next one; it never hears this end.
  void ReplyStartUpdateError();
  // Takes the running flag: true for the caller that set it.
  bool TryStartUpdating() {
    bool expected = false;
    return updateRunning_.compare_exchange_strong(expected, true);
  }
  void SetContent(const std::string& text) override;
  std::string GetContent() override;
  void SetRollingBack() override { rollbackRunning_ = true; }
  bool RollingBack() const { return rollbackRunning_; }
  void EndRollback() override;
  void AnswerAndEndRollback(int code, const std::string& content) override;
  // Takes the rollback's running flag when its thread is to be started, so a
  // second command never starts a second thread: true for the caller that
  // set it. A rollback that ends before it ran gives it back.
  bool TryStartRollingBack() {
    bool expected = false;
    return rollbackRunning_.compare_exchange_strong(expected, true);
  }
  void StopRollingBack() override { rollbackRunning_ = false; }

  // Command handlers of the update port; each takes over the connection.
  void OnGetRemoteVersion(platform::net::TcpConnection socket, UpdateService& service);
  void OnStartUpdate(platform::net::TcpConnection socket, UpdateService& service);
  void OnGetUpdatePercent(platform::net::TcpConnection socket, UpdateService& service);
  // Command handlers of the rollback port; each takes over the connection.
  void OnCheckRollBack(platform::net::TcpConnection socket, UpdateService& service,
                       const std::string& installedVersion);
  void OnRollBack(platform::net::TcpConnection socket, UpdateService& service, bool rollBackFrom);

  // Back to the state of a new notifier, for tests; closes nothing.
  void ResetForTest();

 private:
  CommandNotifier();

  std::atomic<int> totalCount_{0};
  std::atomic<int> doneCount_{0};
  std::array<std::atomic<int>, 5> kindStates_{};
  std::atomic<bool> updateRunning_{false};
  std::atomic<bool> rollbackRunning_{false};
  // Held while a rollback command is taken and while a rollback answers and ends.
  std::mutex rollbackTurn_;
  // Held while a "StartUpdate" is taken and while a manual update answers its
  // end and clears the running flag.
  std::mutex updateTurn_;
  std::mutex contentLock_;
  std::string content_;
};

// Starts the manual update worker for the service, detached; false when no
// thread could be started.
bool StartManualUpdateThread(UpdateService& service);
// Starts the rollback thread with the installed version, detached; false
// when no thread could be started.
bool StartRollbackThread(UpdateService& service, bool rollBackFrom, RollbackObserver& answers);
