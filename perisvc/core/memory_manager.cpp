/*
 * Hands out equally sized text buffers and takes them back for reuse. A buffer sits in free_ or
 * used_, and GetBuffer and ReleaseBuffer move it between the two under lock_. New memory is
 * allocated only when free_ is empty and the limit is not reached.
 */
#include "perisvc/core/memory_manager.h"

#include <algorithm>
#include <cstdio>
#include <new>

CMemoryManager& CMemoryManager::GetInstance() {
  // Buffers live until the process ends, so the instance is never destroyed.
  static CMemoryManager* instance = new CMemoryManager();
  return *instance;
}

CMemoryManager::CMemoryManager(size_t bufferSize) : bufferSize_(bufferSize) {
  std::lock_guard<std::mutex> lock(lock_);
  // Stops at the first failed allocation and keeps what it has; GetBuffer can still try for more
  // later.
  for (int i = 0; i < kInitialBuffers; ++i) {
    char* buffer = NewBuffer();
    if (!buffer) {
      std::printf("new buffer failed, already new %d buffer!\n", i);
      break;
    }
    std::printf("%d buffer: %p\n", i, static_cast<void*>(buffer));
    free_.push_back(buffer);
    ++count_;
  }
  std::printf("Create %d buffer, buffer size %d\n", count_, static_cast<int>(bufferSize_));
}

// Deletes lent buffers as well, so nobody may still be using one when a pool is destroyed.
CMemoryManager::~CMemoryManager() {
  for (char* b : free_) delete[] b;
  for (char* b : used_) delete[] b;
}

char* CMemoryManager::NewBuffer() { return new (std::nothrow) char[bufferSize_]; }

// Does not wait for a release when the pool is exhausted, so callers must handle nullptr.
char* CMemoryManager::GetBuffer() {
  std::lock_guard<std::mutex> lock(lock_);
  char* buffer = nullptr;
  if (!free_.empty()) {
    buffer = free_.front();
    free_.pop_front();
  } else if (count_ >= kMaxBuffers) {
    std::printf("cannot get more buffer! buffer count:%d, max:%d\n", count_, kMaxBuffers);
    return nullptr;
  } else {
    buffer = NewBuffer();
    if (!buffer) {
      std::printf("[%s]cannot get new buffer!\n", "CMemoryManager::GetBuffer");
      return nullptr;
    }
    // count_ is the number of buffers created, free and lent together, so a release does not lower
    // it.
    ++count_;
  }
  used_.push_back(buffer);
  std::printf("GetBuffer %p\n", static_cast<void*>(buffer));
  return buffer;
}

int CMemoryManager::ReleaseBuffer(char* buffer) {
  std::lock_guard<std::mutex> lock(lock_);
  // Looking the pointer up in used_ makes a second release, or a foreign pointer, return -1
  // instead of entering free_ and being lent twice.
  auto it = std::find(used_.begin(), used_.end(), buffer);
  if (it == used_.end()) {
    std::printf("ReleaseBuffer: buffer %p not found\n", static_cast<void*>(buffer));
    return -1;
  }
  used_.erase(it);
  free_.push_back(buffer);
  std::printf("ReleaseBuffer: %p\n", static_cast<void*>(buffer));
  return 0;
}

int CMemoryManager::count() const {
  std::lock_guard<std::mutex> lock(lock_);
  return count_;
}
