#pragma once
// The image kit's decoding into OpenCV matrices, for the libraries that work on cv::Mat
// (capturekit, pixcodec): the picture is decoded once, not copied again, and its bytes stay held in
// the caller's budget for as long as the caller keeps it.
#include <cstdint>
#include <opencv2/core.hpp>
#include <span>
#include <string>

#include "platform/imaging/image_kit.h"
#include "platform/imaging/picture_budget.h"

namespace imaging {

struct MatPicture {
  cv::Mat pixels;   // 8-bit samples; 1 (grey), 3 (blue, green, red) or 4 (and alpha) channels
  BudgetHold hold;  // pixels' bytes in the budget
  Density density;
  bool bilevel = false;  // as Image::bilevel
  Format format = Format::kUnknown;
};

// Decode (image_kit.h) into a matrix, within the budget: the input while it is decoded, what the
// decoders hold while they work and the picture kept in out. The decoders run in a worker process
// of their own (kitdecode, found beside the library or program holding the kit) whose memory can
// grow by no more than what is left of the budget and whose processor time is cut off at twice
// what an ordinary picture of the same size and format takes; a picture that passes either is
// refused and the caller goes on. The picture is copied out of the worker by the system, a piece at
// a time (platform/confined/transfer.h).
bool DecodeToMat(std::span<const std::uint8_t> bytes, Channels channels, PictureBudget& budget, MatPicture& out,
                 std::string* error = nullptr);
// The same for a file, which must be a regular one (a FIFO, device or folder is refused at once):
// its bytes are not read here, and count in the budget while the worker reads them.
bool DecodeFileToMat(const std::string& path, Channels channels, PictureBudget& budget, MatPicture& out,
                     std::string* error = nullptr);

// A picture as OpenCV's imdecode reads it in colour (IMREAD_COLOR | IMREAD_IGNORE_ORIENTATION):
// blue, green, red at 8 bits, for BMP, JPEG, PNG, TIFF, JPEG 2000 (code streams and JP2 files), PNM
// and Sun raster; other bytes are refused. Decoded as DecodeToMat decodes.
bool DecodeLikeOpenCvColour(std::span<const std::uint8_t> bytes, PictureBudget& budget, MatPicture& out,
                            std::string* error = nullptr);
bool DecodeFileLikeOpenCvColour(const std::string& path, PictureBudget& budget, MatPicture& out,
                                std::string* error = nullptr);

// The picture's pixels (packed rows, as picture.pixels holds them) for the caller to keep after the
// picture goes, without a copy: released by std::free. Null when they cannot be taken so (the
// caller copies them then); picture is emptied when they are.
void* TakePixels(MatPicture& picture);

}  // namespace imaging
