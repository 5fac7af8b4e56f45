#pragma once
// The pixels a decoding worker hands back, as OpenCV matrices: memory from
// platform::confined::AllocatePicture under a matrix that frees it when the last matrix over it
// goes, or that a caller takes over to keep.
#include <cstddef>
#include <opencv2/core.hpp>

namespace imaging::detail {

// A matrix of rows x cols of type, packed rows, over memory from AllocatePicture (which it owns
// from now on).
cv::Mat MatOverPicture(void* memory, int rows, int cols, int type);

// The memory under a matrix from MatOverPicture that nothing else refers to, kept after the matrix
// goes (m is emptied): released by std::free. Null, m untouched, for any other matrix.
void* TakeMemory(cv::Mat& m);

}  // namespace imaging::detail
