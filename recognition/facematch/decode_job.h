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

inline constexpr platform::confined::TimeAllowance kLoaderTimes{
    .fixedSeconds = 0.5,
    .nsPerInputByte = 20,
    .margin = 2,
};

// Nanoseconds a byte of the decoded picture (rows x cols x channels x bytes a sample, as the reader
// says it decodes it) in the format's slowest ordinary coding (bench/decode_times_bench).
constexpr double LoaderNsPerPictureByte(int format) {
  switch (format) {
    case kFormatJpeg: return 60;
    case kFormatPng: return 60;
    case kFormatTiff: return 80;
    case kFormatJ2k:
    case kFormatJp2: return 400;
    case kFormatWsq: return 150;
    case kFormatBmp: return 20;
    default: return 20;
  }
}

int LoadJob(std::span<const std::uint8_t> request, std::vector<platform::confined::UniqueFd>& fds,
            const platform::confined::Channel& channel);

}  // namespace facematch
