#pragma once
// The rollback command port through which the browser asks whether it can go
// back to the previous version ("CheckRollBack") and orders that rollback
// ("RollBack", or any text holding "RollBackFrom_").
#include <string>

#include "platform/net/tcp.h"

struct UpdateService;

inline constexpr int kRollbackCommandPort = 16005;

// Hands the connection to the notifier by its command, or closes it
// unanswered when the command is none of the three.
void HandleRollbackCommand(platform::net::TcpConnection connection, const std::string& command,
                           UpdateService& service);
