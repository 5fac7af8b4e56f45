#pragma once
// What the loader's callers and its decoding worker (facedecode) say to each other: the request
// with the picture (the file itself, or a sealed copy of the bytes), and the loader's answer, its
// pixels offered next (platform/confined/transfer.h). Also what the worker allows a picture's
// decoder.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/confined/channel.h"
#include "platform/confined/worker_limits.h"
#include "platform/imaging/decode_times.h"
#include "recognition/facematch/image_loader.h"

namespace facematch {

struct LoadRequest {
  std::uint8_t fromFile = 0;    // the descriptor is the file (else a copy of the bytes)
  std::uint8_t wantPixels = 0;  // 0: the size alone
  std::int32_t requestedMode = kRequestAuto;
};

inline constexpr std::uint32_t kLoadResultKind = 0x21444f4c;  // "LOD!"
struct LoadResult {
  std::uint32_t kind = kLoadResultKind;
  std::int32_t format = kFormatNone;
  std::int32_t width = 0, height = 0, mode = 0, dpi = 0;
};

// Beside the loader's budget: the heap's and libraries' own small allocations that no reader counts.
inline constexpr std::uint64_t kWorkerSlackBytes = std::uint64_t{64} << 20;

// From bench/decode_times_bench on a shared 8-core virtual machine: each figure a byte is the
// largest of seven runs (beyond the fixed cost) and a quarter more, rounded up; the fixed part is
// three times the slowest small picture, a loaded machine's included.
inline constexpr platform::confined::TimeAllowance kLoaderTimes{
    .fixedSeconds = 0.1,   // 3 x the slowest 67 x 45 picture: 28 ms at load 10 (quiet: 12 ms, JPEG 2000)
    .nsPerInputByte = 11,  // JPEG 2000, whose packets are walked before the size is known: 8.4 ns
    .margin = 2,
};

// Nanoseconds a byte of the decoded picture (rows x cols x channels x bytes a sample, as the reader
// says it decodes it) in the format's slowest ordinary coding (of TIFF, of the compression coding
// says: imaging::detail::TiffCodingOf), beyond the fixed part. Measured at 2048 x 1536.
constexpr double LoaderNsPerPictureByte(int format, int coding = 0) {
  switch (format) {
    // progressive 4:4:4 at quality 95: 17
    case kFormatJpeg: return 30;
    // RGBA read premultiplied: 12 (said at four channels whatever is stored)
    case kFormatPng: return 25;
    // LZMA with a predictor: 39; every other compression: 15 (RGBA under LZW)
    case kFormatTiff: return imaging::detail::TiffCodingOf(coding) == imaging::detail::TiffCoding::kLzma ? 50 : 20;
    // 16-bit grey: 138
    case kFormatJ2k:
    case kFormatJp2: return 175;
    // the 9/7 reference picture of 375 x 526 (no larger one is at hand): 98
    case kFormatWsq: return 160;
    // grey through a palette: 8.9
    case kFormatBmp: return 15;
    // never decoded: an unknown format is refused first
    default: return 20;
  }
}

int LoadJob(std::span<const std::uint8_t> request, std::vector<platform::confined::UniqueFd>& fds,
            const platform::confined::Channel& channel);

}  // namespace facematch
