// One input is one TCP peer of a server that greets and echoes. The first
// byte picks what the peer sends:
//   0  the rest as raw opening bytes (a would-be HTTP upgrade)
//   1  a valid upgrade, then the rest as raw frame bytes
//   2  a valid upgrade, then frames built from the rest with consistent
//      lengths and masks but any first byte (opcode, FIN, RSV)
//   3  a valid upgrade, then valid fragmented messages with control frames
//      in between; what the server reports and echoes must match them.
//      Bit 5 puts a 256 KB text before the greeting and makes the peer's
//      window small, so frames queue up behind it.
// In modes 0-2, bit 2 of the first byte ends the peer with a reset instead
// of a half close, bits 3-4 say how many slices it waits first, and bit 5
// puts a large text before the greeting and makes the peer stop reading, so
// the server closes while its write is stuck.
// Everything runs on this thread: the server through RunFor, the peer on a
// nonblocking socket pumped between slices, so neither side can stall.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/ws_server.h"

namespace {

using platform::net::ConnectionId;
using platform::net::WsServer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Small limits so short inputs reach them.
constexpr size_t kMaxMessage = 4096;
constexpr size_t kMaxHandshake = 1024;
constexpr char kOrigin[] = "http://localhost";
constexpr std::string_view kGreeting = "ready";
// More than the server's send buffer grows to (tcp_wmem max, 4 MB by default)
// plus the peer's shrunk receive buffer.
constexpr size_t kStuckText = 8 << 20;
// Enough to keep a write pending while a small window drains it (128 KB
// already does here); bigger costs time.
constexpr size_t kSlowText = 256 << 10;
constexpr std::string_view kUpgrade =
    "GET /ws HTTP/1.1\r\n"
    "Host: 127.0.0.1\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "Origin: http://localhost\r\n"
    "\r\n";

[[noreturn]] void die(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "ws_server_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// What the server reported about the current input's connection.
struct Seen {
  ConnectionId id = 0;
  int accepted = 0;
  int opened = 0;
  int closed = 0;
  std::vector<std::string> messages;
};
Seen seen;
size_t sendsPending = 0;   // SendText calls whose done has not run yet
std::string_view bigText;  // sent before the greeting when not empty
WsServer* server = nullptr;

std::string_view BigText(size_t size) {
  // One buffer for all inputs: a fresh 8 MB block costs more than the rest.
  static const std::string big(kStuckText, 'g');
  return std::string_view(big).substr(0, size);
}

// The copy is freed in done, so a write that outlives it trips ASan.
void Send(ConnectionId id, std::string text) {
  auto* copy = new std::string(std::move(text));
  ++sendsPending;
  server->SendText(id, copy->data(), copy->size(), [copy] {
    delete copy;
    --sendsPending;
  });
}

void CheckId(ConnectionId id, const char* event) {
  if (seen.accepted != 1 || id != seen.id) die("event for an unknown connection", event);
  if (seen.closed != 0) die("event after closed", event);
}

WsServer& Server() {
  if (server) return *server;
  platform::net::WsServerEvents events;
  events.accepted = [](ConnectionId id) {
    if (seen.accepted != 0) die("second connection accepted in one input");
    if (id <= 0) die("bad connection id");
    seen.accepted = 1;
    seen.id = id;
  };
  events.handshakeDone = [](ConnectionId id) {
    CheckId(id, "handshakeDone");
    if (seen.opened++ != 0) die("handshake reported twice");
    if (!bigText.empty()) {
      ++sendsPending;
      server->SendText(id, bigText.data(), bigText.size(), [] { --sendsPending; });
    }
    Send(id, std::string(kGreeting));
  };
  events.message = [](ConnectionId id, std::string_view data) {
    CheckId(id, "message");
    if (seen.opened == 0) die("message before handshake");
    seen.messages.emplace_back(data);
    Send(id, std::string(data));
  };
  events.closed = [](ConnectionId id) {
    CheckId(id, "closed");
    seen.closed = 1;
  };
  platform::net::WsServerOptions options;
  options.maxMessageBytes = kMaxMessage;
  options.maxHandshakeBytes = kMaxHandshake;
  options.handshakeTimeout = milliseconds(1000);
  options.allowedOrigins = {kOrigin};
  // Never destroyed: libFuzzer may exit from any point.
  server = new WsServer(std::move(events), std::move(options));
  if (!server->Listen("127.0.0.1:0") || server->LocalPort() == 0) die("cannot listen on 127.0.0.1");
  return *server;
}

// The client end, nonblocking so pumping it never waits on the server.
class Peer {
 public:
  Peer(uint16_t port, bool smallWindow) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) die("socket", std::strerror(errno));
    if (smallWindow) {
      int bytes = 4096;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Nonblocking: a full backlog must not stall us, and libFuzzer's alarm
    // would interrupt a blocking connect.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return;
    if (errno != EINPROGRESS) die("connect", std::strerror(errno));
    connecting_ = true;
  }
  ~Peer() { Close(false); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Connected() {
    if (!connecting_) return true;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) die("connect", std::strerror(error));
    connecting_ = false;
    return true;
  }
  void Queue(std::string_view bytes) { out_.append(bytes); }
  void FinishWriting() { finish_ = true; }
  bool AllWritten() const { return sent_ == out_.size(); }
  bool Eof() const { return eof_; }
  const std::string& Received() const { return in_; }

  // Reading stops at the end of the first header, so the rest stays unread.
  void StopAfterHeader() { stopAfterHeader_ = true; }
  void StopReading() { reading_ = false; }
  bool HeaderDone() const { return in_.find("\r\n\r\n") != std::string::npos; }

  void Pump() {
    if (!Connected()) return;
    while (fd_ >= 0 && sent_ < out_.size()) {
      ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
      if (n > 0) {
        sent_ += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n < 0 && errno != EAGAIN) sent_ = out_.size();  // peer gone: drop the rest
        break;
      }
    }
    if (fd_ >= 0 && finish_ && !shut_ && sent_ == out_.size()) {
      ::shutdown(fd_, SHUT_WR);
      shut_ = true;
    }
    // Ends at EAGAIN: the server is not running while we read.
    while (reading_ && fd_ >= 0 && !eof_ && !(stopAfterHeader_ && HeaderDone())) {
      char chunk[16384];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        if (in_.size() < kKeep) in_.append(chunk, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n == 0 || errno != EAGAIN) eof_ = true;
        break;
      }
    }
  }

  void Close(bool reset) {
    if (fd_ < 0) return;
    if (reset) {
      linger lg{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    ::close(fd_);
    fd_ = -1;
  }

 private:
  static constexpr size_t kKeep = 2 << 20;
  int fd_ = -1;
  std::string out_;
  size_t sent_ = 0;
  std::string in_;
  bool connecting_ = false;
  bool stopAfterHeader_ = false;
  bool reading_ = true;
  bool finish_ = false;
  bool shut_ = false;
  bool eof_ = false;
};

// Turns the server and the peer in 1 ms slices until done or the budget ends.
bool Drive(Peer* peer, milliseconds budget, const std::function<bool()>& done) {
  auto end = Clock::now() + budget;
  for (;;) {
    if (peer) peer->Pump();
    if (done()) return true;
    if (Clock::now() >= end) return false;
    server->RunFor(milliseconds(1));
  }
}

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string Take(size_t k) {
    k = k < n ? k : n;
    std::string s(reinterpret_cast<const char*>(p), k);
    p += k;
    n -= k;
    return s;
  }
};

