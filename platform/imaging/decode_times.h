#pragma once
// The processor time the kit's worker allows a picture (platform::confined::TimeAllowance): its
// fixed part, and for each format what its slowest ordinary coding takes a byte of the picture it
// decodes to, on this kind of machine (bench/decode_times_bench measures them; twice these is the
// limit, so ordinary pictures of every coding read and pictures that make their decoder do more
// than any ordinary one of their size are cut off).
#include "platform/confined/worker_limits.h"
#include "platform/imaging/image_kit.h"

namespace imaging::detail {

// From bench/decode_times_bench on a shared 8-core virtual machine: each figure a byte is the
// largest of seven runs (beyond the fixed cost) and a quarter more, rounded up; the fixed part is
// three times the slowest small picture, a loaded machine's included.
inline constexpr platform::confined::TimeAllowance kKitTimes{
    .fixedSeconds = 0.3,   // 3 x the slowest small picture: TIFF, 65536 one-row strips (92 ms; 67 x 45: 32)
    .nsPerInputByte = 10,  // JPEG 2000, whose packets are walked before the size is known: 8 ns
    .margin = 2,
};

// Nanoseconds a byte of the decoded picture (rows x cols x channels x bytes a sample, as the
// reader makes it) in the format's slowest ordinary coding, beyond the fixed part.
constexpr double KitNsPerPictureByte(Format format) {
  switch (format) {
    // progressive 4:4:4 at quality 95, as stored: 25
    case Format::kJpeg: return 35;
    // RGBA 16-bit, in colour: 25
    case Format::kPng: return 35;
    // RGB under LZMA and a predictor, as stored: 64
    case Format::kTiff: return 85;
    // 16-bit RGB in colour, said at a byte a sample: 296
    case Format::kJ2k:
    case Format::kJp2: return 375;
    // grey: 12
    case Format::kGif: return 15;
    // black and white, as stored: 9.2
    case Format::kBmp: return 12;
    // P2 grey text, as stored: 25
    case Format::kPnm: return 35;
    // 8-bit grey, as stored: 11
    case Format::kSunRaster: return 15;
    // grey in colour, whose BGR is three times the grey the reader says: 27
    case Format::kPgx: return 35;
    case Format::kUnknown: break;
  }
  return 20;  // never decoded: an unknown format is refused first
}

}  // namespace imaging::detail
