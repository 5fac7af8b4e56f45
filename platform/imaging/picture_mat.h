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

// Decode (image_kit.h) into a matrix, within the budget: what the decoders hold while they work
// and the picture kept in out.
bool DecodeToMat(std::span<const std::uint8_t> bytes, Channels channels, PictureBudget& budget, MatPicture& out,
                 std::string* error = nullptr);

// A picture as OpenCV's imdecode reads it in colour (IMREAD_COLOR | IMREAD_IGNORE_ORIENTATION):
// blue, green, red at 8 bits, for BMP, JPEG, PNG, TIFF, JPEG 2000 (code streams and JP2 files), PNM
// and Sun raster; other bytes are refused.
bool DecodeLikeOpenCvColour(std::span<const std::uint8_t> bytes, PictureBudget& budget, MatPicture& out,
                            std::string* error = nullptr);

}  // namespace imaging
