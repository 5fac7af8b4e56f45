#pragma once
// What the kit's callers and its decoding worker (kitdecode) say to each other. The caller sends a
// request with the picture's bytes (a sealed copy, or the file itself); the worker decodes with
// the kit's readers within what is left of the caller's budget, asks the caller what it will take
// of the picture once decoded (PictureBudget::AfterDecode, answered from the caller's follow-on
// and what receiving it holds twice), and offers the picture's bytes (platform/confined/transfer.h).
#include <cstdint>

namespace imaging::detail {

enum class KitOperation : std::uint8_t {
  kToMat,             // DecodeToMat
  kLikeOpenCvColour,  // DecodeLikeOpenCvColour
};

struct KitRequest {
  KitOperation operation = KitOperation::kToMat;
  std::uint8_t channels = 0;    // Channels, for kToMat
  std::int32_t format = 0;      // Format, as the caller sniffed it (for the server's preparations)
  std::uint64_t maxPixels = 0;  // the caller's budget: its largest picture
  std::uint64_t bytesLeft = 0;  // and what is left of it besides the input
};

inline constexpr std::uint32_t kAskKind = 0x214b5341;     // "ASK!"
inline constexpr std::uint32_t kAnswerKind = 0x21534e41;  // "ANS!"
inline constexpr std::uint32_t kResultKind = 0x21534552;  // "RES!"

// The worker's question: what will the caller take of a picture of rows x cols of type?
struct KitAsk {
  std::uint32_t kind = kAskKind;
  std::int32_t rows = 0, cols = 0, type = 0;
};
struct KitAnswer {
  std::uint32_t kind = kAnswerKind;
  std::uint64_t bytes = 0;
};

// The picture (its packed rows offered next) or the reason it is none.
struct KitResult {
  std::uint32_t kind = kResultKind;
  std::uint8_t ok = 0;
  std::uint8_t bilevel = 0;
  std::int32_t format = 0;
  std::int32_t densityX = 0, densityY = 0;
  std::int32_t rows = 0, cols = 0, type = 0;
  char error[200] = {};
};

}  // namespace imaging::detail
