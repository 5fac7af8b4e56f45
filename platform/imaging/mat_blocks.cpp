#include "platform/imaging/mat_blocks.h"

#include "platform/confined/shared_block.h"

namespace imaging::detail {

namespace {

namespace confined = platform::confined;

// Smaller matrices are ordinary heap memory: a block costs a descriptor and a mapping.
constexpr std::size_t kBlockFrom = std::size_t{1} << 16;

// As OpenCV's own allocator, but large matrices live in shared blocks, and blocks mapped from
// elsewhere are unmapped when their last matrix goes.
class BlockAllocator : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, std::size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    std::size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step) {
        if (data0 && step[i] != cv::Mat::AUTO_STEP) {
          CV_Assert(total <= step[i]);
          total = step[i];
        } else {
          step[i] = total;
        }
      }
      total *= static_cast<std::size_t>(sizes[i]);
    }
    if (data0 || total < kBlockFrom) return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data0, step, flags, usage);
    void* block = confined::AllocateSharedBlock(total);
    if (!block) CV_Error_(cv::Error::StsNoMem, ("Failed to allocate %zu bytes", total));
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = static_cast<uchar*>(block);
    u->size = total;
    return u;
  }
  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }
  void deallocate(cv::UMatData* u) const override {
    if (!u) return;
    if (u->userdata != &kTaken) confined::ReleaseSharedBlock(u->origdata);
    delete u;
  }
  // Marks a block whose pixels someone took (TakeBlock): it outlives its matrix.
  static inline const int kTaken = 0;
};

BlockAllocator& Blocks() {
  static BlockAllocator allocator;
  return allocator;
}

}  // namespace

cv::MatAllocator* SharedMatAllocator() { return &Blocks(); }

bool PlaceInBlock(cv::Mat& m, BlockPlace& place) {
  confined::SharedBlock block;
  if (!(m.u && m.u->currAllocator == &Blocks() && confined::FindSharedBlock(m.u->origdata, block) && block.fd >= 0)) {
    void* copy = confined::AllocateSharedBlock(m.total() * m.elemSize());
    if (!copy || !confined::FindSharedBlock(copy, block)) return false;
    cv::Mat packed(m.rows, m.cols, m.type(), copy);
    m.copyTo(packed);
    // The copy becomes the matrix (its block goes with the last matrix over it).
    auto* u = new cv::UMatData(&Blocks());
    u->data = u->origdata = static_cast<uchar*>(copy);
    u->size = block.size;
    u->currAllocator = &Blocks();
    packed.allocator = &Blocks();
    packed.u = u;
    u->refcount = 1;
    m = packed;
  }
  place.fd = block.fd;
  place.blockBytes = block.size;
  place.offset = static_cast<std::size_t>(m.data - m.u->origdata);
  return true;
}

void* TakeBlock(cv::Mat& m) {
  if (!m.u || m.u->currAllocator != &Blocks() || m.u->refcount != 1 || m.data != m.u->origdata || !m.isContinuous())
    return nullptr;
  void* pixels = m.u->origdata;
  m.u->userdata = const_cast<int*>(&BlockAllocator::kTaken);
  m.release();
  return pixels;
}

cv::Mat MatOverBlock(confined::UniqueFd fd, std::size_t blockBytes, std::size_t offset, int rows, int cols, int type,
                     std::size_t step) {
  if (rows <= 0 || cols <= 0 || step < static_cast<std::size_t>(cols) * CV_ELEM_SIZE(type)) return {};
  const std::size_t need = offset + step * static_cast<std::size_t>(rows - 1) + static_cast<std::size_t>(cols) * CV_ELEM_SIZE(type);
  if (need > blockBytes || offset > blockBytes) return {};
  void* block = confined::AdoptSharedBlock(std::move(fd), blockBytes);
  if (!block) return {};
  cv::Mat m(rows, cols, type, static_cast<uchar*>(block) + offset, step);
  auto* u = new cv::UMatData(&Blocks());
  u->data = u->origdata = static_cast<uchar*>(block);
  u->size = blockBytes;
  u->currAllocator = &Blocks();
  m.allocator = &Blocks();
  m.u = u;
  u->refcount = 1;
  return m;
}

}  // namespace imaging::detail
