// TIFF: libtiff reads the directory, OpenCV the pixels. Both read the same first directory with the
// same library, so what OpenCV's decoder will hold and work through is counted here from libtiff's
// own values: the picture imdecode makes, the strip or tile buffer OpenCV's decoder sizes from them,
// libtiff's buffers while it decodes a strip or tile, and the number of strips or tiles.
#include <algorithm>
#include <limits>
#include <opencv2/imgcodecs.hpp>

#include "platform/imaging/decoders.h"
#include "platform/imaging/opencv_codecs.h"
#include "platform/imaging/tiff_memory.h"

namespace imaging::detail {

namespace {

// imdecode's own limits on a picture's sides and pixels.
constexpr std::uint64_t kCvMaxSide = std::uint64_t{1} << 20;
constexpr std::uint64_t kCvMaxPixels = std::uint64_t{1} << 30;

std::uint64_t Mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

std::uint64_t SampleBytes(std::uint32_t bits) { return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : 8; }

// The picture imdecode makes, as OpenCV's TIFF decoder types it: channels and bytes a sample.
struct CvPicture {
  std::uint64_t channels;
  std::uint64_t sampleBytes;
};

CvPicture PictureType(const TiffLayout& t, CvRead read) {
  if (read == CvRead::kColour) return {3, 1};
  const bool grey = t.photometric == PHOTOMETRIC_MINISWHITE || t.photometric == PHOTOMETRIC_MINISBLACK;
  const std::uint32_t bits = t.bitsGiven ? t.bits : 1;
  const std::uint32_t samples = t.samplesGiven ? t.samples : grey ? 1 : 3;
  if (samples == 3 && t.photometric == PHOTOMETRIC_LOGLUV) return {3, 4};  // floats
  if (t.photometric == PHOTOMETRIC_PALETTE && bits <= 8) return {3, 1};
  const bool deep = bits > 8 && t.photometric <= 2 && (samples == 1 || samples == 3 || samples == 4);
  return {grey ? 1u : samples, deep ? SampleBytes(bits) : 1};
}

// OpenCV's buffer for one strip or tile: its sides as OpenCV takes them (rows per strip as given,
// unless absent or "all"), four bytes a pixel when it makes 8-bit pixels (through libtiff's RGBA
// reading), else the stored samples at their depth.
std::uint64_t CvChunkBytes(const TiffLayout& t, const CvPicture& picture) {
  std::uint64_t width = t.width, rows = 0;
  if (t.tiled) width = t.tileWidth ? t.tileWidth : t.width, rows = t.tileHeight;
  else rows = t.rowsPerStrip == std::numeric_limits<std::uint32_t>::max() ? 0 : t.rowsPerStrip;
  if (rows == 0) rows = t.height;
  const std::uint64_t perPixel = picture.sampleBytes == 1 ? 4 : Mul(std::max<std::uint32_t>(t.samples, 1), SampleBytes(t.bits));
  return Mul(Mul(width, rows), perPixel);
}

}  // namespace

bool DecodeTiff(Bytes bytes, CvRead read, PictureBudget& budget, MatPicture& out, std::string* error) {
  std::uint64_t need = 0;
  {
    TiffMemory memory(bytes, budget.left());
    TIFF* tif = memory.tiff();
    TiffLayout layout;
    if (!tif || !ReadTiffLayout(tif, layout))
      return Fail(error, "tiff: " + (memory.error().empty() ? std::string("bad header") : memory.error()));
    if (!budget.PixelsFit(layout.width, layout.height) || layout.width > kCvMaxSide || layout.height > kCvMaxSide ||
        std::uint64_t{layout.width} * layout.height > kCvMaxPixels)
      return Fail(error, "tiff: picture too large");
    if (layout.chunks > kMaxTiffChunks) return Fail(error, "tiff: too many strips or tiles");
    if (TiffJpegBlockVisits(tif, layout, bytes.size()) > kMaxTiffJpegBlockVisits)
      return Fail(error, "tiff: too many scans");
    const CvPicture type = PictureType(layout, read);
    need = Mul(Mul(layout.width, layout.height), type.channels * type.sampleBytes);
    budget.SayCoding(layout.compression);
    budget.WillDecode(static_cast<int>(layout.height), static_cast<int>(layout.width),
                      layout.samplesGiven ? std::max<int>(layout.samples, 1) : 1,
                      static_cast<int>(SampleBytes(layout.bitsGiven ? layout.bits : 1)));
    const std::uint64_t after = budget.AfterDecode(static_cast<int>(layout.height), static_cast<int>(layout.width),
                                                   CvTypeOf(type.sampleBytes, type.channels));
    for (std::uint64_t part : {CvChunkBytes(layout, type), TiffLibraryBytes(layout, bytes.size()), after})
      need = need + part < need ? UINT64_MAX : need + part;
  }
  BudgetHold hold(budget, need);
  if (!hold) return Fail(error, "tiff: picture too large");
  const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8U, const_cast<std::uint8_t*>(bytes.data()));
  const int flags = read == CvRead::kColour ? cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION : cv::IMREAD_UNCHANGED;
  cv::Mat pixels = CvImdecode(raw, flags);
  if (pixels.empty()) return Fail(error, "tiff: not a picture OpenCV reads");
  hold.Shrink(pixels.total() * pixels.elemSize());
  out.pixels = pixels;
  out.hold = std::move(hold);
  return true;
}

}  // namespace imaging::detail
