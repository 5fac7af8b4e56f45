/*
 * Runs a TCP command port on one thread: it accepts a connection, reads one message, drops
 * HTTP-shaped text and hands the rest to a handler by exact command word. Version and manual
 * update requests are queued on the waiting board and answered later by a detached worker; the
 * other commands go straight to the notifier. Two mutexes divide the work: UpdateMutex admits one
 * checking or updating worker at a time, and WaitingSocketsMutex guards the queue. A connection
 * must be queued before its worker starts, or the worker could answer a list that lacks it.
 */
#include "lullpatch/update/command_server.h"

#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "lullpatch/config/client_config.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/ini_file.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/update/command_notifier.h"
#include "lullpatch/update/update_check.h"

namespace {

// How long the port waits for a connection before it looks again.
constexpr std::chrono::milliseconds kAcceptWait{100};
// A client that connects and sends nothing, or reads nothing, is given up
// after this long.
constexpr std::chrono::milliseconds kConnectionTimeout{1000};
constexpr uint32_t kWaitingSocketsWaitMs = 60000;

template <typename Worker>
void StartWorker(Worker worker, UpdateService* service) {
  // The std::thread constructor throws std::system_error when no thread can be started; uncaught,
  // that would end the port's thread. The thread is detached, so the worker's int result goes
  // nowhere and service must outlive it.
  try {
    std::thread(worker, service).detach();
  } catch (const std::system_error&) {
    // The client stays in the list until another answer reaches it.
  }
}

// Sends the first block and queues the connection for the version answer.
void QueueForVersionAnswer(platform::net::TcpConnection socket, const char* firstBlock,
                           int (*worker)(UpdateService*), UpdateService* service) {
  SendCommandBlock(socket, firstBlock);
  {
    // The inner block releases the mutex before the worker starts. AnswerWaitingSockets does not
    // wait for this mutex, so a quick worker could otherwise find it busy and leave the client
    // unanswered.
    MutexLock hold(WaitingSocketsMutex(), kWaitingSocketsWaitMs);
    if (!hold.IsLocked()) {
      // After a minute without the mutex the client gets an empty block as its final answer; the
      // connection closes on return and no worker starts.
      SendCommandBlock(socket, "");
      return;
    }
    // AddWaitingSocket locks the same mutex again on this thread, so the mutex has to allow nested
    // locking by its holder.
    AddWaitingSocket(std::move(socket));
  }
  StartWorker(worker, service);
}

}  // namespace

std::string CommandListenAddress() {
  const std::string address = ReadIniText(ProgramIniPath(), "NET", "ListenAddress", "127.0.0.1");
  // An INI value that is not a dotted IPv4 address, such as a host name, falls back to loopback
  // instead of failing the listen.
  return platform::net::IsDottedIPv4(address) ? address : "127.0.0.1";
}

platform::net::TcpListener OpenCommandListener(const std::string& address, int port) {
  platform::net::TcpListener listener;
  // The outcome of Listen is not looked at here; callers ask the returned listener through
  // IsListening.
  listener.Listen(address, static_cast<uint16_t>(port), 5);
  return listener;
}

std::string CommandText(const char* data, size_t length) {
  // The message need not hold a zero: "StartUpdate" padded with zeros gives its 11 characters, and
  // a message without one is taken up to length.
  const void* zero = std::memchr(data, 0, length);
  return std::string(data, zero ? static_cast<const char*>(zero) - data : length);
}

