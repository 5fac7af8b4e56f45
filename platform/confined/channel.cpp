/*
 * Carries whole messages, with descriptors beside them, over a Unix sequenced-packet socket pair.
 * The sender puts the descriptors in a control message; the receiver polls against a fixed end
 * time, reads one packet and takes ownership of the descriptors before it judges the packet, so
 * none leaks when the result is a failure.
 */
#include "platform/confined/channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace platform::confined {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool Channel::Pair(Channel& a, Channel& b) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  a = Channel(UniqueFd(ends[0]));
  b = Channel(UniqueFd(ends[1]));
  return true;
}

bool Channel::Send(const void* data, std::size_t size, std::span<const int> fds) const {
  if (!fd_ || size > kMaxMessage || fds.size() > kMaxFds) return false;
  iovec part{const_cast<void*>(data), size};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
  if (!fds.empty()) {
    header.msg_control = control;
    // The space counts the padding after the data and the length below does not: on 64-bit Linux
    // one descriptor takes 24 and 20 bytes.
    header.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  for (;;) {
    const ssize_t sent = ::sendmsg(fd_.get(), &header, MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(size)) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

Channel::Got Channel::Receive(std::vector<std::uint8_t>& message, std::vector<UniqueFd>* fds, int timeoutMs) const {
  message.clear();
  if (!fd_) return Got::kFailed;
  using Clock = std::chrono::steady_clock;
  // The end is fixed once, so signals cannot stretch the wait: a 200 ms wait interrupted after 150
  // polls again for at most 50.
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Got::kFailed;
    if (ready == 0) return Got::kTimedOut;
    break;
  }
  // There must be room for the longest message before the read, since a packet's excess is
  // discarded; the vector is cut to the real length afterwards.
  message.resize(kMaxMessage);
  iovec part{message.data(), message.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got;
  do got = ::recvmsg(fd_.get(), &header, MSG_CMSG_CLOEXEC);
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    message.clear();
    // A Unix socket reports a reset when the peer closed with data still unread, which is also a
    // way of leaving.
    return errno == ECONNRESET ? Got::kClosed : Got::kFailed;
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // The header's own length is taken off first: on 64-bit Linux a length of 24 less 16 leaves 8
    // bytes, two descriptors.
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      // Owned from here on, so with no list to receive it the descriptor closes at the end of this
      // round.
      UniqueFd owned(fd);
      if (fds) fds->push_back(std::move(owned));
    }
  }
  message.resize(static_cast<std::size_t>(got));
  if (got == 0) return Got::kClosed;  // a sequenced-packet socket reads nothing only at its end
  if (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return Got::kFailed;
  return Got::kMessage;
}

}  // namespace platform::confined
