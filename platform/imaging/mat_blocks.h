#pragma once
// OpenCV matrices over shared blocks (platform/confined/shared_block.h): in a decoding worker every
// large matrix is made in a block of its own, so the picture a decoder leaves is already in memory
// the caller can map; in the caller a block handed over becomes a matrix that unmaps it when the
// last matrix over it goes.
#include <cstddef>
#include <opencv2/core.hpp>

#include "platform/confined/unique_fd.h"

namespace imaging::detail {

// The allocator a worker makes its matrices with (cv::Mat::setDefaultAllocator).
cv::MatAllocator* SharedMatAllocator();

// Where a matrix's pixels lie in a block of this process: the block's descriptor, its size and the
// offset of the first pixel. A matrix not made in a block is first copied into a new one (m then
// refers to the copy); false when no block can be made.
struct BlockPlace {
  int fd = -1;
  std::size_t blockBytes = 0;
  std::size_t offset = 0;
};
bool PlaceInBlock(cv::Mat& m, BlockPlace& place);

// A matrix over a block made elsewhere (rows x cols of type, rows step bytes apart from offset);
// empty when the block cannot be mapped or is too small for it.
cv::Mat MatOverBlock(platform::confined::UniqueFd fd, std::size_t blockBytes, std::size_t offset, int rows, int cols,
                     int type, std::size_t step);

// The pixels of a matrix that lies at the start of a block of its own and that nothing else refers
// to, kept mapped after the matrix goes (m is emptied): released by
// platform::confined::ReleaseSharedBlock. Null, m untouched, for any other matrix.
void* TakeBlock(cv::Mat& m);

}  // namespace imaging::detail
