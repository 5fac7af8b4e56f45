/*
 * Handles the browser's version, update and rollback commands by queueing the connection on the
 * shared waiting board before any work starts or any answer is sent. Whichever thread then has a
 * result calls Reply, which answers all connections of that kind together. Counters, state codes
 * and running flags are atomics because handlers and detached workers share them. Taking a start
 * command and announcing the end of that work use the same mutex, so a connection cannot be queued
 * between the final answer and the clearing of the flag.
 */
#include "lullpatch/update/command_notifier.h"

#include <json/json.h>

#include <system_error>
#include <thread>

#include "lullpatch/apply/rollback.h"
#include "lullpatch/apply/rollback_check.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/report/browser_report.h"
#include "lullpatch/update/command_server.h"
#include "lullpatch/update/update_check.h"

CommandNotifier& CommandNotifier::Instance() {
  // Allocated once and not deleted, so no destructor runs at process exit while a detached worker
  // may still use the notifier.
  static CommandNotifier* notifier = new CommandNotifier();
  return *notifier;
}

CommandNotifier::CommandNotifier() { ResetForTest(); }

void CommandNotifier::ResetForTest() {
  totalCount_ = 0;
  doneCount_ = 0;
  for (auto& state : kindStates_) state = 0;
  // The resting state of a rollback is this code and not 0; EndRollback returns to the same value.
  kindStates_[kRollBack] = kRollbackDone;
  updateRunning_ = false;
  rollbackRunning_ = false;
  std::lock_guard<std::mutex> hold(contentLock_);
  content_.clear();
}

void CommandNotifier::AddSocket(int kind, platform::net::TcpConnection socket) {
  CommandWaitingBoard().Add(kind, std::move(socket));
}

size_t CommandNotifier::WaitingCount(int kind) { return CommandWaitingBoard().Count(kind); }

std::string CommandNotifier::MakeReplyJson(int code, const std::string& content) {
  Json::Value reply(Json::objectValue);
  reply["code"] = code;
  reply["content"] = content;
  Json::StreamWriterBuilder writer;
  return Json::writeString(writer, reply) + "\n";
}

void CommandNotifier::Reply(int kind, int code, const std::string& content) {
  CommandWaitingBoard().Answer(kind, MakeReplyJson(code, content));
}

std::string CommandNotifier::PercentText() const {
  // The total is read once, so the zero check and the division see the same number even if another
  // thread changes it. With 2 done of 3 the quotient gives 66.67, and the cast cuts it to "66%".
  const int total = totalCount_;
  int percent = 0;
  if (total != 0)
    percent = static_cast<int>(static_cast<float>(doneCount_) / static_cast<float>(total) * 100.0f);
  return std::to_string(percent) + "%";
}

void CommandNotifier::SetState(int kind, int code) {
  if (kind == kStartUpdate || kind == kGetUpdatePercent || kind == kRollBack) kindStates_[kind] = code;
}

void CommandNotifier::PostReport(const std::string& url, const std::string& text) {
  PostBrowserReport(url, text);
}

int CommandNotifier::State(int kind) const {
  // A kind outside the array, such as -1 or 5, reads as 0 instead of indexing past its ends.
  return kind >= 0 && kind < static_cast<int>(kindStates_.size()) ? kindStates_[kind].load() : 0;
}

void CommandNotifier::ReplyStartUpdateError() {
  std::lock_guard<std::mutex> turn(updateTurn_);
  Reply(kStartUpdate, kCodeMergeFailed, kStartUpdateErrorText);
  kindStates_[kStartUpdate] = 0;
  updateRunning_ = false;
}

void CommandNotifier::SetContent(const std::string& text) {
  std::lock_guard<std::mutex> hold(contentLock_);
  content_ = text;
}

std::string CommandNotifier::GetContent() {
  std::lock_guard<std::mutex> hold(contentLock_);
  return content_;
}

// Takes no lock itself, because AnswerAndEndRollback calls it with rollbackTurn_ held and a
// std::mutex cannot be locked twice by one thread.
void CommandNotifier::EndRollback() {
  kindStates_[kRollBack] = kRollbackDone;
  rollbackRunning_ = false;
}

void CommandNotifier::AnswerAndEndRollback(int code, const std::string& content) {
  std::lock_guard<std::mutex> turn(rollbackTurn_);
  Reply(kRollBack, code, content);
  EndRollback();
}

void CommandNotifier::OnGetRemoteVersion(platform::net::TcpConnection socket, UpdateService& service) {
  // Queued before the check, since CheckVersion reports through this notifier and Reply reaches
  // only connections already on the board.
  AddSocket(kGetRemoteVersion, std::move(socket));
  service.GetLocalVersion();
  bool upToDate = false;
  CheckVersion(service, service.LocalVersion(), &upToDate, *this);
}

void CommandNotifier::OnStartUpdate(platform::net::TcpConnection socket, UpdateService& service) {
  std::lock_guard<std::mutex> turn(updateTurn_);
  AddSocket(kStartUpdate, std::move(socket));
  // The flag is taken here, so two quick commands never start two workers.
  if (TryStartUpdating()) {
    // Without a worker the connection waits for a later answer of its kind.
    if (!StartManualUpdateThread(service)) updateRunning_ = false;
    return;
  }
  // An update is already running. A count of 1 means only this connection waits, so it gets the
  // current state at once. With 2 or more, a reply would also answer and close the earlier ones,
  // so the new one waits with them.
  if (WaitingCount(kStartUpdate) == 1) Reply(kStartUpdate, kindStates_[kStartUpdate], kStartUpdateText);
}

void CommandNotifier::OnGetUpdatePercent(platform::net::TcpConnection socket, UpdateService&) {
  AddSocket(kGetUpdatePercent, std::move(socket));
  // Copied once, so the code tested against 0 is the code that is sent.
  const int state = kindStates_[kGetUpdatePercent];
  if (state != 0)
    Reply(kGetUpdatePercent, state, kPercentErrorText);
  else
    Reply(kGetUpdatePercent, kPercentCode, PercentText());
}

bool StartManualUpdateThread(UpdateService& service) {
  try {
    // The detached worker keeps only a pointer, so the service must outlive it.
    std::thread(ManualUpdateWorker, &service).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void CommandNotifier::OnCheckRollBack(platform::net::TcpConnection socket, UpdateService&,
                                      const std::string& installedVersion) {
  AddSocket(kCheckRollBack, std::move(socket));
  CheckRollback(installedVersion, *this);
}

void CommandNotifier::OnRollBack(platform::net::TcpConnection socket, UpdateService& service, bool rollBackFrom) {
  std::lock_guard<std::mutex> turn(rollbackTurn_);
  AddSocket(kRollBack, std::move(socket));
  if (TryStartRollingBack()) {
    // Without a thread the connection waits for a later answer of its kind.
    if (!StartRollbackThread(service, rollBackFrom, *this)) StopRollingBack();
    return;
  }
  // Same rule as in OnStartUpdate: a lone latecomer is answered now, while others wait for the
  // rollback's own answer.
  if (WaitingCount(kRollBack) == 1) Reply(kRollBack, kindStates_[kRollBack], kStartRollbackText);
}

bool StartRollbackThread(UpdateService& service, bool rollBackFrom, RollbackObserver& answers) {
  // The request holds the address of answers, which must therefore stay alive as long as the
  // detached thread uses it.
  auto* request = new RollbackRequest{service.LocalVersion(), rollBackFrom, &answers};
  try {
    std::thread(RollbackVersion, request).detach();
    return true;
  } catch (const std::system_error&) {
    // No thread took the request over, so it is freed here.
    delete request;
    return false;
  }
}
