#pragma once
// Plain TCP for programs that speak small protocols of their own: a listener,
// a connection that owns its descriptor and its time-outs, a reachability
// probe and a free-port check. Addresses are dotted IPv4 texts; names are
// never resolved. A wait or time-out of zero has no limit.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace platform::net {

// True for a dotted IPv4 address such as "127.0.0.1".
bool IsDottedIPv4(const std::string& text);

// One connected stream. The descriptor is closed once, by Close or when the
// object goes; a moved-from or default object holds none. A peer that went
// away never raises a signal.
class TcpConnection {
 public:
  TcpConnection() = default;
  ~TcpConnection();
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // A connection to the address made within the wait; none when the host is
  // no dotted address, the port refuses or the wait ends first.
  static TcpConnection Connect(const std::string& host, uint16_t port, std::chrono::milliseconds wait);
  // Two connected ends inside this process (a local stream pair): an
  // accepted connection and its peer, for handing connections to code in
  // process.
  static std::pair<TcpConnection, TcpConnection> LocalPair();

  bool IsOpen() const { return fd_ >= 0; }

  // How long one send or one receive waits for the peer (none at the start).
  void SetTimeouts(std::chrono::milliseconds send, std::chrono::milliseconds receive);
  std::chrono::milliseconds SendTimeout() const { return sendTimeout_; }
  std::chrono::milliseconds ReceiveTimeout() const { return receiveTimeout_; }

  // Receives once, at most size bytes: the count, 0 when the peer has ended
  // the connection, -1 on an error, on no connection or when the receive
  // time-out passed without data.
  ptrdiff_t ReceiveSome(char* data, size_t size);
  // Everything received until the peer ends the connection, an error or a
  // time-out, or limit bytes.
  std::string ReceiveUntilEnd(size_t limit = 16 * 1024 * 1024);
  // Sends every byte; false when the connection failed, is gone, or a part
  // could not be sent within the send time-out.
  bool SendAll(std::string_view data);

  void Close();

 private:
  friend class TcpListener;
  explicit TcpConnection(int fd) : fd_(fd) {}

  int fd_ = -1;
  std::chrono::milliseconds sendTimeout_{0};
  std::chrono::milliseconds receiveTimeout_{0};
};

// A listening TCP socket with address reuse on (connections of an earlier
// listener that linger after their end do not keep the port). Closed when
// the object goes.
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Listens on the dotted IPv4 address and port (0: a free one); false when
  // the address is no dotted one or the port cannot be bound or listened on.
  bool Listen(const std::string& address, uint16_t port, int backlog = 5);
  bool IsListening() const { return fd_ >= 0; }
  // The bound port, 0 when not listening.
  uint16_t LocalPort() const;
  // The next waiting connection, taking at most the wait to come; none when
  // no connection came or the listener is closed. A failed accept (out of
  // descriptors) pauses 10 ms before it returns none.
  TcpConnection Accept(std::chrono::milliseconds wait);
  void Close();

 private:
  int fd_ = -1;
};

enum class ProbeResult {
  kConnected,
  kNotConnected,  // refused, unreachable, no dotted address, or the wait ended
  kNoSocket,      // no socket could be created
  kNoNonBlockingMode,  // the socket could not be switched to non-blocking mode
};

// Tries a TCP connection to host and port, waiting at most the given time,
// and closes it at once.
ProbeResult ProbeTcp(const std::string& host, uint16_t port, std::chrono::milliseconds wait);

// True when a listener could be opened on 127.0.0.1 and the port now, with
// address reuse on as TcpListener has it.
bool IsLoopbackPortFree(uint16_t port);

}  // namespace platform::net
