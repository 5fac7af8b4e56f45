#pragma once
// The bounds a JPEG 2000 header must keep before OpenJPEG reads it, for every reader over the
// library. While it reads the header, OpenJPEG sets up coding parameters for every tile and
// component (about a kilobyte each); when it decodes, it sizes its buffers from the header alone
// (four bytes a sample) and works through every tile declared, present in the stream or not. A
// header of a few hundred bytes could otherwise cost gigabytes and seconds, so the declared size
// is read here from the code stream's SIZ marker segment, before the library sees any of it.
//
//   auto read = [&](std::uint64_t at, void* out, std::size_t n) { ... };
//   if (imaging::CheckJpeg2000Header(read, true) != imaging::Jpeg2000Header::kFits) refuse;
#include <cstddef>
#include <cstdint>
#include <functional>

namespace imaging {

// Samples of all components together, by default: 256 MiB as the library decodes them. A reader
// may allow more (the image kit reads back the pictures it writes, up to its own pixel bound).
inline constexpr std::uint64_t kMaxJpeg2000Samples = std::uint64_t{1} << 26;
// Tiles, and tiles times components (the library's coding parameters).
inline constexpr std::uint64_t kMaxJpeg2000Tiles = 4096;
inline constexpr std::uint64_t kMaxJpeg2000TileComponents = 16384;

enum class Jpeg2000Header {
  kFits,
  kTooManySamples,
  kTooManyTiles,  // also tiles times components
  kUnreadable,    // no SIZ marker segment where it belongs, or one of impossible values
};

// Reads count bytes at offset of the file or memory; false when they are not all there.
using Jpeg2000Reader = std::function<bool(std::uint64_t offset, void* out, std::size_t count)>;

// The SIZ marker segment right after the start of a bare code stream (codeStream), or of the
// first code stream box of a JP2 file, against the bounds above (maxSamples for the samples).
Jpeg2000Header CheckJpeg2000Header(const Jpeg2000Reader& read, bool codeStream,
                                   std::uint64_t maxSamples = kMaxJpeg2000Samples);

}  // namespace imaging
