// The rollback command port (TCP 16005): one command word per connection,
// handed with the connection to the notifier, which answers and closes it.
#include "lullpatch/update/rollback_server.h"

#include <string>

#include "lullpatch/core/update_service.h"
#include "lullpatch/update/command_notifier.h"
#include "lullpatch/update/command_server.h"

void HandleRollbackCommand(platform::net::TcpConnection connection, const std::string& command,
                           UpdateService& service) {
  CommandNotifier& notifier = CommandNotifier::Instance();
  if (command == "CheckRollBack") {
    notifier.OnCheckRollBack(std::move(connection), service, service.LocalVersion());
  } else if (command == "RollBack") {
    notifier.OnRollBack(std::move(connection), service, false);
  } else if (command.find("RollBackFrom_") != std::string::npos) {
    // What follows the prefix is not read: the rollback goes to the version
    // the eligibility check finds.
    notifier.OnRollBack(std::move(connection), service, true);
  }
  // Any other text: the connection closes unanswered as it goes.
}

void RollbackServerThread(UpdateService* service) {
  ServeCommandPort(kRollbackCommandPort, [service](platform::net::TcpConnection connection, const std::string& command) {
    HandleRollbackCommand(std::move(connection), command, *service);
  });
}