// lengthForm: 0 shortest, 1 forces 16 bits, 2 forces 64 bits.
void AppendFrame(std::string& out, uint8_t first, std::string_view payload, uint32_t key, bool masked = true,
                 int lengthForm = 0) {
  out.push_back(static_cast<char>(first));
  const uint8_t maskBit = masked ? 0x80 : 0;
  const uint64_t size = payload.size();
  if (lengthForm == 0 && size < 126) {
    out.push_back(static_cast<char>(maskBit | size));
  } else if (lengthForm != 2 && size < 65536) {
    out.push_back(static_cast<char>(maskBit | 126));
    for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>(size >> shift));
  } else {
    out.push_back(static_cast<char>(maskBit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(size >> shift));
  }
  const uint8_t mask[4] = {uint8_t(key >> 24), uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
  if (masked) out.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < payload.size(); ++i) {
    out.push_back(static_cast<char>(masked ? payload[i] ^ mask[i % 4] : payload[i]));
  }
}

uint32_t Key(uint32_t seed) { return seed * 0x9E3779B1u + 0x7F4A7C15u; }

std::string LooseFrames(Input in) {
  std::string out;
  for (int frames = 0; in.n > 0 && frames < 64; ++frames) {
    uint8_t first = in.Byte();
    uint8_t flags = in.Byte();
    size_t size = in.Byte();
    if (flags & 1) size = size << 8 | in.Byte();
    std::string payload = in.Take(size);
    AppendFrame(out, first, payload, Key(first ^ flags << 8 ^ frames << 16), (flags & 0x10) == 0,
                ((flags >> 2) & 3) % 3);
  }
  return out;
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t more;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= more) return false;
    for (size_t k = 1; k <= more; ++k) {
      const auto cc = static_cast<uint8_t>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3F);
    }
    if (more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    i += more + 1;
  }
  return true;
}

