/*
 * Keeps connections until their answer is known, then sends it to the whole list as fixed-size
 * blocks; one mutex guards the lists, but is not held while sending.
 */
#include "lullpatch/update/waiting_board.h"

#include <algorithm>
#include <cstring>

void SendCommandBlock(platform::net::TcpConnection& connection, const std::string& text) {
  char block[kCommandBlockSize] = {};
  std::memcpy(block, text.data(), std::min(text.size(), kCommandBlockSize));
  connection.SendAll(std::string_view(block, kCommandBlockSize));
}

void WaitingBoard::Add(int list, platform::net::TcpConnection connection) {
  // The board takes the connection over by move, so the caller's object is no longer the one to
  // use.
  if (!connection.IsOpen()) return;
  std::lock_guard<std::mutex> hold(lock_);
  lists_[list].push_back(std::move(connection));
}

size_t WaitingBoard::Count(int list) const {
  std::lock_guard<std::mutex> hold(lock_);
  // Looked up with find, as operator[] would add an empty list.
  auto it = lists_.find(list);
  return it == lists_.end() ? 0 : it->second.size();
}

void WaitingBoard::Answer(int list, const std::string& text) {
  std::vector<platform::net::TcpConnection> waiting;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = lists_.find(list);
    if (it == lists_.end()) return;
    // The swap empties the list under the lock; a connection added during the sending waits for
    // the next answer.
    waiting.swap(it->second);
  }
  for (auto& connection : waiting) SendCommandBlock(connection, text);
  for (auto& connection : waiting) connection.Close();
}

WaitingBoard& CommandWaitingBoard() {
  // Never destroyed: detached workers may still answer while the process ends.
  static auto* board = new WaitingBoard();
  return *board;
}
