#include "platform/net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

namespace platform::net {

namespace {

constexpr std::chrono::milliseconds kAcceptFailurePause{10};

// A time-out as poll's argument: -1 waits without limit.
int PollMs(std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return -1;
  return limit.count() > INT_MAX ? INT_MAX : static_cast<int>(limit.count());
}

// Waits for the events; true when they came, false on a time-out or error.
bool WaitFor(int fd, short events, std::chrono::milliseconds limit) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, PollMs(limit));
    if (rc > 0) return true;
    if (rc == 0 || errno != EINTR) return false;
  }
}

bool SetBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

bool ToAddress(const std::string& host, uint16_t port, sockaddr_in& address) {
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  return ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

// Starts a connection on a non-blocking socket and waits for its end: true
// when it was made.
bool ConnectWithin(int fd, const sockaddr_in& address, std::chrono::milliseconds wait) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;
  if (!WaitFor(fd, POLLOUT, wait)) return false;
  // Writable also means the attempt ended: only no pending error is a connection.
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

void CloseDescriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

bool IsDottedIPv4(const std::string& text) {
  in_addr parsed{};
  return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

TcpConnection::~TcpConnection() { Close(); }

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), sendTimeout_(other.sendTimeout_), receiveTimeout_(other.receiveTimeout_) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    sendTimeout_ = other.sendTimeout_;
    receiveTimeout_ = other.receiveTimeout_;
  }
  return *this;
}

TcpConnection TcpConnection::Connect(const std::string& host, uint16_t port, std::chrono::milliseconds wait) {
  sockaddr_in address;
  if (!ToAddress(host, port, address)) return TcpConnection();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return TcpConnection();
  if (!ConnectWithin(fd, address, wait) || !SetBlocking(fd, true)) {
    CloseDescriptor(fd);
    return TcpConnection();
  }
  return TcpConnection(fd);
}

std::pair<TcpConnection, TcpConnection> TcpConnection::LocalPair() {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
  return {TcpConnection(fds[0]), TcpConnection(fds[1])};
}

void TcpConnection::SetTimeouts(std::chrono::milliseconds send, std::chrono::milliseconds receive) {
  sendTimeout_ = send;
  receiveTimeout_ = receive;
}

ptrdiff_t TcpConnection::ReceiveSome(char* data, size_t size) {
  if (fd_ < 0 || !WaitFor(fd_, POLLIN, receiveTimeout_)) return -1;
  for (;;) {
    const ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

std::string TcpConnection::ReceiveUntilEnd(size_t limit) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < limit) {
    const ptrdiff_t n = ReceiveSome(buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

bool TcpConnection::SendAll(std::string_view data) {
  if (fd_ < 0) return false;
  size_t sent = 0;
  while (sent < data.size()) {
    if (!WaitFor(fd_, POLLOUT, sendTimeout_)) return false;
    const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return false;
    }
  }
  return true;
}

void TcpConnection::Close() { CloseDescriptor(fd_); }

TcpListener::~TcpListener() { Close(); }

TcpListener::TcpListener(TcpListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool TcpListener::Listen(const std::string& address, uint16_t port, int backlog) {
  Close();
  sockaddr_in local;
  if (!ToAddress(address, port, local)) return false;
  // Non-blocking, so an accept after a connection was reset in the queue
  // does not hang.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, backlog) != 0) {
    CloseDescriptor(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

uint16_t TcpListener::LocalPort() const {
  if (fd_ < 0) return 0;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

TcpConnection TcpListener::Accept(std::chrono::milliseconds wait) {
  if (fd_ < 0 || !WaitFor(fd_, POLLIN, wait)) return TcpConnection();
  // The accepted socket blocks; its time-outs are the connection's own.
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) return TcpConnection(fd);
  // Out of descriptors the connection stays queued and the listener stays
  // readable: a pause keeps a caller's loop from spinning.
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
    std::this_thread::sleep_for(kAcceptFailurePause);
  return TcpConnection();
}

void TcpListener::Close() { CloseDescriptor(fd_); }

ProbeResult ProbeTcp(const std::string& host, uint16_t port, std::chrono::milliseconds wait) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ProbeResult::kNoSocket;
  ProbeResult result = ProbeResult::kNotConnected;
  sockaddr_in address;
  if (!SetBlocking(fd, false))
    result = ProbeResult::kNoNonBlockingMode;
  else if (ToAddress(host, port, address) && ConnectWithin(fd, address, wait))
    result = ProbeResult::kConnected;
  CloseDescriptor(fd);
  return result;
}

bool IsLoopbackPortFree(uint16_t port) {
  TcpListener probe;
  return probe.Listen("127.0.0.1", port, 1);
}

}  // namespace platform::net