// Valid messages, split at input-chosen points (UTF-8 sequences too) with
// pings and pongs between the pieces; an optional close frame ends them.
std::string ValidFrames(Input in, std::vector<std::string>& messages) {
  std::string out;
  uint32_t frames = 0;
  while (in.n > 0 && messages.size() < 32) {
    const uint8_t c = in.Byte();
    if ((c & 0x0F) == 0x0F) {
      std::string body("\x03\xE8", 2);  // 1000, normal closure
      std::string reason = in.Take(in.Byte() % 64);
      for (auto& ch : reason) ch = static_cast<char>('a' + static_cast<uint8_t>(ch) % 26);
      AppendFrame(out, 0x88, body + reason, Key(++frames));
      break;
    }
    const bool text = c & 1;
    size_t size = in.Byte();
    if (c & 2) size = size << 8 | in.Byte();
    std::string payload = in.Take(size < kMaxMessage ? size : kMaxMessage);
    if (text && !ValidUtf8(payload)) {
      for (auto& ch : payload) ch = static_cast<char>(ch & 0x7F);
    }
    const int pieces = 1 + ((c >> 2) & 3);
    size_t at = 0;
    for (int i = 0; i < pieces; ++i) {
      size_t piece = payload.size() - at;
      if (i + 1 < pieces) piece = piece == 0 ? 0 : in.Byte() % (piece + 1);
      if (c & 0x10) {
        std::string body = in.Take(in.Byte() % 126);
        AppendFrame(out, (c & 0x20) ? 0x89 : 0x8A, body, Key(++frames));
      }
      const uint8_t opcode = i > 0 ? 0x0 : (text ? 0x1 : 0x2);
      const uint8_t fin = i + 1 == pieces ? 0x80 : 0;
      AppendFrame(out, fin | opcode, std::string_view(payload).substr(at, piece), Key(++frames));
      at += piece;
    }
    messages.push_back(std::move(payload));
  }
  return out;
}

