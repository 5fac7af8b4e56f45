// The rollback command port (TCP 16005): one command word per connection,
// handed with the connection to the notifier, which answers and closes it.
#include "lullpatch/apply/rollback_server.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "lullpatch/core/update_service.h"
#include "lullpatch/update/command_notifier.h"
#include "lullpatch/update/command_server.h"

namespace {

// A client that connects and sends nothing is given up after this long.
constexpr int kReceiveTimeoutMs = 1000;

void SetReceiveTimeout(int socket, int milliseconds) {
  timeval limit{};
  limit.tv_sec = milliseconds / 1000;
  limit.tv_usec = (milliseconds % 1000) * 1000;
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

}  // namespace

void HandleRollbackCommand(int connection, const std::string& command, UpdateService& service) {
  CommandNotifier& notifier = CommandNotifier::Instance();
  if (command == "CheckRollBack") {
    notifier.OnCheckRollBack(connection, service, service.LocalVersion());
  } else if (command == "RollBack") {
    notifier.OnRollBack(connection, service, false);
  } else if (command.find("RollBackFrom_") != std::string::npos) {
    // What follows the prefix is not read: the rollback goes to the version
    // the eligibility check finds.
    notifier.OnRollBack(connection, service, true);
  } else {
    CloseCommandSocket(connection);
  }
}

void RollbackServerThread(UpdateService* service) {
  const int listener = OpenCommandListener(CommandListenAddress(), kRollbackCommandPort);
  if (listener < 0) return;
  for (;;) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    SetReceiveTimeout(connection, kReceiveTimeoutMs);
    char data[kCommandBlockSize];
    const ssize_t received = ::recv(connection, data, sizeof data, 0);
    if (received <= 0) {
      CloseCommandSocket(connection);
      continue;
    }
    HandleRollbackCommand(connection, CommandText(data, static_cast<size_t>(received)), *service);
  }
}
