#include "lullpatch/update/command_notifier.h"

#include <json/json.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <thread>

#include "lullpatch/apply/rollback.h"
#include "lullpatch/apply/rollback_check.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/report/browser_report.h"
#include "lullpatch/update/command_server.h"
#include "lullpatch/update/update_check.h"

void SendCommandBlock(int socket, const std::string& text) {
  char block[kCommandBlockSize] = {};
  std::memcpy(block, text.data(), std::min(text.size(), kCommandBlockSize));
  size_t sent = 0;
  while (sent < kCommandBlockSize) {
    const ssize_t n = ::send(socket, block + sent, kCommandBlockSize - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

void CloseCommandSocket(int socket) {
  if (socket >= 0) ::close(socket);
}

CommandNotifier& CommandNotifier::Instance() {
  static CommandNotifier* notifier = new CommandNotifier();
  return *notifier;
}

CommandNotifier::CommandNotifier() { ResetForTest(); }

void CommandNotifier::ResetForTest() {
  totalCount_ = 0;
  doneCount_ = 0;
  for (auto& state : kindStates_) state = 0;
  kindStates_[kRollBack] = kRollbackDone;
  updateRunning_ = false;
  rollbackRunning_ = false;
  std::lock_guard<std::mutex> hold(contentLock_);
  content_.clear();
}

void CommandNotifier::AddSocket(int kind, int socket) {
  if (socket < 0) return;
  std::lock_guard<std::mutex> hold(socketLock_);
  waitingSockets_[kind].push_back(socket);
}

size_t CommandNotifier::WaitingCount(int kind) {
  std::lock_guard<std::mutex> hold(socketLock_);
  auto it = waitingSockets_.find(kind);
  return it == waitingSockets_.end() ? 0 : it->second.size();
}

std::string CommandNotifier::MakeReplyJson(int code, const std::string& content) {
  Json::Value reply(Json::objectValue);
  reply["code"] = code;
  reply["content"] = content;
  Json::StreamWriterBuilder writer;
  return Json::writeString(writer, reply) + "\n";
}

void CommandNotifier::Reply(int kind, int code, const std::string& content) {
  std::lock_guard<std::mutex> hold(socketLock_);
  auto it = waitingSockets_.find(kind);
  if (it == waitingSockets_.end()) return;
  const std::string text = MakeReplyJson(code, content);
  for (int socket : it->second) SendCommandBlock(socket, text);
  for (int socket : it->second) CloseCommandSocket(socket);
  it->second.clear();
}

std::string CommandNotifier::PercentText() const {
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
  return kind >= 0 && kind < static_cast<int>(kindStates_.size()) ? kindStates_[kind].load() : 0;
}

void CommandNotifier::ReplyStartUpdateError() {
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

void CommandNotifier::EndRollback() {
  kindStates_[kRollBack] = kRollbackDone;
  rollbackRunning_ = false;
}

void CommandNotifier::OnGetRemoteVersion(int socket, UpdateService& service) {
  AddSocket(kGetRemoteVersion, socket);
  service.GetLocalVersion();
  bool upToDate = false;
  CheckVersion(service, service.LocalVersion(), &upToDate, *this);
}

void CommandNotifier::OnStartUpdate(int socket, UpdateService& service) {
  AddSocket(kStartUpdate, socket);
  // The flag is taken here, so two quick commands never start two workers.
  if (TryStartUpdating()) {
    // Without a worker the connection waits for a later answer of its kind.
    if (!StartManualUpdateThread(service)) updateRunning_ = false;
    return;
  }
  bool answerNow = false;
  {
    std::lock_guard<std::mutex> hold(socketLock_);
    answerNow = waitingSockets_[kStartUpdate].size() == 1;
  }
  if (answerNow) Reply(kStartUpdate, kindStates_[kStartUpdate], kStartUpdateText);
}

void CommandNotifier::OnGetUpdatePercent(int socket, UpdateService&) {
  AddSocket(kGetUpdatePercent, socket);
  const int state = kindStates_[kGetUpdatePercent];
  if (state != 0)
    Reply(kGetUpdatePercent, state, kPercentErrorText);
  else
    Reply(kGetUpdatePercent, kPercentCode, PercentText());
}

bool StartManualUpdateThread(UpdateService& service) {
  try {
    std::thread(ManualUpdateWorker, &service).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void CommandNotifier::OnCheckRollBack(int socket, UpdateService&, const std::string& installedVersion) {
  AddSocket(kCheckRollBack, socket);
  CheckRollback(installedVersion, *this);
}

void CommandNotifier::OnRollBack(int socket, UpdateService& service, bool rollBackFrom) {
  AddSocket(kRollBack, socket);
  if (TryStartRollingBack()) {
    // Without a thread the connection waits for a later answer of its kind.
    if (!StartRollbackThread(service, rollBackFrom, *this)) StopRollingBack();
    return;
  }
  bool answerNow = false;
  {
    std::lock_guard<std::mutex> hold(socketLock_);
    answerNow = waitingSockets_[kRollBack].size() == 1;
  }
  if (answerNow) Reply(kRollBack, kindStates_[kRollBack], kStartRollbackText);
}

bool StartRollbackThread(UpdateService& service, bool rollBackFrom, RollbackObserver& answers) {
  auto* request = new RollbackRequest{service.LocalVersion(), rollBackFrom, &answers};
  try {
    std::thread(RollbackVersion, request).detach();
    return true;
  } catch (const std::system_error&) {
    delete request;
    return false;
  }
}
