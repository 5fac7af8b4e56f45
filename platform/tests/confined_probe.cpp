// A helper program of the kind the picture libraries start (fork_server.h), whose jobs do what a
// worker may meet: answer, hand over a large result, run past its processor time, reach for more
// memory than it may have, crash, or stall.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/confined/fork_server.h"
#include "platform/confined/shared_block.h"
#include "platform/confined/transfer.h"
#include "platform/confined/worker_limits.h"

namespace confined = platform::confined;

namespace {

int Job(std::span<const std::uint8_t> request, std::vector<confined::UniqueFd>& fds, const confined::Channel& channel) {
  const std::string what(request.begin(), request.end());
  if (what == "echo") {
    // The descriptor that came with the job, and a block holding its first bytes.
    char text[64] = {};
    const ssize_t got = fds.empty() ? 0 : ::pread(fds[0].get(), text, sizeof text - 1, 0);
    void* block = confined::AllocateSharedBlock(4096);
    confined::SharedBlock place;
    if (!block || got < 0 || !confined::FindSharedBlock(block, place)) return 3;
    std::memcpy(block, text, sizeof text);
    const std::string answer = "echo " + std::to_string(::getpid());
    return channel.Send(answer.data(), answer.size(), std::span<const int>(&place.fd, 1)) ? 0 : 4;
  }
  if (what == "offer") {
    // 100 MiB of a pattern, offered to the caller.
    const std::size_t size = std::size_t{100} << 20;
    auto* bytes = static_cast<unsigned char*>(std::malloc(size));
    if (!bytes) return 7;
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + (i >> 20));
    return confined::OfferBytes(channel, bytes, size) ? 0 : 8;
  }
  const std::string pid = "pid " + std::to_string(::getpid()) + " " + std::to_string(::getppid());
  channel.Send(pid.data(), pid.size());
  if (what == "spin") {
    confined::LimitProcessorTime(0.2);
    volatile unsigned long spins = 0;
    for (;;) spins = spins + 1;
  }
  if (what == "hog") {
    // 64 MiB more may be mapped; 256 MiB is asked for and written.
    if (!confined::LimitAddressSpace(std::uint64_t{64} << 20)) return 5;
    void* p = std::malloc(std::size_t{256} << 20);
    if (p) std::memset(p, 1, std::size_t{256} << 20);
    const std::string answer = p ? "got" : "refused";
    channel.Send(answer.data(), answer.size());
    return 0;
  }
  if (what == "crash") ::raise(SIGSEGV);
  if (what == "stall") ::pause();
  return 6;
}

}  // namespace

int main() { return confined::ServeForks(&Job); }
