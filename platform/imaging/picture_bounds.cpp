#include "platform/imaging/picture_bounds.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace imaging {

namespace {

constexpr std::uint64_t kNoValue = UINT64_MAX;

std::uint64_t Mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }
std::uint64_t Add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }
std::uint64_t RoundUp(std::uint64_t a, std::uint64_t b) { return CeilDiv(a, b) * b; }

std::uint64_t Be32(const std::uint8_t* p) {
  return (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) | (std::uint64_t{p[2]} << 8) | p[3];
}

// Bytes a decoder keeps a sample in.
std::uint64_t SampleBytes(std::uint32_t bits) { return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : 8; }

// The whole picture as OpenCV decodes it: at least three channels (a colour read of a grey
// picture), at the stored depth.
std::uint64_t WholePicture(std::uint64_t pixels, std::uint32_t components, std::uint32_t bits) {
  return Mul(Mul(pixels, std::max<std::uint32_t>(components, 3)), SampleBytes(bits));
}

// Reads through the reader with the byte orders the formats use.
class Bytes {
 public:
  explicit Bytes(const ByteReader& read) : read_(read) {}
  bool Get(std::uint64_t at, void* out, std::size_t count) const { return read_(at, out, count); }
  std::uint64_t U8(std::uint64_t at) const {
    std::uint8_t b;
    return Get(at, &b, 1) ? b : kNoValue;
  }
  std::uint64_t Be16(std::uint64_t at) const { return Number(at, 2, true); }
  std::uint64_t Be32(std::uint64_t at) const { return Number(at, 4, true); }
  std::uint64_t Le16(std::uint64_t at) const { return Number(at, 2, false); }
  std::uint64_t Le32(std::uint64_t at) const { return Number(at, 4, false); }
  std::uint64_t Number(std::uint64_t at, int size, bool bigEndian) const {
    std::uint8_t b[4];
    if (!Get(at, b, static_cast<std::size_t>(size))) return kNoValue;
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) v |= std::uint64_t{b[bigEndian ? i : size - 1 - i]} << (8 * (size - 1 - i));
    return v;
  }

 private:
  const ByteReader& read_;
};

void Set(PictureHeader& h, HeaderFormat format, std::uint64_t width, std::uint64_t height, std::uint32_t components,
         std::uint32_t bits) {
  h.format = format;
  h.width = width;
  h.height = height;
  h.components = components;
  h.bitsPerSample = bits;
}

// ---- BMP: the file header, then the core header (16-bit sides) or an info header ----------------

HeaderCheck ReadBmp(const Bytes& in, PictureHeader& h) {
  const std::uint64_t size = in.Le32(14);
  std::uint64_t width, height, bits;
  if (size == 12) {
    width = in.Le16(18), height = in.Le16(20), bits = in.Le16(24);
  } else if (size >= 40 && size != kNoValue) {
    const std::uint64_t w = in.Le32(18), rawHeight = in.Le32(22);
    bits = in.Le16(28);
    if (w == kNoValue || rawHeight == kNoValue || w >= 0x80000000u || rawHeight == 0x80000000u)
      return HeaderCheck::kUnreadable;
    width = w;
    height = rawHeight > 0x80000000u ? 0x100000000u - rawHeight : rawHeight;  // top-down rows
  } else {
    return HeaderCheck::kUnreadable;
  }
  if (width == kNoValue || height == kNoValue || bits == kNoValue || width == 0 || height == 0 || bits == 0)
    return HeaderCheck::kUnreadable;
  Set(h, HeaderFormat::kBmp, width, height, bits == 32 ? 4 : 3, 8);
  h.decoderBytes = WholePicture(width * height, h.components, 8);
  return HeaderCheck::kFits;
}

// ---- JPEG: markers up to the first scan ----------------------------------------------------------

