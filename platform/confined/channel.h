#pragma once
// One end of a local socket pair that carries whole messages, each with descriptors beside it if
// need be: how a caller, the fork server and its workers talk. A message is never split or merged
// with another, so several writers (a worker and the server that forked it) may share an end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "platform/confined/unique_fd.h"

namespace platform::confined {

// Messages no longer than this; descriptors at most kMaxFds a message.
inline constexpr std::size_t kMaxMessage = 4096;
inline constexpr std::size_t kMaxFds = 4;

class Channel {
 public:
  Channel() = default;
  explicit Channel(UniqueFd fd) : fd_(std::move(fd)) {}

  // A connected pair (both ends close-on-exec); false when the system refuses.
  static bool Pair(Channel& a, Channel& b);

  int fd() const { return fd_.get(); }
  explicit operator bool() const { return static_cast<bool>(fd_); }
  void Close() { fd_.Reset(); }

  // False when the peer is gone (never a signal) or the message is too large.
  bool Send(const void* data, std::size_t size, std::span<const int> fds = {}) const;
  template <typename Message>
  bool Send(const Message& message, std::span<const int> fds = {}) const {
    static_assert(std::is_trivially_copyable_v<Message>);
    return Send(&message, sizeof message, fds);
  }

  enum class Got { kMessage, kClosed, kTimedOut, kFailed };
  // Waits up to timeoutMs (-1: no end) for the next message; descriptors that came with it are
  // handed to fds (closed when fds is null).
  Got Receive(std::vector<std::uint8_t>& message, std::vector<UniqueFd>* fds, int timeoutMs) const;

 private:
  UniqueFd fd_;
};

// Every message starts with a 32-bit kind; these read one out of its bytes.
inline std::uint32_t KindOf(const std::vector<std::uint8_t>& message) {
  std::uint32_t kind = 0;
  if (message.size() >= sizeof kind) std::memcpy(&kind, message.data(), sizeof kind);
  return kind;
}
template <typename Message>
bool ReadMessage(const std::vector<std::uint8_t>& bytes, Message& out) {
  static_assert(std::is_trivially_copyable_v<Message>);
  if (bytes.size() != sizeof out) return false;
  std::memcpy(&out, bytes.data(), sizeof out);
  return true;
}

}  // namespace platform::confined
