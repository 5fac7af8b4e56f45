#pragma once
// A small WebSocket server: one network thread runs every event handler and
// every posted task; connections are known by ids that are never reused.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::net {

using ConnectionId = int32_t;

// Why Listen refused a text that is neither "port" nor "a.b.c.d:port".
inline constexpr const char* kNoListenAddressText = "not a listen address";

struct WsServerOptions {
  size_t maxMessageBytes = 4 * 1024 * 1024;
  std::chrono::milliseconds handshakeTimeout{30000};
  size_t maxHandshakeBytes = 16 * 1024;
  // A peer that stops reading is dropped once this much waits to be sent to it.
  size_t maxQueuedBytes = 128 * 1024 * 1024;
  // Upgrades beyond this many open connections are refused (closed unanswered).
  size_t maxConnections = 512;
  // Page origins allowed to upgrade; empty accepts every origin.
  std::vector<std::string> allowedOrigins;
};

struct WsServerEvents {
  std::function<void(ConnectionId)> accepted;                   // TCP connection taken, id assigned
  std::function<void(ConnectionId)> handshakeDone;              // WebSocket open
  std::function<void(ConnectionId, std::string_view)> message;  // one whole data message
  std::function<void(ConnectionId)> closed;                     // after accepted, exactly once
};

// Called once the frame has been written (or dropped), to release its memory.
using SendDone = std::function<void()>;

class WsServer {
 public:
  WsServer(WsServerEvents events, WsServerOptions options = {});
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // "8090" listens on every IPv4 interface, "127.0.0.1:8090" on that address.
  // False when the text is no address or the port cannot be bound; reason (when
  // given) then receives why: kNoListenAddressText or the system's text
  // ("Address already in use").
  bool Listen(const std::string& address, std::string* reason = nullptr);
  uint16_t LocalPort() const;

  // Runs the network thread until stop is nonzero, looking at it at least
  // every poll interval.
  void Run(const std::atomic<int>& stop, std::chrono::milliseconds poll = std::chrono::milliseconds(200));
  // Runs for at most the given time (tests and fuzzing drive the loop themselves).
  void RunFor(std::chrono::milliseconds time);

  // Thread-safe: runs the task on the network thread.
  void Post(std::function<void()> task);

  // Network thread only. Queues one text frame; the bytes must stay valid
  // until done runs. False (and done run at once) when the connection is gone.
  bool SendText(ConnectionId id, const char* data, size_t size, SendDone done = {});
  // Queues a frame that the server keeps until it is written.
  bool SendText(ConnectionId id, std::string frame);
  // "a.b.c.d:port" of the peer, empty when the connection is gone.
  std::string PeerAddress(ConnectionId id) const;
  bool IsOpen(ConnectionId id) const;
  size_t ConnectionCount() const;

  class Impl;
  // The inside (platform/net/ws_session.h), for drivers that hand the server
  // in-memory connections.
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Splits "ip:port" or "port"; false when it is neither.
bool ParseListenAddress(const std::string& text, std::string& ip, uint16_t& port);

}  // namespace platform::net