HeaderCheck ReadJpeg(const Bytes& in, PictureHeader& h) {
  // Bytes between segments are skipped as libjpeg skips them, up to this many.
  constexpr std::uint64_t kMaxSkipped = 1 << 20;
  struct Component {
    std::uint64_t h, v;
  };
  std::vector<Component> components;
  std::uint64_t width = 0, height = 0, precision = 0, skipped = 0;
  bool progressive = false;
  std::uint64_t at = 2;
  for (;;) {
    std::uint64_t b = in.U8(at);
    while (b != 0xFF) {  // not at a marker
      if (b == kNoValue || ++skipped > kMaxSkipped) return HeaderCheck::kUnreadable;
      b = in.U8(++at);
    }
    std::uint64_t marker;
    do marker = in.U8(++at);
    while (marker == 0xFF);
    ++at;
    if (marker == kNoValue) return HeaderCheck::kUnreadable;
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no segment
    if (marker == 0xD9) return HeaderCheck::kUnreadable;                                  // ends before a scan
    const std::uint64_t length = in.Be16(at);
    if (length == kNoValue || length < 2) return HeaderCheck::kUnreadable;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && components.empty()) {
      precision = in.U8(at + 2), height = in.Be16(at + 3), width = in.Be16(at + 5);
      const std::uint64_t count = in.U8(at + 7);
      if (precision == kNoValue || height == kNoValue || width == kNoValue || count == kNoValue || count == 0 ||
          width == 0 || height == 0 || length < 8 + 3 * count)
        return HeaderCheck::kUnreadable;  // a height given after the scan is not read either
      for (std::uint64_t c = 0; c < count; ++c) {
        const std::uint64_t factors = in.U8(at + 9 + 3 * c);
        if (factors == kNoValue || factors >> 4 < 1 || factors >> 4 > 4 || (factors & 15) < 1 || (factors & 15) > 4)
          return HeaderCheck::kUnreadable;
        components.push_back({factors >> 4, factors & 15});
      }
      progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
    } else if (marker == 0xDA) {
      const std::uint64_t inScan = in.U8(at + 2);
      if (components.empty() || inScan == kNoValue) return HeaderCheck::kUnreadable;
      const std::uint32_t count = static_cast<std::uint32_t>(components.size());
      Set(h, HeaderFormat::kJpeg, width, height, count, static_cast<std::uint32_t>(precision));
      h.decoderBytes = WholePicture(width * height, count, h.bitsPerSample);
      // A picture of several scans keeps every coefficient of every component until the last.
      if (progressive || inScan < count) {
        std::uint64_t hMax = 1, vMax = 1;
        for (const Component& c : components) hMax = std::max(hMax, c.h), vMax = std::max(vMax, c.v);
        for (const Component& c : components) {
          const std::uint64_t across = RoundUp(CeilDiv(width * c.h, hMax * 8), c.h);
          const std::uint64_t down = RoundUp(CeilDiv(height * c.v, vMax * 8), c.v);
          h.decoderBytes = Add(h.decoderBytes, across * down * 128);
        }
      }
      return HeaderCheck::kFits;
    }
    at += length;
  }
}

// ---- PNG: the IHDR chunk, first after the signature ---------------------------------------------

HeaderCheck ReadPng(const Bytes& in, PictureHeader& h) {
  std::uint8_t ihdr[25];
  if (!in.Get(8, ihdr, sizeof ihdr) || std::memcmp(ihdr, "\0\0\0\x0DIHDR", 8) != 0) return HeaderCheck::kUnreadable;
  const std::uint64_t width = Be32(ihdr + 8), height = Be32(ihdr + 12);
  const std::uint32_t depth = ihdr[16], type = ihdr[17];
  if (width == 0 || height == 0 || width >= 0x80000000u || height >= 0x80000000u) return HeaderCheck::kUnreadable;
  // Grey, -, colour, palette (its colours with an alpha), grey and alpha, -, colour and alpha.
  static constexpr std::uint32_t kChannels[7] = {1, 0, 3, 4, 4, 0, 4};
  if (type > 6 || kChannels[type] == 0 || depth == 0 || depth > 16 || (depth & (depth - 1)) != 0)
    return HeaderCheck::kUnreadable;
  Set(h, HeaderFormat::kPng, width, height, kChannels[type], depth);
  h.decoderBytes = WholePicture(width * height, h.components, depth);
  return HeaderCheck::kFits;
}

// ---- GIF: the logical screen; the picture's own size is checked again as it is decoded -----------

HeaderCheck ReadGif(const Bytes& in, PictureHeader& h) {
  const std::uint64_t width = in.Le16(6), height = in.Le16(8);
  if (width == kNoValue || height == kNoValue || width == 0 || height == 0) return HeaderCheck::kUnreadable;
  Set(h, HeaderFormat::kGif, width, height, 3, 8);
  h.decoderBytes = width * height;  // a colour index a pixel
  return HeaderCheck::kFits;
}

// ---- TIFF: the first directory -------------------------------------------------------------------