namespace {

bool IsTokenChar(char c) {
  // strchr also finds the terminating zero of its search string, so a zero character has to be
  // excluded first.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// "METHOD target HTTP/": a token, one blank, a target without blanks, one blank.
bool IsRequestLine(std::string_view line) {
  // For "POST /x HTTP/1.1" the token ends at index 4, the target runs from 5 to the blank at 7,
  // and the rest from 8 must start with "HTTP/".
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
  // Looks at each line, not just the first, so HTTP text after a leading command word is found
  // too. "Host: x" with a line break counts, without one it does not; a request line counts either
  // way.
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

void AddWaitingSocket(platform::net::TcpConnection socket) {
  // Waits without limit, unlike the answering side, because a connection not added here would
  // never get its answer.
  MutexLock hold(WaitingSocketsMutex(), platform::OwnedMutex::kInfinite);
  CommandWaitingBoard().Add(kVersionAnswerList, std::move(socket));
}

bool AnswerWaitingSockets(const std::function<std::string()>& answer) {
  // A zero wait keeps a finished pass from hanging on a busy queue; on false, answer is not called
  // and the connections stay queued.
  MutexLock hold(WaitingSocketsMutex(), 0);
  if (!hold.IsLocked()) return false;
  CommandWaitingBoard().Answer(kVersionAnswerList, answer());
  return true;
}

std::string PassVersionAnswer(UpdateService& service, bool upToDate) {
  if (upToDate) return service.LocalVersion();
  // The staged version counts only if it differs from the installed one and equals the server's.
  // Installed 1.0, staged 1.1 and server 1.1 give "1.1"; with server 1.2 the answer is empty.
  service.GetCachedVersion();
  const std::string cached = service.CachedVersion();
  if (!cached.empty() && cached != service.LocalVersion() && cached == service.ServerVersion()) return cached;
  return std::string();
}

void ServeCommandPort(
    int port, const std::function<void(platform::net::TcpConnection connection, const std::string& command)>& handle) {
  platform::net::TcpListener listener = OpenCommandListener(CommandListenAddress(), port);
  if (!listener.IsListening()) return;
  // handle runs on this thread, so a slow handler delays the next client; long work belongs in a
  // worker. A connection that is not handed on closes when its loop round ends.
  for (;;) {
    platform::net::TcpConnection connection = listener.Accept(kAcceptWait);
    if (!connection.IsOpen()) continue;
    connection.SetTimeouts(kConnectionTimeout, kConnectionTimeout);
    char data[kCommandBlockSize];
    const ptrdiff_t received = connection.ReceiveSome(data, sizeof data);
    if (received <= 0) continue;
    // The bytes are not zero-terminated, so the received length has to go along with them.
    DispatchCommandMessage(port, std::move(connection), data, static_cast<size_t>(received), handle);
  }
}

void DispatchCommandMessage(
    int port, platform::net::TcpConnection connection, const char* data, size_t length,
    const std::function<void(platform::net::TcpConnection connection, const std::string& command)>& handle) {
  const std::string command = CommandText(data, length);
  // A web page can make the browser send any text here; commands never
  // look like HTTP: the connection closes unanswered.
  if (IsHttpShapedText(command)) {
    WriteLogLine("ERROR", "port %d: HTTP request text refused", port);
    return;
  }
  handle(std::move(connection), command);
}

void CommandServerThread(UpdateService* service) {
  CommandNotifier& notifier = CommandNotifier::Instance();
  // The lambda captures notifier and service by reference, which holds because ServeCommandPort
  // returns only after it has stopped using the handler.
  ServeCommandPort(kUpdateCommandPort, [&](platform::net::TcpConnection connection, const std::string& command) {
    if (command == "GetServerVersion") {
      QueueForVersionAnswer(std::move(connection), "checking ServerVersion!", ServerVersionWorker, service);
    } else if (command == "requestUpdate") {
      QueueForVersionAnswer(std::move(connection), "checking update!", ManualUpdateWorker, service);
    } else if (command == "GetRemoteVersion") {
      notifier.OnGetRemoteVersion(std::move(connection), *service);
    } else if (command == "StartUpdate") {
      notifier.OnStartUpdate(std::move(connection), *service);
    } else if (command == "GetUpdatePercent") {
      notifier.OnGetUpdatePercent(std::move(connection), *service);
    }
    // Any other text: the connection closes unanswered as it goes.
  });
}

int ServerVersionWorker(UpdateService* service) { return AnswerServerVersion(*service); }

int AnswerServerVersion(UpdateService& service) {
  bool upToDate = false;
  MutexLock update(UpdateMutex(), 0);
  // When another worker holds the update mutex, the queued connection stays on the board for that
  // worker's answer.
  if (!update.IsLocked()) return 0;
  LoadClientConfig(service);
  WriteLogLine("INFO", "检查升级");
  service.GetLocalVersion();
  CheckVersion(service, service.LocalVersion(), &upToDate, CommandNotifier::Instance());
  // upToDate stays false unless CheckVersion sets it, so the server's version is the default
  // answer.
  AnswerWaitingSockets([&] { return upToDate ? service.LocalVersion() : service.ServerVersion(); });
  return 0;
}

int ManualUpdateWorker(UpdateService* service) {
  CommandNotifier& notifier = CommandNotifier::Instance();
  // Marks the update as running before the pass tries for the mutex; ReplyStartUpdateError follows
  // every return of the pass, after the mutex has been released.
  notifier.SetUpdating();
  const int result = RunManualUpdate(*service);
  notifier.ReplyStartUpdateError();
  return result;
}

int RunManualUpdate(UpdateService& service) {
  bool upToDate = false;
  CommandNotifier& notifier = CommandNotifier::Instance();
  MutexLock update(UpdateMutex(), 0);
  // A pass already running counts as a successful start, so the client gets the OK code.
  if (!update.IsLocked()) {
    notifier.Reply(kStartUpdate, kCodeOk, kStartUpdateText);
    return 0;
  }
  // The counters are reset only once the mutex is held; earlier, a second request would wipe the
  // progress of the running pass.
  notifier.SetDoneCount(0);
  notifier.SetTotalCount(0);
  notifier.SetState(kGetUpdatePercent, 0);
  LoadClientConfig(service);
  WriteLogLine("INFO", "检查升级");
  service.GetCachedVersion();
  CheckAndDownloadUpdate(service, service.LocalVersion(), false, &upToDate, notifier);
  AnswerWaitingSockets([&] { return PassVersionAnswer(service, upToDate); });
  return 0;
}
