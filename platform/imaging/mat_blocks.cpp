/*
 * Puts a cv::Mat over a pixel block it is given, without copying, and can hand that block back
 * later. MatOverPicture ties the block to a UMatData whose allocator is the one shared
 * PictureAllocator, so OpenCV calls deallocate there when the last reference goes. TakeMemory
 * marks the UMatData before releasing the matrix, so the same path then deletes the bookkeeping
 * and leaves the block.
 */
#include "platform/imaging/mat_blocks.h"

#include <cstdlib>

namespace imaging::detail {

namespace {

// Frees what MatOverPicture was given; makes nothing itself (OpenCV's own allocator does).
class PictureAllocator : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, std::size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data0, step, flags, usage);
  }
  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }
  void deallocate(cv::UMatData* u) const override {
    if (!u) return;
    if (u->userdata != &kTaken) std::free(u->origdata);
    delete u;
  }
  // Marks memory someone took over (TakeMemory): it outlives its matrix.
  static inline const int kTaken = 0;
};

PictureAllocator& Pictures() {
  static PictureAllocator allocator;
  return allocator;
}

}  // namespace

cv::Mat MatOverPicture(void* memory, int rows, int cols, int type) {
  cv::Mat m(rows, cols, type, memory);
  auto* u = new cv::UMatData(&Pictures());
  u->data = u->origdata = static_cast<uchar*>(memory);
  u->size = m.total() * m.elemSize();
  m.allocator = &Pictures();
  m.u = u;
  // A new UMatData counts no references, and setting m.u directly adds none, so m is counted here.
  u->refcount = 1;
  return m;
}

void* TakeMemory(cv::Mat& m) {
  // A matrix that starts further into the block is refused too: std::free needs the block's own
  // start.
  if (!m.u || m.u->currAllocator != &Pictures() || m.u->refcount != 1 || m.data != m.u->origdata) return nullptr;
  void* memory = m.u->origdata;
  m.u->userdata = const_cast<int*>(&PictureAllocator::kTaken);
  m.release();
  return memory;
}

}  // namespace imaging::detail