HeaderCheck ReadTiff(const Bytes& in, bool bigEndian, PictureHeader& h) {
  const auto number = [&](std::uint64_t at, int size) { return in.Number(at, size, bigEndian); };
  const std::uint64_t directory = number(4, 4), entries = number(directory, 2);
  if (directory == kNoValue || entries == kNoValue || entries == 0) return HeaderCheck::kUnreadable;
  std::uint64_t width = kNoValue, height = kNoValue, bits = 1, samples = 1, rowsPerStrip = 0xFFFFFFFFu, planar = 1;
  std::uint64_t tileWidth = 0, tileHeight = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t entry = directory + 2 + 12 * i;
    const std::uint64_t tag = number(entry, 2), type = number(entry + 2, 2), count = number(entry + 4, 4);
    if (tag == kNoValue || type == kNoValue || count == kNoValue) return HeaderCheck::kUnreadable;
    // The first value (every sample's depth must agree): SHORT or LONG, in the entry where the
    // values fit in four bytes, else where the entry points.
    const int size = type == 3 ? 2 : type == 4 ? 4 : 0;
    const std::uint64_t where = size * count <= 4 ? entry + 8 : number(entry + 8, 4);
    const std::uint64_t value = size == 0 || count == 0 || where == kNoValue ? kNoValue : number(where, size);
    switch (tag) {
      case 256: width = value; break;
      case 257: height = value; break;
      case 258: bits = value; break;
      case 277: samples = value; break;
      case 278: rowsPerStrip = value; break;
      case 284: planar = value; break;
      case 322: tileWidth = value; break;
      case 323: tileHeight = value; break;
      default: continue;
    }
    if (value == kNoValue) return HeaderCheck::kUnreadable;
  }
  if (width == kNoValue || height == kNoValue || width == 0 || height == 0 || bits == 0 || samples == 0 ||
      rowsPerStrip == 0)
    return HeaderCheck::kUnreadable;
  Set(h, HeaderFormat::kTiff, width, height, static_cast<std::uint32_t>(samples), static_cast<std::uint32_t>(bits));
  // The picture, one strip or tile as read (at least four samples a pixel: the RGBA reading), and
  // the library's offset and byte count of every strip or tile.
  const bool tiled = tileWidth != 0 && tileHeight != 0;
  const std::uint64_t chunkWidth = tiled ? tileWidth : width, chunkHeight = tiled ? tileHeight : std::min(rowsPerStrip, height);
  const std::uint64_t chunk =
      Mul(Mul(Mul(chunkWidth, chunkHeight), std::max<std::uint64_t>(samples, 4)), SampleBytes(h.bitsPerSample));
  const std::uint64_t chunks =
      Mul(Mul(tiled ? CeilDiv(width, tileWidth) : 1, CeilDiv(height, chunkHeight)), planar == 2 ? samples : 1);
  h.decoderBytes = Add(Add(WholePicture(width * height, h.components, h.bitsPerSample), chunk), Mul(chunks, 16));
  return HeaderCheck::kFits;
}

// ---- JPEG 2000 -----------------------------------------------------------------------------------

