/*
 * Moves a finished buffer from a worker to its caller. The caller reads the worker's memory
 * directly, piece by piece, and reports its progress so that the worker can drop the pages behind
 * it; if reading fails, it asks for a shared block and copies the remainder from that. OfferBytes
 * and TakeOffer are the two ends of this exchange, and the worker must keep the buffer in place
 * until OfferBytes returns.
 */
#include "platform/confined/transfer.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/confined/shared_block.h"

namespace platform::confined {

namespace {

constexpr std::size_t kPiece = static_cast<std::size_t>(kTransferPiece);
constexpr std::size_t kHugePage = std::size_t{2} << 20;

constexpr std::uint32_t kTookKind = 0x4b4f4f54;   // "TOOK": the caller has the bytes up to 'upto'
constexpr std::uint32_t kShareKind = 0x45524853;  // "SHRE": the caller cannot read; share a block
constexpr std::uint32_t kDoneKind = 0x454e4f44;   // "DONE"

struct Offer {
  std::uint32_t kind = kOfferKind;
  std::int32_t pid = 0;
  std::uint64_t address = 0;
  std::uint64_t size = 0;
};
struct Took {
  std::uint32_t kind = kTookKind;
  std::uint64_t upto = 0;
};
struct Control {
  std::uint32_t kind = 0;
};

// Gives the whole pages within [from, to) of data back to the system.
void GiveBack(char* data, std::size_t from, std::size_t to) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // The start rounds up and the end down, because a partly covered page may hold bytes still
  // needed. With 4096-byte pages and data on a page boundary, 5000 to 13000 gives back 8192 to
  // 12288.
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(data) + from + page - 1) / page * page;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + to) / page * page;
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

}  // namespace

bool OfferBytes(const Channel& channel, void* data, std::size_t size) {
  Offer offer;
  offer.pid = ::getpid();
  offer.address = reinterpret_cast<std::uintptr_t>(data);
  offer.size = size;
  if (!channel.Send(offer)) return false;
  std::vector<std::uint8_t> message;
  std::size_t given = 0;
  for (;;) {
    if (channel.Receive(message, nullptr, -1) != Channel::Got::kMessage) return false;
    const std::uint32_t kind = KindOf(message);
    Took took;
    if (kind == kTookKind && ReadMessage(message, took)) {
      // The count comes from the other process, so it is capped at the buffer's size before it
      // decides which pages go. A repeated or lower count gives nothing back.
      const std::size_t upto = static_cast<std::size_t>(std::min<std::uint64_t>(took.upto, size));
      if (upto > given) GiveBack(static_cast<char*>(data), given, upto), given = upto;
    } else if (kind == kShareKind) {
      void* block = AllocateSharedBlock(size);
      SharedBlock place;
      if (!block || !FindSharedBlock(block, place)) return false;
      // Offsets in the block match the buffer's. Pages dropped earlier may hold zeros by now, but
      // the caller copies only from the point it had reached.
      std::memcpy(block, data, size);
      GiveBack(static_cast<char*>(data), 0, size);
      const int fd = place.fd;
      if (!channel.Send(Control{kShareKind}, std::span<const int>(&fd, 1))) return false;
    } else if (kind == kDoneKind) {
      return true;
    } else {
      return false;
    }
  }
}

bool TakeOffer(const Channel& channel, const std::vector<std::uint8_t>& message, void* into, std::size_t size) {
  Offer offer;
  if (!ReadMessage(message, offer) || offer.size != size || offer.pid <= 0) return false;
  char* const to = static_cast<char*>(into);
  std::size_t have = 0;
  while (have < size) {
    const std::size_t piece = std::min(kPiece, size - have);
    iovec local{to + have, piece};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(offer.address + have)), piece};
    const ssize_t got = ::process_vm_readv(offer.pid, &local, 1, &remote, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
    // Sent only after the bytes are copied, since the worker may discard their pages on receiving
    // it. A short read is fine: the next piece starts at the new count.
    if (!channel.Send(Took{kTookKind, have})) return false;
  }
  if (have < size) {
    // Not allowed to read another process here: the worker shares a block of the rest.
    if (!channel.Send(Control{kShareKind})) return false;
    std::vector<std::uint8_t> reply;
    std::vector<UniqueFd> fds;
    if (channel.Receive(reply, &fds, -1) != Channel::Got::kMessage || KindOf(reply) != kShareKind || fds.empty())
      return false;
    void* block = AdoptSharedBlock(std::move(fds.front()), size);
    if (!block) return false;
    std::memcpy(to + have, static_cast<const char*>(block) + have, size - have);
    ReleaseSharedBlock(block);
  }
  return channel.Send(Control{kDoneKind});
}

void* AllocatePicture(std::size_t size) {
  // A request for zero bytes still gets a real address, so null means failure alone. Memory from
  // either branch is released with free.
  if (size < kHugePage) return std::malloc(size ? size : 1);
  void* memory = nullptr;
  // Rounded up to whole 2 MiB pages: 5 MiB becomes 6.
  if (::posix_memalign(&memory, kHugePage, (size + kHugePage - 1) / kHugePage * kHugePage) != 0) return nullptr;
  ::madvise(memory, size, MADV_HUGEPAGE);
  return memory;
}

}  // namespace platform::confined
