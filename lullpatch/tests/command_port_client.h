#pragma once
// The browser's side of lullpatch's command ports, for tests: one command per
// connection, answers in 1024-byte blocks; and a socket pair standing in for
// a command connection handed to the notifier in-process.
#include <chrono>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/net/tcp.h"

namespace lullpatch_testing {

// A connection to the port on the address; none when refused.
inline platform::net::TcpConnection ConnectCommandPort(int port, const char* address = "127.0.0.1") {
  return platform::net::TcpConnection::Connect(address, static_cast<uint16_t>(port), std::chrono::seconds(20));
}

inline bool CommandPortOpen(int port) { return ConnectCommandPort(port).IsOpen(); }

// Sends the text (with its zero byte when zero is set; nothing at all for an
// empty text without it) and returns the blocks received until the port
// closed the connection; {"<no connection>"} when it was refused.
inline std::vector<std::string> CommandBlocks(int port, const std::string& text, bool zero = true,
                                              int timeoutSeconds = 20) {
  platform::net::TcpConnection connection = ConnectCommandPort(port);
  if (!connection.IsOpen()) return {"<no connection>"};
  connection.SetTimeouts(std::chrono::seconds(timeoutSeconds), std::chrono::seconds(timeoutSeconds));
  if (!text.empty() || zero) connection.SendAll(std::string_view(text.c_str(), text.size() + (zero ? 1 : 0)));
  const std::string bytes = connection.ReceiveUntilEnd();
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
  Peer() { std::tie(server_, client_) = platform::net::TcpConnection::LocalPair(); }
  // The notifier's end, handed over once.
  platform::net::TcpConnection server() { return std::move(server_); }
  // Everything sent until the notifier closed its end.
  std::string Received() { return client_.ReceiveUntilEnd(); }
  // The answer's text up to the block's zero bytes; "<size N>" for anything
  // but one block.
  std::string Answer() { return BlockText(Received()); }
  platform::net::TcpConnection server_, client_;
};

}  // namespace lullpatch_testing
