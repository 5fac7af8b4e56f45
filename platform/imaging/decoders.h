#pragma once
// The kit's readers, one a format, behind DecodeToMat and DecodeLikeOpenCvColour. Each takes from
// the budget, before its library allocates for the picture, what the library will hold (as the
// library read the header), the picture, and what the caller takes of it afterwards
// (PictureBudget::AfterDecode); it leaves out.hold holding out.pixels' bytes alone. False (with
// *error) when the picture is refused or does not decode.
#include <cstdint>
#include <span>
#include <string>

#include "platform/imaging/picture_mat.h"

namespace imaging::detail {

using Bytes = std::span<const std::uint8_t>;

bool Fail(std::string* error, const std::string& text);

// DecodeToMat and DecodeLikeOpenCvColour (picture_mat.h) done in this process, with no limits but
// the budget: what the kit's decoding worker runs.
bool DecodeToMatHere(Bytes bytes, Channels channels, PictureBudget& budget, MatPicture& out, std::string* error);
bool DecodeLikeOpenCvColourHere(Bytes bytes, PictureBudget& budget, MatPicture& out, std::string* error);
// The format's short name that starts a refusal's text ("png", "ras", ...).
const char* FormatTag(Format format);

// How OpenCV's imdecode would be asked to read the picture: in colour
// (IMREAD_COLOR | IMREAD_IGNORE_ORIENTATION) or as stored (IMREAD_UNCHANGED).
enum class CvRead { kColour, kUnchanged };

// Pixels exactly as imdecode gives them for that read.
bool DecodeJpeg(Bytes bytes, CvRead read, PictureBudget& budget, MatPicture& out, std::string* error);
bool DecodePng(Bytes bytes, CvRead read, PictureBudget& budget, MatPicture& out, std::string* error);
bool DecodeTiff(Bytes bytes, CvRead read, PictureBudget& budget, MatPicture& out, std::string* error);
// JP2 files and code streams as OpenCV reads them.
bool DecodeJpeg2000(Bytes bytes, CvRead read, PictureBudget& budget, MatPicture& out, std::string* error);
// BMP, PNM and Sun raster, which OpenCV reads with code of its own.
bool DecodeOpenCvOwn(Bytes bytes, CvRead read, PictureBudget& budget, MatPicture& out, std::string* error);

// A BMP, PNM or Sun raster header as OpenCV's own reader reads it: the picture imdecode makes for
// IMREAD_UNCHANGED (channels, bytes a sample) and the row buffers the reader keeps; false where
// OpenCV's reader refuses the header.
struct OpenCvOwnHeader {
  std::int64_t width = 0;
  std::int64_t height = 0;
  int channels = 0;
  int sampleBytes = 0;
  std::uint64_t rowBuffers = 0;
};
bool ReadOpenCvOwnHeader(Bytes bytes, OpenCvOwnHeader& header);

// The OpenCV matrix type of samples of that many bytes (1, 2, 4 or 8) in that many channels.
inline int CvTypeOf(std::uint64_t sampleBytes, std::uint64_t channels) {
  const int depth = sampleBytes == 1 ? CV_8U : sampleBytes == 2 ? CV_16U : sampleBytes == 4 ? CV_32F : CV_64F;
  return CV_MAKETYPE(depth, static_cast<int>(channels));
}

// The kit's own readers.
// The first picture of a GIF on its logical screen, as blue, green, red.
bool DecodeGif(Bytes bytes, PictureBudget& budget, MatPicture& out, std::string* error);
// One grey channel, scaled to 8 bits.
bool DecodePgx(Bytes bytes, PictureBudget& budget, MatPicture& out, std::string* error);
// A code stream of one (grey), three (blue, green, red) or four components, scaled to 8 bits.
bool DecodeJ2k(Bytes bytes, PictureBudget& budget, MatPicture& out, std::string* error);

}  // namespace imaging::detail
