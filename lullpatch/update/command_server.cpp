#include "lullpatch/update/command_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/ini_file.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/update/command_notifier.h"
#include "lullpatch/update/update_check.h"

namespace {

std::vector<int>& WaitingSockets() {
  static std::vector<int> sockets;
  return sockets;
}

void SetSocketTimeouts(int socket, int milliseconds) {
  timeval limit{};
  limit.tv_sec = milliseconds / 1000;
  limit.tv_usec = (milliseconds % 1000) * 1000;
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// A client that connects and sends nothing is given up after this long.
constexpr int kConnectionTimeoutMs = 1000;
constexpr uint32_t kWaitingSocketsWaitMs = 60000;

template <typename Worker>
void StartWorker(Worker worker, UpdateService* service) {
  try {
    std::thread(worker, service).detach();
  } catch (const std::system_error&) {
    // The client stays in the list until another answer reaches it.
  }
}

// Sends the first block and queues the connection for the version answer.
void QueueForVersionAnswer(int socket, const char* firstBlock, int (*worker)(UpdateService*),
                           UpdateService* service) {
  SendCommandBlock(socket, firstBlock);
  {
    MutexLock hold(WaitingSocketsMutex(), kWaitingSocketsWaitMs);
    if (!hold.IsLocked()) {
      SendCommandBlock(socket, "");
      CloseCommandSocket(socket);
      return;
    }
    AddWaitingSocket(socket);
  }
  StartWorker(worker, service);
}

}  // namespace

std::string CommandListenAddress() {
  const std::string address = ReadIniText(ProgramIniPath(), "NET", "ListenAddress", "127.0.0.1");
  in_addr parsed{};
  return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1 ? address : "127.0.0.1";
}

int OpenCommandListener(const std::string& address, int port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  SetSocketTimeouts(listener, 100);
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(listener, 5) != 0) {
    ::close(listener);
    return -1;
  }
  return listener;
}

std::string CommandText(const char* data, size_t length) {
  const void* zero = std::memchr(data, 0, length);
  return std::string(data, zero ? static_cast<const char*>(zero) - data : length);
}

namespace {

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// "METHOD target HTTP/": a token, one blank, a target without blanks, one blank.
bool IsRequestLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsTokenChar(line[i])) ++i;
  if (i == 0 || i >= line.size() || line[i] != ' ') return false;
  const size_t target = ++i;
  while (i < line.size() && line[i] != ' ') ++i;
  if (i == target || i >= line.size()) return false;
  return line.substr(i + 1).starts_with("HTTP/");
}

// "Name:" with a token name.
bool IsHeaderLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsTokenChar(line[i])) ++i;
  return i > 0 && i < line.size() && line[i] == ':';
}

}  // namespace

bool IsHttpShapedText(const std::string& text) {
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (IsRequestLine(line)) return true;
    // A header line counts once a line break ends it.
    if (end != std::string_view::npos && IsHeaderLine(line)) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

void AddWaitingSocket(int socket) {
  MutexLock hold(WaitingSocketsMutex(), platform::OwnedMutex::kInfinite);
  WaitingSockets().push_back(socket);
}

bool AnswerWaitingSockets(const std::function<std::string()>& answer) {
  MutexLock hold(WaitingSocketsMutex(), 0);
  if (!hold.IsLocked()) return false;
  const std::string text = answer();
  for (int& socket : WaitingSockets()) {
    if (socket < 0) continue;
    SendCommandBlock(socket, text);
    CloseCommandSocket(socket);
    socket = -1;
  }
  WaitingSockets().clear();
  return true;
}

std::string PassVersionAnswer(UpdateService& service, bool upToDate) {
  if (upToDate) return service.LocalVersion();
  service.GetCachedVersion();
  const std::string cached = service.CachedVersion();
  if (!cached.empty() && cached != service.LocalVersion() && cached == service.ServerVersion()) return cached;
  return std::string();
}

void ServeCommandPort(int port,
                      const std::function<void(int connection, const std::string& command)>& handle) {
  const int listener = OpenCommandListener(CommandListenAddress(), port);
  if (listener < 0) return;
  for (;;) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    SetSocketTimeouts(connection, kConnectionTimeoutMs);
    char data[kCommandBlockSize];
    const ssize_t received = ::recv(connection, data, sizeof data, 0);
    if (received <= 0) {
      CloseCommandSocket(connection);
      continue;
    }
    DispatchCommandMessage(port, connection, data, static_cast<size_t>(received), handle);
  }
}

void DispatchCommandMessage(int port, int connection, const char* data, size_t length,
                            const std::function<void(int connection, const std::string& command)>& handle) {
  const std::string command = CommandText(data, length);
  // A web page can make the browser send any text here; commands never
  // look like HTTP.
  if (IsHttpShapedText(command)) {
    WriteLogLine("ERROR", "port %d: HTTP request text refused", port);
    CloseCommandSocket(connection);
    return;
  }
  handle(connection, command);
}

void CommandServerThread(UpdateService* service) {
  CommandNotifier& notifier = CommandNotifier::Instance();
  ServeCommandPort(kUpdateCommandPort, [&](int connection, const std::string& command) {
    if (command == "GetServerVersion") {
      QueueForVersionAnswer(connection, "checking ServerVersion!", ServerVersionWorker, service);
    } else if (command == "requestUpdate") {
      QueueForVersionAnswer(connection, "checking update!", ManualUpdateWorker, service);
    } else if (command == "GetRemoteVersion") {
      notifier.OnGetRemoteVersion(connection, *service);
    } else if (command == "StartUpdate") {
      notifier.OnStartUpdate(connection, *service);
    } else if (command == "GetUpdatePercent") {
      notifier.OnGetUpdatePercent(connection, *service);
    } else {
      CloseCommandSocket(connection);
    }
  });
}

int ServerVersionWorker(UpdateService* service) { return AnswerServerVersion(*service); }

int AnswerServerVersion(UpdateService& service) {
  bool upToDate = false;
  MutexLock update(UpdateMutex(), 0);
  if (!update.IsLocked()) return 0;
  service.LoadClientConfig();
  WriteLogLine("INFO", "检查升级");
  service.GetLocalVersion();
  CheckVersion(service, service.LocalVersion(), &upToDate, CommandNotifier::Instance());
  AnswerWaitingSockets([&] { return upToDate ? service.LocalVersion() : service.ServerVersion(); });
  return 0;
}

int ManualUpdateWorker(UpdateService* service) {
  CommandNotifier& notifier = CommandNotifier::Instance();
  notifier.SetUpdating();
  const int result = RunManualUpdate(*service);
  notifier.ReplyStartUpdateError();
  return result;
}

int RunManualUpdate(UpdateService& service) {
  bool upToDate = false;
  CommandNotifier& notifier = CommandNotifier::Instance();
  MutexLock update(UpdateMutex(), 0);
  if (!update.IsLocked()) {
    notifier.Reply(kStartUpdate, kCodeOk, kStartUpdateText);
    return 0;
  }
  notifier.SetDoneCount(0);
  notifier.SetTotalCount(0);
  notifier.SetState(kGetUpdatePercent, 0);
  service.LoadClientConfig();
  WriteLogLine("INFO", "检查升级");
  service.GetCachedVersion();
  CheckAndDownloadUpdate(service, service.LocalVersion(), false, &upToDate, notifier);
  AnswerWaitingSockets([&] { return PassVersionAnswer(service, upToDate); });
  return 0;
}