// SOC, then SIZ: its length, capabilities, the grid's size and the picture's offset on it, the
// tile size and the first tile's offset, the number of components, and per component its depth
// and its subsampling across and down. OpenJPEG takes the grid's values as signed 32-bit numbers:
// larger ones, which no picture needs, are refused rather than counted another way.
HeaderCheck ReadCodeStream(const Bytes& in, std::uint64_t at, HeaderFormat format, PictureHeader& h) {
  std::uint8_t siz[42];
  if (!in.Get(at, siz, sizeof siz) || siz[0] != 0xFF || siz[1] != 0x4F || siz[2] != 0xFF || siz[3] != 0x51)
    return HeaderCheck::kUnreadable;
  std::uint64_t grid[8];  // x1, y1, x0, y0, tile width, tile height, tile x0, tile y0
  for (int i = 0; i < 8; ++i) {
    grid[i] = Be32(siz + 8 + 4 * i);
    if (grid[i] >= 0x80000000u) return HeaderCheck::kUnreadable;
  }
  const std::uint64_t length = (siz[4] << 8) | siz[5], components = (siz[40] << 8) | siz[41];
  const auto [x1, y1, x0, y0, tileWidth, tileHeight, tileX0, tileY0] = grid;
  if (components < 1 || length != 38 + 3 * components || x0 >= x1 || y0 >= y1 || tileWidth == 0 ||
      tileHeight == 0 || tileX0 > x0 || tileY0 > y0 || tileX0 + tileWidth <= x0 || tileY0 + tileHeight <= y0)
    return HeaderCheck::kUnreadable;
  const std::uint64_t across = CeilDiv(x1 - tileX0, tileWidth), down = CeilDiv(y1 - tileY0, tileHeight);
  if (across * down > kMaxJpeg2000Tiles || across * down * components > kMaxJpeg2000TileComponents)
    return HeaderCheck::kTooManyTiles;

  std::vector<std::uint8_t> each(3 * components);
  if (!in.Get(at + sizeof siz, each.data(), each.size())) return HeaderCheck::kUnreadable;
  std::uint64_t samples = 0, tileSamples = 0;
  std::uint32_t bits = 0;
  const std::uint64_t tileAcross = std::min(tileWidth, x1 - x0), tileDown = std::min(tileHeight, y1 - y0);
  for (std::uint64_t c = 0; c < components; ++c) {
    const std::uint64_t dx = each[3 * c + 1], dy = each[3 * c + 2];
    if (dx == 0 || dy == 0) return HeaderCheck::kUnreadable;
    bits = std::max<std::uint32_t>(bits, (each[3 * c] & 0x7F) + 1u);
    samples = Add(samples, (CeilDiv(x1, dx) - CeilDiv(x0, dx)) * (CeilDiv(y1, dy) - CeilDiv(y0, dy)));
    tileSamples = Add(tileSamples, CeilDiv(tileAcross, dx) * CeilDiv(tileDown, dy));
  }
  Set(h, format, x1 - x0, y1 - y0, static_cast<std::uint32_t>(components), bits);
  // OpenJPEG keeps four bytes a sample for the picture and for the tile it decodes; a reader over
  // it may copy the picture once more at the stored depth.
  h.decoderBytes = Add(Mul(Add(samples, tileSamples), 4), WholePicture(h.width * h.height, h.components, bits));
  return HeaderCheck::kFits;
}

// A JP2 file is a row of boxes: a 32-bit length (1: a 64-bit one follows the type; 0: the box runs
// to the end of the file) and a type; the first code stream box holds the picture.
HeaderCheck ReadJp2(const Bytes& in, PictureHeader& h) {
  constexpr std::uint64_t kCodeStreamBox = 0x6A703263;  // "jp2c"
  std::uint64_t at = 0;
  for (;;) {
    std::uint64_t length = in.Be32(at), header = 8;
    const std::uint64_t type = in.Be32(at + 4);
    if (length == kNoValue || type == kNoValue) return HeaderCheck::kUnreadable;
    if (length == 1) {
      const std::uint64_t high = in.Be32(at + 8), low = in.Be32(at + 12);
      if (high == kNoValue || low == kNoValue) return HeaderCheck::kUnreadable;
      length = (high << 32) | low;
      header = 16;
    }
    if (type == kCodeStreamBox) return ReadCodeStream(in, at + header, HeaderFormat::kJp2, h);
    if (length < header || length > UINT64_MAX - at) return HeaderCheck::kUnreadable;
    at += length;  // at least 8 bytes on: the reads end the walk at the end of the file
  }
}

// ---- Text headers: PGX and PNM -------------------------------------------------------------------

// The first bytes of a text header, up to limit; a header is never longer.
std::vector<char> TextHead(const Bytes& in, std::size_t limit) {
  std::vector<char> text;
  char chunk[64];
  while (text.size() < limit) {
    std::size_t n = sizeof chunk;
    while (n > 0 && !in.Get(text.size(), chunk, n)) n /= 2;  // the end of the bytes
    if (n == 0) break;
    text.insert(text.end(), chunk, chunk + n);
  }
  return text;
}

