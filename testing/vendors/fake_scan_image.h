#pragma once
// The page images the fake scanner hands out, shared with the tests that check what the service
// made of them: a packed device-independent bitmap (40-byte header, grey colour table for 8 bits,
// rows padded to 4 bytes, bottom-up unless asked for top-down).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fake_scan {

inline constexpr std::size_t kImageRecordSize = 1368;
inline constexpr std::size_t kImagePointerOffset = 260;  // where wt_GetImageInfo puts the bitmap's address
inline constexpr int kDefaultWidth = 64;
inline constexpr int kDefaultHeight = 48;
inline constexpr std::int32_t kPixelsPerMeter = 7874;  // 200 dpi

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Colour of pixel (x, y), y counted from the top, on page `page` (from 0). Every page differs.
inline Rgb PixelColour(int page, int x, int y, int bits) {
  if (bits == 8) {
    auto grey = static_cast<std::uint8_t>(x * 3 + y * 2 + page * 50);
    return {grey, grey, grey};
  }
  return {static_cast<std::uint8_t>(page * 50 + 10), static_cast<std::uint8_t>(y * 5),
          static_cast<std::uint8_t>(x * 4)};
}

inline std::size_t RowBytes(int width, int bits) {
  return (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
}

inline std::vector<unsigned char> MakeDib(int page, int width, int height, int bits, bool topDown = false) {
  const std::size_t stride = RowBytes(width, bits);
  const std::size_t tableBytes = bits == 8 ? 256 * 4 : 0;
  std::vector<unsigned char> dib(40 + tableBytes + stride * height, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) dib[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, static_cast<std::uint32_t>(width));
  put32(8, static_cast<std::uint32_t>(topDown ? -height : height));
  dib[12] = 1;  // planes
  dib[14] = static_cast<unsigned char>(bits);
  put32(16, 0);  // no compression
  put32(20, static_cast<std::uint32_t>(stride * height));
  put32(24, kPixelsPerMeter);
  put32(28, kPixelsPerMeter);
  // biClrUsed 0: the full 256-entry table for 8 bits.
  for (std::size_t i = 0; i < tableBytes / 4; ++i)
    for (int c = 0; c < 3; ++c) dib[40 + i * 4 + c] = static_cast<unsigned char>(i);
  unsigned char* pixels = dib.data() + 40 + tableBytes;
  for (int y = 0; y < height; ++y) {
    unsigned char* row = pixels + stride * (topDown ? y : height - 1 - y);
    for (int x = 0; x < width; ++x) {
      Rgb c = PixelColour(page, x, y, bits);
      if (bits == 8) {
        row[x] = c.r;
      } else {
        row[x * 3] = c.b;
        row[x * 3 + 1] = c.g;
        row[x * 3 + 2] = c.r;
      }
    }
  }
  return dib;
}

}  // namespace fake_scan
