#include "platform/confined/shared_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace platform::confined {

namespace {

std::mutex g_lock;
std::map<const void*, SharedBlock>& Blocks() {
  static std::map<const void*, SharedBlock> blocks;
  return blocks;
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Every page mapped at once, for writing: a block is written or read whole, and one call costs far
// less than a fault for each page (kernels before 5.14 map the pages as they are touched).
void* Map(int fd, std::size_t size) {
  void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) return nullptr;
  ::madvise(address, size, MADV_POPULATE_WRITE);
  return address;
}

}  // namespace

void* AllocateSharedBlock(std::size_t size) {
  if (size == 0) size = 1;
  UniqueFd fd(::memfd_create("picture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return nullptr;
  void* address = Map(fd.get(), size);
  if (!address) return nullptr;
  std::lock_guard<std::mutex> hold(g_lock);
  Blocks()[address] = SharedBlock{address, size, fd.Release()};
  return address;
}

void* AdoptSharedBlock(UniqueFd fd, std::size_t size) {
  if (!fd || size == 0) return nullptr;
  // Only a block (a memory file) of at least that size: never a file of the disk, never past the
  // block's end.
  if (::fcntl(fd.get(), F_GET_SEALS) < 0) return nullptr;
  off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0 || static_cast<std::size_t>(end) < size) return nullptr;  // never map past the block's end
  void* address = Map(fd.get(), size);
  if (!address) return nullptr;
  std::lock_guard<std::mutex> hold(g_lock);
  Blocks()[address] = SharedBlock{address, size, -1};
  return address;
}

bool FindSharedBlock(const void* address, SharedBlock& block) {
  std::lock_guard<std::mutex> hold(g_lock);
  const auto it = Blocks().find(address);
  if (it == Blocks().end()) return false;
  block = it->second;
  return true;
}

bool ReleaseSharedBlock(void* address) {
  SharedBlock block;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto it = Blocks().find(address);
    if (it == Blocks().end()) return false;
    block = it->second;
    Blocks().erase(it);
  }
  ::munmap(block.address, block.size);
  if (block.fd >= 0) ::close(block.fd);
  return true;
}

UniqueFd SealedCopy(const void* data, std::size_t size) {
  UniqueFd fd(::memfd_create("picture-input", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return {};
  const auto* bytes = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = ::write(fd.get(), bytes + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return {};
    done += static_cast<std::size_t>(wrote);
  }
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return {};
  return fd;
}

}  // namespace platform::confined
