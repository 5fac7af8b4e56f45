#pragma once
// Where the connections of the command ports wait for their answers: one
// list per command kind of the notifier (0 to 4) and one for the plain
// version answer of "GetServerVersion" and "requestUpdate". Whoever learns
// an answer sends it to every connection of its list and closes them.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/tcp.h"

// Every block sent on the command ports has this size.
inline constexpr size_t kCommandBlockSize = 1024;
// The list of the connections waiting for the plain version answer.
inline constexpr int kVersionAnswerList = 5;

// Sends the text as one block (cut to the block, zero-filled); errors ignored.
void SendCommandBlock(platform::net::TcpConnection& connection, const std::string& text);

class WaitingBoard {
 public:
  // Puts the connection on the list; a closed one is not put.
  void Add(int list, platform::net::TcpConnection connection);
  size_t Count(int list) const;
  // Sends every connection of the list the text as one block and closes
  // it; the list is empty afterwards. The connections leave the board
  // before the sending, so a slow peer holds up no other list.
  void Answer(int list, const std::string& text);

 private:
  mutable std::mutex lock_;
  std::map<int, std::vector<platform::net::TcpConnection>> lists_;
};

// The board of this process's command ports.
WaitingBoard& CommandWaitingBoard();
