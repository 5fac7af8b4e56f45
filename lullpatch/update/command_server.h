#pragma once
// The update command port (TCP 16003) through which the browser asks for the
// server's version, starts a manual update and follows its progress; and the
// worker threads it starts.
#include <functional>
#include <string>

#include "lullpatch/core/command_codes.h"
#include "platform/net/tcp.h"

struct UpdateService;
// Address the command ports listen on: [NET] ListenAddress of the program's
// INI file, a dotted IPv4 address; 127.0.0.1 unless set ("0.0.0.0" opens
// them on every interface).
std::string CommandListenAddress();
// A listener on the address and port (address reuse, backlog 5); not
// listening on failure.
platform::net::TcpListener OpenCommandListener(const std::string& address, int port);
// The command text of a received message: the bytes up to the first zero.
std::string CommandText(const char* data, size_t length);
// True when the text carries an HTTP request line ("POST /x HTTP/1.1") or
// header lines ("Host: ...", ended by a line break): a web page's request,
// never a command of the browser's, however many command words it holds.
bool IsHttpShapedText(const std::string& text);
// Serves a command port for the life of the process, one connection at a
// time: each connection's one message (received once, at most one block)
// goes with the connection to handle, which owns it from then on. Returns
// at once when the port cannot be opened. HTTP-shaped texts are closed
// unanswered without reaching handle.
void ServeCommandPort(
    int port, const std::function<void(platform::net::TcpConnection connection, const std::string& command)>& handle);

// One received message of a command port: its command text goes with the
// connection to handle, or the connection is closed unanswered when the text
// is HTTP-shaped.
void DispatchCommandMessage(
    int port, platform::net::TcpConnection connection, const char* data, size_t length,
    const std::function<void(platform::net::TcpConnection connection, const std::string& command)>& handle);

// "GetServerVersion" and "requestUpdate" connections waiting for a version
// answer on the waiting board, under WaitingSocketsMutex.
void AddWaitingSocket(platform::net::TcpConnection socket);
// When WaitingSocketsMutex can be taken at once: sends every waiting
// connection the text that answer() gives (called under the mutex), closes
// them and empties the list. False when the mutex was busy.
bool AnswerWaitingSockets(const std::function<std::string()>& answer);
// The version answer after a pass: the installed version when it is up to
// date, else the staged version when it is the server's, else empty.
std::string PassVersionAnswer(UpdateService& service, bool upToDate);

int ServerVersionWorker(UpdateService* service);
int AnswerServerVersion(UpdateService& service);
int ManualUpdateWorker(UpdateService* service);
int RunManualUpdate(UpdateService& service);

// The update command port's thread (port 16003), for the life of the process.
void CommandServerThread(UpdateService* service);
