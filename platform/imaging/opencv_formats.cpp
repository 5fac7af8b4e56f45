// The formats OpenCV reads with code of its own (BMP, PNM, Sun raster).
#include <opencv2/imgcodecs.hpp>

#include "platform/imaging/decoders.h"
#include "platform/imaging/picture_bounds.h"

namespace imaging::detail {

namespace {

const char* Tag(HeaderFormat format) {
  switch (format) {
    case HeaderFormat::kBmp: return "bmp";
    case HeaderFormat::kJpeg: return "jpeg";
    case HeaderFormat::kPng: return "png";
    case HeaderFormat::kGif: return "gif";
    case HeaderFormat::kTiff: return "tiff";
    case HeaderFormat::kJ2k: return "j2k";
    case HeaderFormat::kPgx: return "pgx";
    case HeaderFormat::kJp2: return "jp2";
    case HeaderFormat::kPnm: return "pnm";
    case HeaderFormat::kSunRaster: return "ras";
    default: return "picture";
  }
}

}  // namespace

bool DecodeWithOpenCv(Bytes bytes, CvRead read, PictureBudget& budget, MatPicture& out, std::string* error) {
  PictureHeader header;
  const HeaderCheck check = CheckPictureBytes(bytes, {budget.maxPixels(), budget.left(), 0}, &header);
  const char* tag = Tag(SniffHeaderFormat(bytes));
  if (check != HeaderCheck::kFits) return Fail(error, std::string(tag) + ": " + HeaderCheckText(check));
  BudgetHold hold(budget, header.decoderBytes);
  if (!hold) return Fail(error, std::string(tag) + ": picture too large");
  const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8U, const_cast<std::uint8_t*>(bytes.data()));
  const int flags = read == CvRead::kColour ? cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION : cv::IMREAD_UNCHANGED;
  cv::Mat pixels = cv::imdecode(raw, flags);
  if (pixels.empty()) return Fail(error, "not a picture");
  hold.Shrink(pixels.total() * pixels.elemSize());
  out.pixels = pixels;
  out.hold = std::move(hold);
  return true;
}

bool DecodeOpenCvOwn(Bytes bytes, CvRead read, PictureBudget& budget, MatPicture& out, std::string* error) {
  return DecodeWithOpenCv(bytes, read, budget, out, error);
}

}  // namespace imaging::detail
