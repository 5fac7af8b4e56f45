#pragma once
// Memory that two processes can both map: a worker makes a picture in a block and hands the
// block's descriptor to its caller, who maps the same pages, so the pixels cross without a copy.
// Blocks are tracked by their address, so code that frees what it allocated can release a block
// without knowing where it came from.
#include <cstddef>
#include <cstdint>

#include "platform/confined/unique_fd.h"

namespace platform::confined {

struct SharedBlock {
  void* address = nullptr;
  std::size_t size = 0;  // bytes mapped
  int fd = -1;           // the block's descriptor while its maker keeps it open, else -1
};

// A new zero-filled block of at least size bytes, mapped for reading and writing, its descriptor
// kept open for handing on; nullptr when the system refuses (no memory, a limit).
void* AllocateSharedBlock(std::size_t size);
// Maps a block made elsewhere (the descriptor is closed); nullptr when it cannot be mapped.
void* AdoptSharedBlock(UniqueFd fd, std::size_t size);
// The block that starts at address, if it is one of this process's blocks.
bool FindSharedBlock(const void* address, SharedBlock& block);
// Unmaps a block of this process's and forgets it; false (nothing done) for any other address.
bool ReleaseSharedBlock(void* address);

// A sealed block holding a copy of bytes, for handing input to a worker that only reads it;
// empty when it cannot be made.
UniqueFd SealedCopy(const void* data, std::size_t size);

}  // namespace platform::confined
