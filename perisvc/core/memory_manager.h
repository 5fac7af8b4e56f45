#pragma once
// The pool of text buffers through which requests, answers and frames pass.
// It never blocks and never frees: at most kMaxBuffers exist for the process's life.
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

class CMemoryManager {
 public:
  static constexpr size_t kBufferSize = 4 * 1024 * 1024;
  static constexpr int kInitialBuffers = 5;
  static constexpr int kMaxBuffers = 20;

  static CMemoryManager& GetInstance();

  // A free buffer (contents undefined), or nullptr when the pool is exhausted.
  char* GetBuffer();
  // 0 when the buffer was handed out by this pool and is free again, -1 otherwise.
  int ReleaseBuffer(char* buffer);

  int count() const;
  size_t bufferSize() const { return bufferSize_; }

  // Separate pools exist only in tests; the service uses GetInstance().
  explicit CMemoryManager(size_t bufferSize = kBufferSize);
  ~CMemoryManager();
  CMemoryManager(const CMemoryManager&) = delete;
  CMemoryManager& operator=(const CMemoryManager&) = delete;

 private:
  char* NewBuffer();

  mutable std::mutex lock_;
  size_t bufferSize_;
  int count_ = 0;
  std::deque<char*> free_;
  std::vector<char*> used_;
};
