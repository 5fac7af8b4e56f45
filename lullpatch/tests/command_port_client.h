#pragma once
// The browser's side of lullpatch's command ports, for tests: one command per
// connection, answers in 1024-byte blocks; and a socket pair standing in for
// a command connection handed to the notifier in-process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace lullpatch_testing {

// A connection to the port on the address; -1 when refused.
inline int ConnectCommandPort(int port, const char* address = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool CommandPortOpen(int port) {
  const int fd = ConnectCommandPort(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// Sends the text (with its zero byte when zero is set; nothing at all for an
// empty text without it) and returns the blocks received until the port
// closed the connection; {"<no connection>"} when it was refused.
inline std::vector<std::string> CommandBlocks(int port, const std::string& text, bool zero = true,
                                              int timeoutSeconds = 20) {
  const int fd = ConnectCommandPort(port);
  if (fd < 0) return {"<no connection>"};
  timeval limit{timeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (!text.empty() || zero) ::send(fd, text.c_str(), text.size() + (zero ? 1 : 0), MSG_NOSIGNAL);
  std::string bytes;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  ::close(fd);
  std::vector<std::string> blocks;
  for (size_t i = 0; i < bytes.size(); i += 1024) blocks.push_back(bytes.substr(i, 1024));
  return blocks;
}

// The text of a block up to its zero bytes; "<size N>" for a block that is
// not exactly 1024 bytes.
inline std::string BlockText(const std::string& block) {
  if (block.size() != 1024) return "<size " + std::to_string(block.size()) + ">";
  return block.substr(0, block.find('\0'));
}

// The one answer of a notifier command: its text, "" when the connection was
// closed unanswered, "<N blocks>" otherwise.
inline std::string CommandAnswer(int port, const std::string& text, bool zero = true) {
  const auto blocks = CommandBlocks(port, text, zero);
  if (blocks.empty()) return "";
  if (blocks.size() != 1) return "<" + std::to_string(blocks.size()) + " blocks>";
  return BlockText(blocks[0]);
}

// The notifier's answer text for a code and content.
inline std::string AnswerText(int code, const std::string& content) {
  return "{\n\t\"code\" : " + std::to_string(code) + ",\n\t\"content\" : \"" + content + "\"\n}\n";
}

// A connected pair: the notifier gets one end, the test reads the other.
struct Peer {
  Peer() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
  ~Peer() { ::close(fds[1]); }
  int server() const { return fds[0]; }
  // Everything sent until the notifier closed its end.
  std::string Received() {
    std::string bytes;
    char buf[2048];
    for (ssize_t n; (n = ::recv(fds[1], buf, sizeof buf, 0)) > 0;) bytes.append(buf, static_cast<size_t>(n));
    return bytes;
  }
  // The answer's text up to the block's zero bytes; "<size N>" for anything
  // but one block.
  std::string Answer() { return BlockText(Received()); }
  int fds[2] = {-1, -1};
};

}  // namespace lullpatch_testing
