#pragma once
// The processor time the kit's worker allows a picture (platform::confined::TimeAllowance): its
// fixed part, and for each format what its slowest ordinary coding takes a byte of the picture it
// decodes to, on this kind of machine (bench/decode_times_bench measures them; twice these is the
// limit, so ordinary pictures of every coding read and pictures that make their decoder do more
// than any ordinary one of their size are cut off).
#include "platform/confined/worker_limits.h"
#include "platform/imaging/image_kit.h"

namespace imaging::detail {

inline constexpr platform::confined::TimeAllowance kKitTimes{
    .fixedSeconds = 0.5,
    .nsPerInputByte = 20,
    .margin = 2,
};

// Nanoseconds a byte of the decoded picture (rows x cols x channels x bytes a sample, as the
// reader makes it) in the format's slowest ordinary coding.
constexpr double KitNsPerPictureByte(Format format) {
  switch (format) {
    case Format::kJpeg: return 60;
    case Format::kPng: return 60;
    case Format::kTiff: return 80;
    case Format::kJ2k:
    case Format::kJp2: return 400;
    case Format::kGif: return 30;
    case Format::kBmp:
    case Format::kPnm:
    case Format::kSunRaster:
    case Format::kPgx: return 20;
    case Format::kUnknown: break;
  }
  return 20;
}

}  // namespace imaging::detail