// Reads decimal numbers and the white space and comments between them.
class Tokens {
 public:
  Tokens(std::vector<char> text, bool comments) : text_(std::move(text)), comments_(comments) {}
  std::size_t at = 0;
  // White space (and comments to the end of their line); false when there was none.
  bool Space() {
    const std::size_t from = at;
    while (at < text_.size()) {
      const char c = text_[at];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
        ++at;
      } else if (comments_ && c == '#') {
        while (at < text_.size() && text_[at] != '\n') ++at;
      } else {
        break;
      }
    }
    return at > from;
  }
  // Up to ten digits, below 2^31.
  bool Number(std::uint64_t& value) {
    const std::size_t from = at;
    value = 0;
    while (at < text_.size() && text_[at] >= '0' && text_[at] <= '9' && at - from < 10) value = value * 10 + (text_[at++] - '0');
    return at > from && value < 0x80000000u && (at == text_.size() || text_[at] < '0' || text_[at] > '9');
  }
  bool Is(char c) const { return at < text_.size() && text_[at] == c; }
  bool Ended() const { return at >= text_.size(); }

 private:
  std::vector<char> text_;
  bool comments_;
};

// "PG", the byte order, an optional sign, the depth, the width and the height.
HeaderCheck ReadPgx(const Bytes& in, PictureHeader& h) {
  Tokens t(TextHead(in, 256), false);
  t.at = 2;
  if (!t.Space() || !(t.Is('M') || t.Is('L'))) return HeaderCheck::kUnreadable;
  t.at += 2;
  t.Space();
  if (t.Is('+') || t.Is('-')) ++t.at;
  t.Space();
  std::uint64_t depth, width, height;
  if (!t.Number(depth) || !t.Space() || !t.Number(width) || !t.Space() || !t.Number(height) || t.Ended() ||
      depth < 1 || depth > 16 || width == 0 || height == 0)
    return HeaderCheck::kUnreadable;
  Set(h, HeaderFormat::kPgx, width, height, 1, static_cast<std::uint32_t>(depth));
  h.decoderBytes = width * height;
  return HeaderCheck::kFits;
}

// "P1" to "P6", the width, the height and, but for the bitmaps, the largest sample.
HeaderCheck ReadPnm(const Bytes& in, PictureHeader& h) {
  constexpr std::size_t kLongestHeader = 4096;
  Tokens t(TextHead(in, kLongestHeader), true);
  t.at = 1;
  std::uint64_t kind = 0;
  if (!t.Number(kind) || kind < 1 || kind > 6 || t.at != 2) return HeaderCheck::kUnreadable;
  std::uint64_t width, height, top = 1;
  const bool bitmap = kind == 1 || kind == 4;
  if (!t.Space() || !t.Number(width) || !t.Space() || !t.Number(height)) return HeaderCheck::kUnreadable;
  if (!bitmap && (!t.Space() || !t.Number(top))) return HeaderCheck::kUnreadable;
  if (width == 0 || height == 0 || top == 0 || top > 65535) return HeaderCheck::kUnreadable;
  Set(h, HeaderFormat::kPnm, width, height, kind == 3 || kind == 6 ? 3 : 1, bitmap ? 1 : top > 255 ? 16 : 8);
  h.decoderBytes = WholePicture(width * height, h.components, h.bitsPerSample);
  return HeaderCheck::kFits;
}

// ---- Sun raster: eight big-endian words ----------------------------------------------------------

HeaderCheck ReadSunRaster(const Bytes& in, PictureHeader& h) {
  const std::uint64_t width = in.Be32(4), height = in.Be32(8), depth = in.Be32(12);
  if (width == kNoValue || height == kNoValue || width == 0 || height == 0 || width >= 0x80000000u ||
      height >= 0x80000000u || (depth != 1 && depth != 8 && depth != 24 && depth != 32))
    return HeaderCheck::kUnreadable;
  Set(h, HeaderFormat::kSunRaster, width, height, 3, 8);
  h.decoderBytes = WholePicture(width * height, 3, 8);
  return HeaderCheck::kFits;
}

// ---- WSQ: table segments up to the frame header ---------------------------------------------------

HeaderCheck ReadWsq(const Bytes& in, PictureHeader& h) {
  constexpr std::uint64_t kFrame = 0xFFA2;
  std::uint64_t at = 2;
  for (;;) {
    const std::uint64_t marker = in.Be16(at), length = in.Be16(at + 2);
    if (marker == kNoValue || length == kNoValue || length < 2) return HeaderCheck::kUnreadable;
    if (marker == kFrame) {
      const std::uint64_t height = in.Be16(at + 6), width = in.Be16(at + 8);
      if (height == kNoValue || width == kNoValue || width == 0 || height == 0) return HeaderCheck::kUnreadable;
      Set(h, HeaderFormat::kWsq, width, height, 1, 8);
      h.decoderBytes = width * height * 9;  // the picture in floats, its coefficients, its bytes
      return HeaderCheck::kFits;
    }
    if (marker < 0xFFA4 || marker > 0xFFAF) return HeaderCheck::kUnreadable;  // a block or the end first
    at += 2 + length;
  }
}

}  // namespace

