#pragma once
// The rollback command port through which the browser asks whether it can go
// back to the previous version ("CheckRollBack") and orders that rollback
// ("RollBack", or any text holding "RollBackFrom_").
#include <string>

#include "lullpatch/core/command_codes.h"
#include "platform/net/tcp.h"

struct UpdateService;

// Hands the connection to the notifier by its command, or closes it
// unanswered when the command is none of the three.
void HandleRollbackCommand(platform::net::TcpConnection connection, const std::string& command,
                           UpdateService& service);
// The rollback command port's thread (port 16005), for the life of the process.
void RollbackServerThread(UpdateService* service);