// Server frames after the 101: unmasked, whole, and their texts a prefix of
// the expected ones (the close may cut off the tail).
void CheckTexts(std::string_view bytes, const std::vector<std::string_view>& texts) {
  size_t next = 0;
  while (bytes.size() >= 2) {
    const auto b0 = static_cast<uint8_t>(bytes[0]);
    const auto b1 = static_cast<uint8_t>(bytes[1]);
    if (b1 & 0x80) die("server frame is masked");
    if ((b0 & 0x80) == 0) die("server sent a fragment");
    uint64_t size = b1 & 0x7F;
    size_t header = 2;
    if (size >= 126) {
      const size_t extra = size == 126 ? 2 : 8;
      if (bytes.size() < 2 + extra) return;
      size = 0;
      for (size_t i = 0; i < extra; ++i) size = size << 8 | static_cast<uint8_t>(bytes[2 + i]);
      header += extra;
    }
    if (bytes.size() - header < size) return;  // cut off
    std::string_view payload = bytes.substr(header, size);
    const uint8_t opcode = b0 & 0x0F;
    if (opcode == 0x8) return;
    if (opcode == 0x1) {
      std::string_view want = next < texts.size() ? texts[next] : "(none)";
      if (payload != want) die("server sent a text other than the next echo", payload.substr(0, 200));
      ++next;
    } else if (opcode != 0xA) {
      die("server sent an unexpected frame", bytes.substr(0, header));
    }
    bytes.remove_prefix(header + size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  WsServer& srv = Server();
  const uint8_t head = data[0];
  const int mode = head % 4;
  const bool reset = mode != 3 && (head & 0x04);
  const int waitSlices = (head >> 3) & 3;
  const bool stuck = mode != 3 && (head & 0x20);
  const bool slow = mode == 3 && (head & 0x20);
  Input rest{data + 1, size - 1};

  seen = Seen{};
  bigText = stuck ? BigText(kStuckText) : slow ? BigText(kSlowText) : std::string_view();
  std::vector<std::string> expected;
  Peer peer(srv.LocalPort(), stuck || slow);
  if (!Drive(&peer, milliseconds(2000), [&] { return peer.Connected(); })) die("connect did not complete");

  if (mode == 0) {
    peer.Queue(std::string_view(reinterpret_cast<const char*>(rest.p), rest.n));
  } else {
    // A client waits for the 101 before sending frames.
    peer.Queue(kUpgrade);
    if (stuck) peer.StopAfterHeader();
    Drive(&peer, milliseconds(2000), [&] { return peer.HeaderDone() || peer.Eof(); });
    if (peer.Received().rfind("HTTP/1.1 101", 0) != 0)
      die("valid upgrade not answered with 101", peer.Received().substr(0, 300));
    if (mode == 1) peer.Queue(rest.Take(rest.n));
    if (mode == 2) peer.Queue(LooseFrames(rest));
    if (mode == 3) peer.Queue(ValidFrames(rest, expected));
  }

  bool closedFirst = false;
  if (reset) {
    // Unread data makes the close a reset; the server may still be writing.
    peer.StopReading();
    Drive(&peer, milliseconds(200), [&] { return peer.AllWritten(); });
    for (int i = 0; i < waitSlices; ++i) Drive(&peer, milliseconds(1), [] { return false; });
    peer.Close(true);
  } else if (stuck) {
    // A control frame the server must answer waits behind the stuck write,
    // and so does its reading; then the close below ends it.
    peer.FinishWriting();
    peer.StopReading();
    Drive(&peer, milliseconds(5), [&] { return seen.closed != 0; });
    peer.Close(false);
  } else {
    peer.FinishWriting();
    closedFirst = Drive(&peer, milliseconds(200), [&] { return seen.closed != 0; });
    peer.Close(false);
  }

  // Nothing of this connection may outlive the input.
  if (!Drive(nullptr, milliseconds(3000),
             [&] { return seen.closed != 0 && srv.ConnectionCount() == 0 && sendsPending == 0; })) {
    die("connection not released after the peer closed",
        "closed=" + std::to_string(seen.closed) + " connections=" + std::to_string(srv.ConnectionCount()) +
            " pending sends=" + std::to_string(sendsPending));
  }

  if (mode == 3 && closedFirst) {
    if (seen.messages != expected) {
      die("messages differ from those sent",
          "sent " + std::to_string(expected.size()) + ", reported " + std::to_string(seen.messages.size()));
    }
    const std::string& in = peer.Received();
    std::vector<std::string_view> texts;
    if (!bigText.empty()) texts.push_back(bigText);
    texts.push_back(kGreeting);
    texts.insert(texts.end(), expected.begin(), expected.end());
    CheckTexts(std::string_view(in).substr(in.find("\r\n\r\n") + 4), texts);
  }
  return 0;
}