const char* HeaderCheckText(HeaderCheck check) {
  switch (check) {
    case HeaderCheck::kFits: return "fits";
    case HeaderCheck::kTooLarge: return "picture too large";
    case HeaderCheck::kTooManyTiles: return "too many tiles";
    case HeaderCheck::kUnreadable: return "bad header";
    case HeaderCheck::kUnknownFormat: return "not a picture format read here";
  }
  return "bad header";
}

HeaderFormat SniffHeaderFormat(std::span<const std::uint8_t> b) {
  auto starts = [&](const char* magic, std::size_t n) { return b.size() >= n && std::memcmp(b.data(), magic, n) == 0; };
  auto space = [](std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  if (starts("\xFF\xD8", 2)) return HeaderFormat::kJpeg;
  if (starts("\x89PNG\r\n\x1A\n", 8)) return HeaderFormat::kPng;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return HeaderFormat::kGif;
  if (starts("BM", 2)) return HeaderFormat::kBmp;
  if (starts("II*\0", 4)) return HeaderFormat::kTiff;
  if (starts("MM\0*", 4)) return HeaderFormat::kTiff;
  if (starts("\xFF\x4F", 2)) return HeaderFormat::kJ2k;
  if (b.size() >= 8 && std::memcmp(b.data() + 4, "jP  ", 4) == 0) return HeaderFormat::kJp2;
  if (starts("PG", 2) && b.size() > 2 && (b[2] == ' ' || b[2] == '\t')) return HeaderFormat::kPgx;
  if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' && space(b[2])) return HeaderFormat::kPnm;
  if (starts("\x59\xA6\x6A\x95", 4)) return HeaderFormat::kSunRaster;
  if (starts("\xFF\xA0", 2)) return HeaderFormat::kWsq;
  return HeaderFormat::kUnknown;
}

HeaderCheck CheckPictureHeader(const ByteReader& read, const PictureBound& bound, PictureHeader* out) {
  PictureHeader header;
  if (out) *out = header;
  std::uint8_t head[16];
  std::size_t got = sizeof head;
  while (got > 0 && !read(0, head, got)) --got;
  const Bytes in(read);
  HeaderCheck check = HeaderCheck::kUnknownFormat;
  switch (SniffHeaderFormat({head, got})) {
    case HeaderFormat::kUnknown: break;
    case HeaderFormat::kBmp: check = ReadBmp(in, header); break;
    case HeaderFormat::kJpeg: check = ReadJpeg(in, header); break;
    case HeaderFormat::kPng: check = ReadPng(in, header); break;
    case HeaderFormat::kGif: check = ReadGif(in, header); break;
    case HeaderFormat::kTiff: check = ReadTiff(in, head[0] == 'M', header); break;
    case HeaderFormat::kJ2k: check = ReadCodeStream(in, 0, HeaderFormat::kJ2k, header); break;
    case HeaderFormat::kJp2: check = ReadJp2(in, header); break;
    case HeaderFormat::kPgx: check = ReadPgx(in, header); break;
    case HeaderFormat::kPnm: check = ReadPnm(in, header); break;
    case HeaderFormat::kSunRaster: check = ReadSunRaster(in, header); break;
    case HeaderFormat::kWsq: check = ReadWsq(in, header); break;
  }
  if (check != HeaderCheck::kFits) return check;
  if (out) *out = header;
  const std::uint64_t pixels = header.width * header.height;  // each side below 2^32
  const std::uint32_t output = bound.outputChannels ? bound.outputChannels : std::min<std::uint32_t>(header.components, 4);
  if (pixels > bound.maxPixels || Add(header.decoderBytes, Mul(pixels, output)) > bound.maxBytes)
    return HeaderCheck::kTooLarge;
  return HeaderCheck::kFits;
}

HeaderCheck CheckPictureBytes(std::span<const std::uint8_t> bytes, const PictureBound& bound, PictureHeader* header) {
  const ByteReader read = [bytes](std::uint64_t at, void* out, std::size_t count) {
    if (at > bytes.size() || count > bytes.size() - at) return false;
    std::memcpy(out, bytes.data() + at, count);
    return true;
  };
  return CheckPictureHeader(read, bound, header);
}

}  // namespace imaging
