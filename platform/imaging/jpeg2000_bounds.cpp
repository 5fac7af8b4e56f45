#include "platform/imaging/jpeg2000_bounds.h"

#include <vector>

namespace imaging {

namespace {

std::uint32_t Be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// SOC, then SIZ: its length, capabilities, the grid's size and the picture's offset on it, the
// tile size and the first tile's offset, the number of components, and per component its depth
// and its subsampling across and down.
Jpeg2000Header CheckCodeStream(const Jpeg2000Reader& read, std::uint64_t at, std::uint64_t maxSamples) {
  std::uint8_t siz[42];
  if (!read(at, siz, sizeof siz) || Be16(siz) != 0xFF4F || Be16(siz + 2) != 0xFF51)
    return Jpeg2000Header::kUnreadable;
  const std::uint32_t length = Be16(siz + 4), components = Be16(siz + 40);
  const std::uint64_t x1 = Be32(siz + 8), y1 = Be32(siz + 12), x0 = Be32(siz + 16), y0 = Be32(siz + 20);
  const std::uint64_t tileWidth = Be32(siz + 24), tileHeight = Be32(siz + 28);
  const std::uint64_t tileX0 = Be32(siz + 32), tileY0 = Be32(siz + 36);
  if (components < 1 || length != 38 + 3 * components || x0 >= x1 || y0 >= y1 || tileWidth == 0 ||
      tileHeight == 0 || tileX0 > x0 || tileY0 > y0)
    return Jpeg2000Header::kUnreadable;
  const std::uint64_t across = CeilDiv(x1 - tileX0, tileWidth), down = CeilDiv(y1 - tileY0, tileHeight);
  if (across > kMaxJpeg2000Tiles || down > kMaxJpeg2000Tiles || across * down > kMaxJpeg2000Tiles ||
      across * down * components > kMaxJpeg2000TileComponents)
    return Jpeg2000Header::kTooManyTiles;

  std::vector<std::uint8_t> each(3 * std::size_t{components});
  if (!read(at + sizeof siz, each.data(), each.size())) return Jpeg2000Header::kUnreadable;
  std::uint64_t samples = 0;
  for (std::uint32_t c = 0; c < components; ++c) {
    const std::uint64_t dx = each[3 * c + 1], dy = each[3 * c + 2];
    if (dx == 0 || dy == 0) return Jpeg2000Header::kUnreadable;
    samples += (CeilDiv(x1, dx) - CeilDiv(x0, dx)) * (CeilDiv(y1, dy) - CeilDiv(y0, dy));
    if (samples > maxSamples) return Jpeg2000Header::kTooManySamples;
  }
  return Jpeg2000Header::kFits;
}

}  // namespace

Jpeg2000Header CheckJpeg2000Header(const Jpeg2000Reader& read, bool codeStream, std::uint64_t maxSamples) {
  if (codeStream) return CheckCodeStream(read, 0, maxSamples);
  // A JP2 file is a row of boxes: a 32-bit length (1: a 64-bit one follows the type; 0: the box
  // runs to the end of the file) and a type; the first code stream box holds the picture.
  constexpr std::uint32_t kCodeStreamBox = 0x6A703263;  // "jp2c"
  std::uint64_t at = 0;
  for (;;) {
    std::uint8_t box[16];
    if (!read(at, box, 8)) return Jpeg2000Header::kUnreadable;
    std::uint64_t length = Be32(box), header = 8;
    if (length == 1) {
      if (!read(at + 8, box + 8, 8)) return Jpeg2000Header::kUnreadable;
      length = (std::uint64_t{Be32(box + 8)} << 32) | Be32(box + 12);
      header = 16;
    }
    if (Be32(box + 4) == kCodeStreamBox) return CheckCodeStream(read, at + header, maxSamples);
    if (length < header || length > UINT64_MAX - at) return Jpeg2000Header::kUnreadable;
    at += length;  // at least 8 bytes on: the reads end the walk at the end of the file
  }
}

}  // namespace imaging
