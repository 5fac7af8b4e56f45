#pragma once
// The size a picture's header declares, read before any decoder sees the bytes, against the
// bound of the reader that is to decode them. Decoders size their buffers from the header alone
// (OpenCV's whole picture at the stored depth, libjpeg's coefficients, libtiff's strip tables,
// OpenJPEG's four bytes a sample and its coding parameters for every tile declared), so a header
// of a few hundred bytes could otherwise cost gigabytes and seconds. Every reader of pictures it
// was given (the image kit, pixcodec, facematch) asks here first and hands a refused picture to
// no other reader.
//
//   imaging::PictureHeader header;
//   const auto check = imaging::CheckPictureBytes(bytes, imaging::kKitBound, &header);
//   if (check != imaging::HeaderCheck::kFits) refuse(imaging::HeaderCheckText(check));
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/imaging/jpeg2000_measure.h"  // the tile caps

namespace imaging {

// The formats whose headers are read here; any other bytes are no picture for these readers.
enum class HeaderFormat {
  kUnknown,
  kBmp,
  kJpeg,
  kPng,
  kGif,
  kTiff,       // classic TIFF, either byte order
  kJ2k,        // a bare JPEG 2000 code stream
  kJp2,        // a JPEG 2000 file: boxes around a code stream
  kPgx,
  kPnm,        // P1 to P6
  kSunRaster,
  kWsq,
};

struct PictureHeader {
  HeaderFormat format = HeaderFormat::kUnknown;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t components = 0;     // samples a pixel as stored (a palette counts its colours)
  std::uint32_t bitsPerSample = 0;  // the deepest component
  // What the format's decoders hold at once for the picture: the whole picture at the stored
  // depth (at least three channels, as a colour read gives), and the format's own buffers
  // (coefficients, strips, tiles, OpenJPEG's samples).
  std::uint64_t decoderBytes = 0;
};

// What a reader decodes at most. Its own copy of the pixels (outputChannels bytes a pixel; 0:
// as many as the picture stores, at most four) counts with the decoder's buffers, so one
// picture's decode and conversion stay within maxBytes.
struct PictureBound {
  std::uint64_t maxPixels;
  std::uint64_t maxBytes;
  std::uint32_t outputChannels;
};

// The image kit and pixcodec: 2^28 pixels, and 1 GiB for one picture's decode and conversion.
inline constexpr PictureBound kKitBound{std::uint64_t{1} << 28, std::uint64_t{1} << 30, 0};
// No bound on the size, only on what reading the header costs (tiles, impossible values): for
// readers that report a picture's size without decoding it.
inline constexpr PictureBound kHeaderOnly{UINT64_MAX, UINT64_MAX, 0};


enum class HeaderCheck {
  kFits,
  kTooLarge,       // more pixels or bytes than the reader's bound
  kTooManyTiles,   // JPEG 2000: tiles, or tiles times components
  kUnreadable,     // a header cut short, or of impossible values
  kUnknownFormat,  // none of the formats above
};

const char* HeaderCheckText(HeaderCheck check);

// Reads count bytes at offset of the file or memory; false when they are not all there.
using ByteReader = std::function<bool(std::uint64_t offset, void* out, std::size_t count)>;

// The format by the leading bytes (at least 16 of them where there are so many).
HeaderFormat SniffHeaderFormat(std::span<const std::uint8_t> head);

// Reads the header of the picture that starts the bytes and checks it against the bound;
// *header, when given, gets what was read.
HeaderCheck CheckPictureHeader(const ByteReader& read, const PictureBound& bound, PictureHeader* header = nullptr);
HeaderCheck CheckPictureBytes(std::span<const std::uint8_t> bytes, const PictureBound& bound,
                              PictureHeader* header = nullptr);

}  // namespace imaging
