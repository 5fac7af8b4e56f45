// The rollback command port (TCP 16005): one command word per connection,
// handed with the connection to the notifier, which answers and closes it.
#include "lullpatch/update/rollback_server.h"

#include <string>

#include "lullpatch/core/update_service.h"
#include "lullpatch/update/command_notifier.h"
#include "lullpatch/update/command_server.h"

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
  ServeCommandPort(kRollbackCommandPort, [service](int connection, const std::string& command) {
    HandleRollbackCommand(connection, command, *service);
  });
}
