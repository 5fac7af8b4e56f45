#pragma once
// The WebSocket service: one network thread owns every connection; five
// workers turn request texts into answers.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "perisvc/core/memory_manager.h"
#include "perisvc/core/request_router.h"
#include "platform/net/ws_server.h"

using platform::net::ConnectionId;

// Set by SIGTERM or SIGINT to the signal's number.
extern std::atomic<int> g_StopFlag;
void OnStopSignal(int signal);

struct RequestHandoff {
  ConnectionId connId;
  char* buffer;  // a pool buffer holding the request text
};

struct ReplyHandoff {
  ConnectionId connId;
  int delayMs;   // the worker's wait, kept for diagnostics
  char* buffer;  // a pool buffer now holding the answer text
};

enum class ServiceEvent { kAccept, kClose, kHandshakeDone, kFrame };

class PeripheralService {
 public:
  static constexpr int kWorkerCount = 5;
  static constexpr size_t kClientIdMax = 20;

  PeripheralService(CMemoryManager& pool, platform::net::WsServerOptions options,
                    const RequestRouter& router);
  ~PeripheralService();

  // False with the reason (the system's text) when nothing listens.
  bool Listen(const std::string& port, std::string* reason = nullptr) { return server_.Listen(port, reason); }
  uint16_t LocalPort() const { return server_.LocalPort(); }
  void StartWorkers();
  void StopWorkers();
  platform::net::WsServer& server() { return server_; }

  void OnServiceEvent(ConnectionId id, ServiceEvent event, std::string_view data = {});
  void RequestWorker();
  void DeliverReply(const ReplyHandoff& reply);
  void SendReplyFrame(ConnectionId id, const char* text, size_t length);

  // Worker side of the two page-to-page methods; buffer holds the request text.
  void Register(ConnectionId id, char* buffer, class JsonValue& request);
  void Forward(ConnectionId id, char* buffer, class JsonValue& request);

 private:
  void Handoff(const RequestHandoff& record);
  // Waits for the next request; false when the service stops.
  bool NextHandoff(RequestHandoff& record);
  // The next request when one is queued, without waiting.
  bool QueuedHandoff(RequestHandoff& record);
  // Hands a finished answer to the network thread, if there is one.
  void PostReply(std::optional<ReplyHandoff>& reply);

  CMemoryManager& pool_;
  const RequestRouter& router_;
  platform::net::WsServer server_;

  std::mutex queueLock_;
  std::condition_variable queueReady_;
  std::deque<RequestHandoff> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;

  // Connection ids and the ClientIds pages registered under, shared with workers.
  std::mutex clientsLock_;
  std::map<ConnectionId, std::string> clients_;
};

// True for "127.x.x.x:port"; a bare port listens on every interface.
bool IsLoopbackListenAddress(const std::string& address);

// The list of AllowOrigin: comma-separated, blanks around each origin dropped.
std::vector<std::string> SplitOrigins(const std::string& list);
