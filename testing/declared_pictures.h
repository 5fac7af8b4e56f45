#pragma once
// Pictures of a few bytes whose headers declare any size: a reader that takes a header at its word
// sets up (and fills) everything it declares. HostilePictures() gathers one or more of every
// format the readers here know, each declaring far more than any of them decodes.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace testing_support {

// A main header (8-bit unsigned components, not subsampled, one layer, no wavelet levels, no
// quantisation) and one tile part of one byte: a reader that takes the header at its word fills
// every tile it declares with zeros. The grid's values as SIZ gives them: its far corner (x1, y1),
// the picture's offset on it, the tile size and the first tile's offset.
struct CodeStreamGrid {
  std::uint32_t x1, y1, x0, y0, tileWidth, tileHeight, tileX0, tileY0;
};

inline std::vector<std::uint8_t> DeclaredCodeStream(const CodeStreamGrid& g, std::uint16_t components) {
  std::vector<std::uint8_t> b;
  auto be = [&](std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  auto put = [&](std::initializer_list<std::uint8_t> bytes) { b.insert(b.end(), bytes); };
  put({0xFF, 0x4F});                                // SOC
  put({0xFF, 0x51});                                // SIZ
  be(38 + 3 * components, 2);
  be(0, 2);                                         // capabilities
  be(g.x1, 4), be(g.y1, 4), be(g.x0, 4), be(g.y0, 4);  // picture size and offset
  be(g.tileWidth, 4), be(g.tileHeight, 4), be(g.tileX0, 4), be(g.tileY0, 4);
  be(components, 2);
  for (int c = 0; c < components; ++c) put({7, 1, 1});  // 8 bits unsigned, no subsampling
  put({0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 0, 4, 4, 0, 1});  // COD
  put({0xFF, 0x5C, 0, 4, 0x40, 0x40});                    // QCD
  put({0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 15, 0, 1});      // SOT: tile 0, 15 bytes
  put({0xFF, 0x93, 0});                                   // SOD and one byte
  put({0xFF, 0xD9});                                      // EOC
  return b;
}

inline std::vector<std::uint8_t> DeclaredCodeStream(std::uint32_t width, std::uint32_t height,
                                                    std::uint16_t components, std::uint32_t tileWidth,
                                                    std::uint32_t tileHeight) {
  return DeclaredCodeStream({width, height, 0, 0, tileWidth, tileHeight, 0, 0}, components);
}


namespace declared_detail {

inline void Be(std::vector<std::uint8_t>& b, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void Le(std::vector<std::uint8_t>& b, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void Text(std::vector<std::uint8_t>& b, const std::string& text) {
  for (char c : text) b.push_back(static_cast<std::uint8_t>(c));
}

inline std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

inline void PngChunk(std::vector<std::uint8_t>& b, const char* type, const std::vector<std::uint8_t>& data) {
  Be(b, data.size(), 4);
  const std::size_t from = b.size();
  Text(b, type);
  b.insert(b.end(), data.begin(), data.end());
  Be(b, Crc32(b.data() + from, b.size() - from), 4);
}

}  // namespace declared_detail

// A PNG of the size, colour type and depth given, its chunks whole and their checks right, and
// compressed data that ends after a few bytes (or the caller's).
// Chunks (each whole: length, type, data, check) may go between the header and the pixels.
inline std::vector<std::uint8_t> DeclaredPng(std::uint32_t width, std::uint32_t height, std::uint8_t type,
                                             std::uint8_t depth, const std::vector<std::uint8_t>& compressed = {
                                                 0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01},
                                             bool interlaced = false, const std::vector<std::uint8_t>& chunks = {}) {
  using namespace declared_detail;
  std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  Be(ihdr, width, 4), Be(ihdr, height, 4);
  ihdr.insert(ihdr.end(), {depth, type, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
  PngChunk(b, "IHDR", ihdr);
  b.insert(b.end(), chunks.begin(), chunks.end());
  PngChunk(b, "IDAT", compressed);
  PngChunk(b, "IEND", {});
  return b;
}

namespace declared_detail {

// A zlib stream of count bytes of one value, in a few kilobytes a megabyte: one piece compressed
// once and repeated (each piece ends at a full flush, so it refers to nothing before it).
inline std::vector<std::uint8_t> ZlibOfRepeated(std::uint64_t count, std::uint8_t value = 0) {
  constexpr std::uint64_t kPiece = 1 << 20;
  const std::vector<Bytef> piece(kPiece, value);
  std::vector<std::uint8_t> out;
  z_stream z{};
  deflateInit(&z, 9);
  auto compress = [&](std::uint64_t n) {
    std::vector<std::uint8_t> part;
    std::vector<Bytef> buffer(1 << 16);
    z.next_in = const_cast<Bytef*>(piece.data());
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, Z_FULL_FLUSH);
      part.insert(part.end(), buffer.data(), z.next_out);
    } while (z.avail_out == 0);
    return part;
  };
  const std::uint64_t first = count < kPiece ? count : kPiece;
  out = compress(first);  // the zlib header too
  std::uint64_t left = count - first;
  if (left >= kPiece) {
    const std::vector<std::uint8_t> whole = compress(kPiece);
    for (; left >= kPiece; left -= kPiece) out.insert(out.end(), whole.begin(), whole.end());
  }
  if (left > 0) {
    const std::vector<std::uint8_t> rest = compress(left);
    out.insert(out.end(), rest.begin(), rest.end());
  }
  deflateEnd(&z);
  out.insert(out.end(), {0x03, 0x00});  // the last block, empty
  // Adler-32 of count equal bytes (count below 2^32): the running sum after byte i is 1 + i * value.
  const std::uint64_t a = (1 + count % 65521 * value) % 65521;
  const std::uint64_t sumOfA = (count + count * (count + 1) / 2 % 65521 * value) % 65521;
  Be(out, (sumOfA << 16) | a, 4);
  return out;
}

inline std::uint64_t PngRowBytes(std::uint64_t width, std::uint8_t type, std::uint8_t depth) {
  const int channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  return (width * channels * depth + 7) / 8;
}

}  // namespace declared_detail

// A whole PNG of the size, colour type and depth given, every sample zero, which decodes for real:
// some two kilobytes a megabyte of pixel data.
inline std::vector<std::uint8_t> WholePng(std::uint32_t width, std::uint32_t height, std::uint8_t type,
                                          std::uint8_t depth, bool interlaced = false) {
  using namespace declared_detail;
  std::uint64_t raw = 0;  // the filtered rows, a filter byte each
  if (!interlaced) {
    raw = height * (1 + PngRowBytes(width, type, depth));
  } else {
    static constexpr int kX0[] = {0, 4, 0, 2, 0, 1, 0}, kY0[] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr int kDx[] = {8, 8, 4, 4, 2, 2, 1}, kDy[] = {8, 8, 8, 4, 4, 2, 2};
    for (int pass = 0; pass < 7; ++pass) {
      const std::uint64_t w = width > std::uint32_t(kX0[pass]) ? (width - kX0[pass] + kDx[pass] - 1) / kDx[pass] : 0;
      const std::uint64_t h = height > std::uint32_t(kY0[pass]) ? (height - kY0[pass] + kDy[pass] - 1) / kDy[pass] : 0;
      if (w != 0) raw += h * (1 + PngRowBytes(w, type, depth));
    }
  }
  return DeclaredPng(width, height, type, depth, ZlibOfRepeated(raw), interlaced);
}

// A small RGB PNG carrying metadata that libpng inflates and keeps by default: textChunks zTXt
// and as many compressed iTXt chunks, each of a text that inflates to textBytes, and a colour
// profile (iCCP) of textBytes.
inline std::vector<std::uint8_t> PngMetadataBomb(int textChunks, std::uint32_t textBytes) {
  using namespace declared_detail;
  const std::vector<std::uint8_t> text = ZlibOfRepeated(textBytes, 'x');
  std::vector<std::uint8_t> chunks, data;
  // A profile whose header libpng accepts (its length, "acsp", RGB against XYZ, D50, no tags).
  std::vector<std::uint8_t> profile(textBytes, 0);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) profile[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put(0, textBytes), put(8, 0x02100000), put(12, 0x6D6E7472), put(16, 0x52474220), put(20, 0x58595A20);
  put(36, 0x61637370), put(68, 0x0000F6D6), put(72, 0x00010000), put(76, 0x0000D32D);
  std::vector<Bytef> packed(compressBound(profile.size()));
  uLongf packedSize = packed.size();
  compress2(packed.data(), &packedSize, profile.data(), profile.size(), 9);
  Text(data, "icc"), data.insert(data.end(), {0, 0});
  data.insert(data.end(), packed.begin(), packed.begin() + static_cast<long>(packedSize));
  PngChunk(chunks, "iCCP", data);
  for (int i = 0; i < textChunks; ++i) {
    data.clear();
    Text(data, "Comment"), data.insert(data.end(), {0, 0});
    data.insert(data.end(), text.begin(), text.end());
    PngChunk(chunks, "zTXt", data);
    data.clear();
    Text(data, "Description"), data.insert(data.end(), {0, 1, 0, 0, 0});
    data.insert(data.end(), text.begin(), text.end());
    PngChunk(chunks, "iTXt", data);
  }
  return DeclaredPng(16, 16, 2, 8, ZlibOfRepeated(16 * (1 + 16 * 3)), false, chunks);
}

// A JPEG with one quantisation table and a frame of three components (the first sampled two by
// two), baseline or progressive, and a scan of a few bytes.
inline std::vector<std::uint8_t> DeclaredJpeg(std::uint16_t width, std::uint16_t height, bool progressive) {
  using namespace declared_detail;
  std::vector<std::uint8_t> b = {0xFF, 0xD8};
  b.insert(b.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});  // DQT: table 0, 8-bit values
  b.insert(b.end(), 64, 1);
  b.insert(b.end(), {0xFF, static_cast<std::uint8_t>(progressive ? 0xC2 : 0xC0), 0x00, 0x11, 8});
  Be(b, height, 2), Be(b, width, 2);
  b.insert(b.end(), {3, 1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0});
  if (progressive) b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 0, 0});  // DC of one component
  else b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
  b.insert(b.end(), {0x12, 0x34, 0x56, 0xFF, 0xD9});
  return b;
}

// A progressive JPEG of the components given (each sampled 1x1) whose scans carry no data: the DC of
// every component, then AC scans of one component each, bands of one coefficient taken down bit by
// bit by successive approximation, component after component (past the 882 scans a component's
// coefficients allow the bands come round again). libjpeg reads every scan and walks all its
// blocks, taking each as zero where the data has ended, and gives a grey picture; ten bytes a scan.
// Arithmetic coding and a restart interval (in blocks) are the file's choice.
// AcceptedScans(...) is the most scans of that shape the readers' limits let through (they then
// decode it to its end): the most work a file of its size can cost.
struct ScannedJpegShape {
  std::uint16_t width, height;
  int components = 1;
  int scans = 1;
  bool arithmetic = false;
  std::uint16_t restartInterval = 0;
  bool wholeBands = false;        // every AC scan of coefficients 1..63 at full precision
  std::uint8_t acSymbol = 0x00;  // what the AC table's one-bit code stands for (0: end of band)
};

inline std::vector<std::uint8_t> ScannedJpeg(const ScannedJpegShape& shape) {
  using namespace declared_detail;
  std::vector<std::uint8_t> b = {0xFF, 0xD8};
  b.insert(b.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});  // DQT: table 0, 8-bit values
  b.insert(b.end(), 64, 1);
  const int n = shape.components;
  b.insert(b.end(), {0xFF, static_cast<std::uint8_t>(shape.arithmetic ? 0xCA : 0xC2)});
  Be(b, 8 + 3 * n, 2);
  b.push_back(8);
  Be(b, shape.height, 2), Be(b, shape.width, 2);
  b.push_back(static_cast<std::uint8_t>(n));
  for (int c = 0; c < n; ++c) b.insert(b.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
  if (!shape.arithmetic)  // DHT: one code of one bit in each table, for a difference of 0 and an end of band
    b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x26, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
                       0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, shape.acSymbol});
  if (shape.restartInterval) b.insert(b.end(), {0xFF, 0xDD, 0x00, 0x04}), Be(b, shape.restartInterval, 2);
  for (int scan = 0; scan < shape.scans; ++scan) {
    if (scan == 0) {  // the DC of every component (four at most in one scan)
      for (int first = 0; first < n; first += 4) {
        const int inScan = n - first < 4 ? n - first : 4;
        b.insert(b.end(), {0xFF, 0xDA});
        Be(b, 6 + 2 * inScan, 2);
        b.push_back(static_cast<std::uint8_t>(inScan));
        for (int c = first; c < first + inScan; ++c) b.insert(b.end(), {static_cast<std::uint8_t>(c + 1), 0x00});
        b.insert(b.end(), {0, 0, 0});
      }
      scan += (n - 1) / 4;
      continue;
    }
    const int component = (scan - 1) % n, step = (scan - 1) / n;
    const int band = 1 + (step / 14) % 63, low = shape.wholeBands ? 0 : 13 - step % 14,
              high = shape.wholeBands || step % 14 == 0 ? 0 : low + 1;
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x08, 1, static_cast<std::uint8_t>(component + 1), 0x00,
                       static_cast<std::uint8_t>(shape.wholeBands ? 1 : band),
                       static_cast<std::uint8_t>(shape.wholeBands ? 63 : band), static_cast<std::uint8_t>(high << 4 | low)});
  }
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// The most scans ScannedJpeg's shape may have and still be read to its end: its scans' work (a
// block walked counts one, an entropy decoder's restart eight) within 16 walks of the picture's
// blocks, and within 2^20 and 3 x 2^24 (platform/imaging/jpeg_limits.h).
inline int AcceptedScans(ScannedJpegShape shape) {
  const std::uint64_t side = (shape.width + 7) / 8 * std::uint64_t{(shape.height + 7) / 8U}, n = shape.components;
  const std::uint64_t restarts = shape.restartInterval ? 8 : 0;  // an interval of one block or MCU
  const std::uint64_t dc = side * n + (shape.restartInterval ? side * restarts : 0);  // interleaved, four a scan
  const std::uint64_t ac = side + (shape.restartInterval ? side * restarts : 0);
  const std::uint64_t walks = 16 * side * n, limit = walks < (1u << 20) ? 1u << 20 : walks > (3u << 24) ? 3u << 24 : walks;
  if (n > 4 || limit < dc) return 0;
  const std::uint64_t scans = 1 + (limit - dc) / ac;
  return scans < 256 ? static_cast<int>(scans) : 256;
}

// A BMP with an info header, 24 bits a pixel, and a few bytes of pixels.
inline std::vector<std::uint8_t> DeclaredBmp(std::int32_t width, std::int32_t height) {
  using namespace declared_detail;
  std::vector<std::uint8_t> b = {'B', 'M'};
  Le(b, 54 + 16, 4), Le(b, 0, 4), Le(b, 54, 4);
  Le(b, 40, 4), Le(b, static_cast<std::uint32_t>(width), 4), Le(b, static_cast<std::uint32_t>(height), 4);
  Le(b, 1, 2), Le(b, 24, 2), Le(b, 0, 4), Le(b, 0, 4), Le(b, 2835, 4), Le(b, 2835, 4), Le(b, 0, 4), Le(b, 0, 4);
  b.insert(b.end(), 16, 0x80);
  return b;
}

// A little-endian TIFF of one directory: 8-bit samples in one strip of rowsPerStrip rows (or all),
// uncompressed, and a few bytes of it.
inline std::vector<std::uint8_t> DeclaredTiff(std::uint32_t width, std::uint32_t height, std::uint16_t samples,
                                              std::uint32_t rowsPerStrip) {
  using namespace declared_detail;
  std::vector<std::uint8_t> b = {'I', 'I', 42, 0};
  Le(b, 8, 4);
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  const std::uint32_t depthsAt = 8 + 2 + 10 * 12 + 4, dataAt = depthsAt + 2 * samples;
  const Entry entries[] = {
      {256, 4, 1, width},  {257, 4, 1, height},
      {258, 3, samples, samples <= 2 ? 8u | (samples == 2 ? 8u << 16 : 0u) : depthsAt},
      {259, 3, 1, 1},      {262, 3, 1, samples >= 3 ? 2u : 1u},
      {273, 4, 1, dataAt}, {277, 3, 1, samples},
      {278, 4, 1, rowsPerStrip}, {279, 4, 1, 16},
      {284, 3, 1, 1},
  };
  Le(b, 10, 2);
  for (const Entry& e : entries) Le(b, e.tag, 2), Le(b, e.type, 2), Le(b, e.count, 4), Le(b, e.value, 4);
  Le(b, 0, 4);
  for (int i = 0; i < samples; ++i) Le(b, 8, 2);
  b.insert(b.end(), 16, 0x80);
  return b;
}

// A little-endian TIFF of one directory holding the entries given as they are (SHORT or LONG values
// that fit in the entry, in the order given), followed by the data bytes; an entry whose value is
// kTiffDataAt points at the data.
struct TiffEntry {
  std::uint16_t tag, type;
  std::uint32_t count, value;
};
inline constexpr std::uint32_t kTiffDataAt = 0xFFFFFFFFu;

inline std::vector<std::uint8_t> TiffOfEntries(const std::vector<TiffEntry>& entries,
                                               const std::vector<std::uint8_t>& data) {
  using namespace declared_detail;
  std::vector<std::uint8_t> b = {'I', 'I', 42, 0};
  Le(b, 8, 4);
  const std::uint32_t dataAt = static_cast<std::uint32_t>(8 + 2 + 12 * entries.size() + 4);
  Le(b, entries.size(), 2);
  for (const TiffEntry& e : entries)
    Le(b, e.tag, 2), Le(b, e.type, 2), Le(b, e.count, 4), Le(b, e.value == kTiffDataAt ? dataAt : e.value, 4);
  Le(b, 0, 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A zlib stream of count bytes of one value, in one block of the fixed codes: the value, then
// repeats of the longest match at distance one (13 bits for 258 bytes), the rest as literals.
inline std::vector<std::uint8_t> ZlibOfRepeats(std::uint8_t value, std::uint64_t count) {
  std::vector<std::uint8_t> b = {0x78, 0x01};
  std::uint32_t acc = 0;
  int used = 0;
  auto bits = [&](std::uint32_t v, int n) {  // the low n bits, first bit first
    for (int i = 0; i < n; ++i) {
      acc |= ((v >> i) & 1u) << used;
      if (++used == 8) b.push_back(static_cast<std::uint8_t>(acc)), acc = 0, used = 0;
    }
  };
  auto code = [&](std::uint32_t c, int n) {  // a Huffman code, its top bit first
    for (int i = n - 1; i >= 0; --i) bits((c >> i) & 1u, 1);
  };
  auto literal = [&] { value < 144 ? code(0x30 + value, 8) : code(0x190 + value - 144, 9); };
  bits(1, 1), bits(1, 2);  // the last block, fixed codes
  std::uint64_t left = count;
  if (left > 0) literal(), --left;
  for (; left >= 258; left -= 258) code(0xC5, 8), code(0, 5);  // length 258, distance 1
  for (; left > 0; --left) literal();
  code(0, 7);  // end of block
  if (used) b.push_back(static_cast<std::uint8_t>(acc));
  std::uint32_t a = 1, s = 0;
  for (std::uint64_t i = 0; i < count; ++i) a = (a + value) % 65521, s = (s + a) % 65521;
  declared_detail::Be(b, (std::uint64_t{s} << 16) | a, 4);
  return b;
}

// A grey 8-bit TIFF whose directory gives its size twice: first width x height (what libtiff keeps),
// deflated strips of 36 rows that all share one stream, then 40 x 30 (what a reader keeping the
// last entry sees).
inline std::vector<std::uint8_t> TiffSizedTwice(std::uint32_t width, std::uint32_t height) {
  using namespace declared_detail;
  constexpr std::uint32_t kRows = 36, kEntries = 13, kTablesAt = 8 + 2 + 12 * kEntries + 4;
  const std::uint32_t strips = (height + kRows - 1) / kRows;
  const std::vector<std::uint8_t> stream = ZlibOfRepeats(0x80, std::uint64_t{width} * kRows);
  const std::uint32_t countsAt = kTablesAt + 4 * strips, streamAt = countsAt + 4 * strips;
  std::vector<std::uint8_t> data;
  for (std::uint32_t i = 0; i < strips; ++i) Le(data, streamAt, 4);
  for (std::uint32_t i = 0; i < strips; ++i) Le(data, stream.size(), 4);
  data.insert(data.end(), stream.begin(), stream.end());
  return TiffOfEntries({{256, 4, 1, width}, {257, 4, 1, height}, {256, 4, 1, 40}, {257, 4, 1, 30},
                        {258, 3, 1, 8}, {259, 3, 1, 8}, {262, 3, 1, 1}, {273, 4, strips, kTablesAt},
                        {277, 3, 1, 1}, {278, 4, 1, kRows}, {279, 4, strips, countsAt}, {284, 3, 1, 1},
                        {296, 3, 1, 2}},
                       data);
}

// A grey 8-bit TIFF of width x strips pixels in strips of one row, each strip's offset and byte count
// in the tables (all strips share the same bytes).
inline std::vector<std::uint8_t> TiffOfStrips(std::uint32_t width, std::uint32_t strips) {
  using namespace declared_detail;
  const std::uint32_t entries = 10, tablesAt = 8 + 2 + 12 * entries + 4;
  const std::uint32_t countsAt = tablesAt + 4 * strips, pixelsAt = countsAt + 4 * strips;
  std::vector<std::uint8_t> tables;
  for (std::uint32_t i = 0; i < strips; ++i) Le(tables, pixelsAt, 4);
  for (std::uint32_t i = 0; i < strips; ++i) Le(tables, width, 4);
  tables.insert(tables.end(), width, 0x80);
  const std::uint32_t one = strips == 1;  // a single value sits in the entry
  return TiffOfEntries({{256, 4, 1, width}, {257, 4, 1, strips}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                        {273, 4, strips, one ? pixelsAt : tablesAt}, {277, 3, 1, 1}, {278, 4, 1, 1},
                        {279, 4, strips, one ? width : countsAt}, {284, 3, 1, 1}},
                       tables);
}

// A WSQ picture with a frame header for each size given (a decoder decodes the last), the 5/3
// filter pair, a quantisation table that codes no subband, one Huffman table and one block of one
// byte: every pixel decodes to the same grey.
inline std::vector<std::uint8_t> WsqOfFrames(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& sizes) {
  using namespace declared_detail;
  std::vector<std::uint8_t> b = {0xFF, 0xA0};
  // Filters: lowpass (-1 2 6 2 -1) / 8 and highpass (-1 2 -1) / 2, each as its half from the middle
  // tap: sign, exponent, value.
  b.insert(b.end(), {0xFF, 0xA4, 0, 2 + 2 + 5 * 6, 5, 3});
  for (auto [sign, exponent, value] : {std::tuple{0, 2, 75}, {0, 2, 25}, {1, 3, 125}, {0, 0, 1}, {1, 1, 5}})
    b.push_back(static_cast<std::uint8_t>(sign)), b.push_back(static_cast<std::uint8_t>(exponent)), Be(b, value, 4);
  b.insert(b.end(), {0xFF, 0xA5, 0x01, 0x85, 0, 0, 0});  // bin centre 0, then 64 subbands of bin width 0
  b.insert(b.end(), 6 * 64, 0);
  b.insert(b.end(), {0xFF, 0xA6, 0x00, 0x17, 0x00});
  for (int length = 1; length <= 16; ++length) b.push_back(length == 3 ? 4 : 0);
  b.insert(b.end(), {181, 179, 106, 1});
  for (auto [width, height] : sizes) {
    b.insert(b.end(), {0xFF, 0xA2, 0x00, 0x11, 0, 255});
    Be(b, height, 2), Be(b, width, 2);
    b.insert(b.end(), {0, 0, 128, 0, 0, 1, 0, 0, 0});  // shift 128, scale 1, encoder, software
  }
  b.insert(b.end(), {0xFF, 0xA3, 0x00, 0x03, 0x00, 0x00, 0xFF, 0xA1});
  return b;
}

// A grey TIFF of JPEG-coded strips of rows rows that all share one progressive stream: its DC scan,
// then scans more scans of every AC coefficient that end every block at once (an end-of-band run of
// 2^14), so each scan is two bytes that make a decoder walk every block of the strip.
inline std::vector<std::uint8_t> TiffOfJpegStrips(std::uint32_t width, std::uint32_t height, std::uint32_t rows,
                                                  int scans) {
  using namespace declared_detail;
  std::vector<std::uint8_t> j = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  j.insert(j.end(), 64, 1);
  j.insert(j.end(), {0xFF, 0xC2, 0, 11, 8});
  Be(j, rows, 2), Be(j, width, 2);
  j.insert(j.end(), {1, 1, 0x11, 0});
  for (std::uint8_t table : {0x00, 0x10}) {  // one code of one bit: DC difference 0, and EOB run 2^14
    j.insert(j.end(), {0xFF, 0xC4, 0, 2 + 17 + 1, table, 1});
    j.insert(j.end(), 15, 0);
    j.push_back(table == 0 ? 0x00 : 0xE0);
  }
  j.insert(j.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 0, 0});
  j.insert(j.end(), (std::size_t{width / 8} * (rows / 8) + 7) / 8, 0);
  for (int s = 0; s < scans; ++s) j.insert(j.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 1, 63, 0, 0x00, 0x01});
  j.insert(j.end(), {0xFF, 0xD9});
  const std::uint32_t strips = (height + rows - 1) / rows, entries = 10, tablesAt = 8 + 2 + 12 * entries + 4;
  const std::uint32_t countsAt = tablesAt + 4 * strips, streamAt = countsAt + 4 * strips;
  std::vector<std::uint8_t> data;
  for (std::uint32_t i = 0; i < strips; ++i) Le(data, streamAt, 4);
  for (std::uint32_t i = 0; i < strips; ++i) Le(data, j.size(), 4);
  data.insert(data.end(), j.begin(), j.end());
  const bool one = strips == 1;
  return TiffOfEntries({{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8}, {259, 3, 1, 7}, {262, 3, 1, 1},
                        {273, 4, strips, one ? streamAt - 8 : tablesAt}, {277, 3, 1, 1}, {278, 4, 1, rows},
                        {279, 4, strips, one ? static_cast<std::uint32_t>(j.size()) : countsAt}, {284, 3, 1, 1}},
                       one ? j : data);
}

// A GIF whose logical screen is of the size given, with a picture of one pixel on it.
inline std::vector<std::uint8_t> DeclaredGif(std::uint16_t width, std::uint16_t height) {
  using namespace declared_detail;
  std::vector<std::uint8_t> b;
  Text(b, "GIF89a");
  Le(b, width, 2), Le(b, height, 2);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF});            // two colours
  b.insert(b.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B});  // one pixel, the end
  return b;
}

namespace declared_detail {

// A GIF's header, its screen of two colours, and the descriptor of a picture of frameWidth x
// frameHeight at its corner (the picture's data to follow).
inline std::vector<std::uint8_t> GifUpToPicture(std::uint16_t width, std::uint16_t height, std::uint16_t frameWidth,
                                                std::uint16_t frameHeight) {
  std::vector<std::uint8_t> b;
  Text(b, "GIF89a");
  Le(b, width, 2), Le(b, height, 2);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF});  // two colours
  b.push_back(0x2C), Le(b, 0, 2), Le(b, 0, 2), Le(b, frameWidth, 2), Le(b, frameHeight, 2);
  return b;
}

}  // namespace declared_detail

// A GIF whose picture is of frameWidth x frameHeight on a logical screen of the size given, with a
// few bytes of its data.
inline std::vector<std::uint8_t> GifFrameOnScreen(std::uint16_t width, std::uint16_t height, std::uint16_t frameWidth,
                                                  std::uint16_t frameHeight) {
  std::vector<std::uint8_t> b = declared_detail::GifUpToPicture(width, height, frameWidth, frameHeight);
  b.insert(b.end(), {0, 2, 2, 0x44, 0x01, 0, 0x3B});
  return b;
}

// A GIF whose picture, frameWidth x frameHeight of the first colour on a logical screen of the size
// given, is whole: every pixel is coded, in LZW's longest strings (1.5 bytes for every 4090
// pixels once the code table is full), so giflib decodes all of it, however small the screen.
inline std::vector<std::uint8_t> WholeGifFrameOnScreen(std::uint16_t width, std::uint16_t height,
                                                       std::uint16_t frameWidth, std::uint16_t frameHeight) {
  using namespace declared_detail;
  std::vector<std::uint8_t> b = GifUpToPicture(width, height, frameWidth, frameHeight);
  b.push_back(0);
  b.push_back(2);  // the least code size: clear is 4, the end 5, the first new code 6
  std::vector<std::uint8_t> data;
  std::uint32_t acc = 0;
  int used = 0, codeBits = 3;
  auto put = [&](std::uint32_t code) {  // first bit first, as the decoder reads it
    acc |= code << used, used += codeBits;
    for (; used >= 8; used -= 8, acc >>= 8) data.push_back(static_cast<std::uint8_t>(acc));
  };
  const std::uint64_t pixels = std::uint64_t{frameWidth} * frameHeight;
  std::uint64_t coded = 1;
  put(4), put(0);  // clear, then one pixel
  // Each new code is the one the decoder is about to make (the last string and its first pixel):
  // one pixel longer than the last. The last code is left free, so the table never overwrites the
  // longest string kept.
  std::uint32_t next = 6;
  for (; next < 4095 && coded < pixels; ++next) {
    put(next);
    coded += next - 4;
    if (next + 1 == (1u << codeBits) && codeBits < 12) ++codeBits;
  }
  for (; coded < pixels; coded += next - 5) put(next - 1);
  put(5);
  if (used > 0) data.push_back(static_cast<std::uint8_t>(acc));
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    b.push_back(static_cast<std::uint8_t>(n));
    b.insert(b.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
  }
  b.insert(b.end(), {0, 0x3B});
  return b;
}

// A PBM whose size follows a comment that a carriage return ends (as OpenCV reads it): what a
// reader ending comments at line feeds alone takes for a comment hides the size, and it reads the
// 40 x 30 after it. With whole, every row of the declared size is there (width x height / 8 bytes
// of zeros), so a reader that takes the size decodes all of it.
inline std::vector<std::uint8_t> PbmBehindCrComment(std::uint32_t width, std::uint32_t height, bool whole) {
  using namespace declared_detail;
  std::vector<std::uint8_t> b;
  Text(b, "P4 #\r " + std::to_string(width) + " " + std::to_string(height) + " #\n40 30\n");
  b.resize(b.size() + (whole ? std::size_t{(width + 7) / 8} * height : 150), 0);
  return b;
}

// A JP2 file: the signature, the file type, the header box (the picture's size and colour) and the
// code stream in a box that runs to the end of the file.
inline std::vector<std::uint8_t> BoxedCodeStream(const std::vector<std::uint8_t>& stream, std::uint32_t width,
                                                 std::uint32_t height, std::uint16_t components) {
  using namespace declared_detail;
  std::vector<std::uint8_t> b = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  Be(b, 20, 4), Text(b, "ftyp"), Text(b, "jp2 "), Be(b, 0, 4), Text(b, "jp2 ");
  Be(b, 8 + 22 + 15, 4), Text(b, "jp2h");
  Be(b, 22, 4), Text(b, "ihdr"), Be(b, height, 4), Be(b, width, 4), Be(b, components, 2);
  b.insert(b.end(), {7, 7, 0, 0});
  Be(b, 15, 4), Text(b, "colr");
  b.insert(b.end(), {1, 0, 0});
  Be(b, components >= 3 ? 16 : 17, 4);  // sRGB or grey
  Be(b, 0, 4), Text(b, "jp2c");
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

// How a code stream codes its tile: wavelet levels, code-block sides (exponents, 2 to 10), the
// precinct sizes of each resolution (a byte each: width exponent, height exponent above it; none:
// the largest) and layers. OpenJPEG sets up its structures for every precinct and code-block.
struct CodingStyle {
  std::uint8_t levels = 0;
  std::uint8_t blockWidth = 6, blockHeight = 6;
  std::vector<std::uint8_t> precincts;
  std::uint16_t layers = 1;
  std::uint8_t progressions = 0;  // POC entries in the main header, each over every packet
  // Every band's exponent (no quantisation, two guard bits): its most bit-planes are exponent + 1.
  std::uint8_t exponent = 8;
};

namespace declared_detail {

inline void Cod(std::vector<std::uint8_t>& b, const CodingStyle& c) {
  b.insert(b.end(), {0xFF, 0x52});
  Be(b, 12 + c.precincts.size(), 2);
  b.push_back(c.precincts.empty() ? 0 : 1);  // precincts given
  b.push_back(0), Be(b, c.layers, 2), b.push_back(0);
  b.insert(b.end(), {c.levels, static_cast<std::uint8_t>(c.blockWidth - 2),
                     static_cast<std::uint8_t>(c.blockHeight - 2), 0, 1});
  b.insert(b.end(), c.precincts.begin(), c.precincts.end());
}

}  // namespace declared_detail

// A code stream of 8-bit unsigned components in one tile, coded as main says, and one tile part of
// the packets given (one byte of nothing by default) whose header may code the tile otherwise
// (tilePart).
inline std::vector<std::uint8_t> CodedStream(std::uint32_t width, std::uint32_t height,
                                             std::uint16_t components, const CodingStyle& main,
                                             const CodingStyle* tilePart = nullptr,
                                             const std::vector<std::uint8_t>& packets = {0}) {
  using namespace declared_detail;
  std::vector<std::uint8_t> b = {0xFF, 0x4F, 0xFF, 0x51};
  Be(b, 38 + 3 * components, 2), Be(b, 0, 2);
  Be(b, width, 4), Be(b, height, 4), Be(b, 0, 4), Be(b, 0, 4), Be(b, width, 4), Be(b, height, 4), Be(b, 0, 4),
      Be(b, 0, 4);
  Be(b, components, 2);
  for (int c = 0; c < components; ++c) b.insert(b.end(), {7, 1, 1});
  Cod(b, main);
  const std::size_t bands = 3u * std::max(main.levels, tilePart ? tilePart->levels : std::uint8_t{0}) + 1;
  b.insert(b.end(), {0xFF, 0x5C}), Be(b, 3 + bands, 2), b.push_back(0x40);  // QCD: none, two guard bits
  b.insert(b.end(), bands, static_cast<std::uint8_t>(main.exponent << 3));
  if (main.progressions > 0) {  // POC: resolutions, components and layers from the first to the last
    b.insert(b.end(), {0xFF, 0x5F}), Be(b, 2 + 7 * main.progressions, 2);
    for (int i = 0; i < main.progressions; ++i) {
      b.insert(b.end(), {0, 0}), Be(b, main.layers, 2), b.push_back(33),
          b.push_back(static_cast<std::uint8_t>(components));
      b.push_back(0);
    }
  }
  std::vector<std::uint8_t> header;
  if (tilePart) Cod(header, *tilePart);
  b.insert(b.end(), {0xFF, 0x90, 0, 10, 0, 0});  // SOT: tile 0, the tile part's length, part 0 of 1
  Be(b, 12 + header.size() + 2 + packets.size(), 4), b.insert(b.end(), {0, 1});
  b.insert(b.end(), header.begin(), header.end());
  b.insert(b.end(), {0xFF, 0x93});  // SOD
  b.insert(b.end(), packets.begin(), packets.end());
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// A JP2 file of a grey code stream whose samples index a palette of columns colours (one entry),
// every column mapped to a component of its own: OpenJPEG decodes as many components as columns.
inline std::vector<std::uint8_t> PalettedJp2(const std::vector<std::uint8_t>& stream, std::uint32_t width,
                                             std::uint32_t height, std::uint8_t columns) {
  using namespace declared_detail;
  std::vector<std::uint8_t> pclr, cmap;
  Be(pclr, 1, 2), pclr.push_back(columns);
  pclr.insert(pclr.end(), columns, 7);     // 8 bits a column
  pclr.insert(pclr.end(), columns, 0x80);  // the entry
  for (int i = 0; i < columns; ++i)
    Be(cmap, 0, 2), cmap.push_back(1), cmap.push_back(static_cast<std::uint8_t>(i));
  std::vector<std::uint8_t> b = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  Be(b, 20, 4), Text(b, "ftyp"), Text(b, "jp2 "), Be(b, 0, 4), Text(b, "jp2 ");
  Be(b, 8 + 22 + 15 + 8 + pclr.size() + 8 + cmap.size(), 4), Text(b, "jp2h");
  Be(b, 22, 4), Text(b, "ihdr"), Be(b, height, 4), Be(b, width, 4), Be(b, 1, 2);
  b.insert(b.end(), {7, 7, 0, 0});
  Be(b, 15, 4), Text(b, "colr"), b.insert(b.end(), {1, 0, 0}), Be(b, 16, 4);  // sRGB
  Be(b, 8 + pclr.size(), 4), Text(b, "pclr"), b.insert(b.end(), pclr.begin(), pclr.end());
  Be(b, 8 + cmap.size(), 4), Text(b, "cmap"), b.insert(b.end(), cmap.begin(), cmap.end());
  Be(b, 0, 4), Text(b, "jp2c");
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

// One-sample precincts in the lowest (here the only) resolution: every sample is a precinct of
// one code-block.
inline CodingStyle SamplePrecincts() { return CodingStyle{0, 6, 6, {0x00}, 1, 0}; }

// ---- Small files whose coding multiplies what a reader does or holds ---------------------------

// A grey 8-bit TIFF of 16 x 16 whose directory also holds as many private tags as asked (numbers
// from 60000 up, unknown to every reader), BYTE and UNDEFINED by turns, each of dataBytes, all
// pointing at the same bytes of the file: libtiff reads every tag's data into a copy of its own as
// it reads the directory, so the file's megabyte is held once a tag (a directory holds up to 4096
// entries).
inline std::vector<std::uint8_t> TiffOfRepeatedTagData(std::uint32_t tags, std::uint32_t dataBytes = 1u << 20) {
  std::vector<TiffEntry> entries = {{256, 4, 1, 16}, {257, 4, 1, 16}, {258, 3, 1, 8},   {259, 3, 1, 1},
                                    {262, 3, 1, 1},  {273, 4, 1, kTiffDataAt},           {277, 3, 1, 1},
                                    {278, 4, 1, 16}, {279, 4, 1, 256}, {284, 3, 1, 1}};
  for (std::uint32_t i = 0; i < tags; ++i)
    entries.push_back({static_cast<std::uint16_t>(60000 + i), static_cast<std::uint16_t>(i % 2 ? 7 : 1), dataBytes,
                       kTiffDataAt});
  // The pixels start the data every tag points at.
  return TiffOfEntries(entries, std::vector<std::uint8_t>(std::max<std::uint32_t>(dataBytes, 256), 0x80));
}

// A grey code stream of width x height in one precinct of code-blocks of 4 x 4 samples (every
// code-block of the picture in it), and layers quality layers whose packets are each the byte 0x80:
// a packet with something in it that includes nothing. OpenJPEG reads every code-block's inclusion
// in every such packet: a byte costs as much as a pass over all the picture's code-blocks. Up to
// 999 layers: past that, OpenJPEG's inclusion trees take every code-block as included.
inline std::vector<std::uint8_t> QualityLayersCodeStream(std::uint32_t width, std::uint32_t height,
                                                         std::uint16_t layers) {
  return CodedStream(width, height, 1, CodingStyle{0, 2, 2, {}, layers, 0},
                     nullptr, std::vector<std::uint8_t>(layers, 0x80));
}

namespace declared_detail {

// A packet header's bits, first bit first; after a byte of 0xFF the next byte holds seven.
class PacketBits {
 public:
  void Put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      byte_ = static_cast<std::uint8_t>(byte_ << 1 | ((value >> i) & 1u));
      if (++used_ == room_) Flush();
    }
  }
  std::vector<std::uint8_t> Finish() {
    if (used_ > 0) byte_ = static_cast<std::uint8_t>(byte_ << (room_ - used_)), Flush();
    if (!out_.empty() && out_.back() == 0xFF) out_.push_back(0);  // the reader takes a byte after 0xFF
    return std::move(out_);
  }

 private:
  void Flush() {
    out_.push_back(byte_);
    room_ = byte_ == 0xFF ? 7 : 8;
    byte_ = 0, used_ = 0;
  }
  std::vector<std::uint8_t> out_;
  std::uint8_t byte_ = 0;
  int used_ = 0, room_ = 8;
};

// Tag tree nodes of a grid of across x down leaves, level by level up to the root: each is coded
// once, the first time a leaf below it is.
class TagTree {
 public:
  TagTree(std::uint32_t across, std::uint32_t down) {
    for (;;) {
      sides_.push_back({across, down});
      coded_.emplace_back(std::size_t{across} * down, false);
      if (across * down <= 1) break;
      across = (across + 1) / 2, down = (down + 1) / 2;
    }
  }
  // Codes the leaf's value as 0: a bit of 1 for each node on its way from the root not coded yet.
  void CodeZero(PacketBits& bits, std::uint32_t x, std::uint32_t y) {
    for (std::size_t level = sides_.size(); level-- > 0;) {
      const std::size_t at = std::size_t{y >> level} * sides_[level].first + (x >> level);
      if (coded_[level][at]) continue;
      coded_[level][at] = true;
      bits.Put(1, 1);
    }
  }

 private:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sides_;
  std::vector<std::vector<bool>> coded_;
};

}  // namespace declared_detail

// A code stream of width x height of components components in code-blocks of 64 x 64, one
// precinct a component, whose bands have 29 bit-planes at most (an exponent of 28 with two guard
// bits), which OpenJPEG takes for 30 in a code-block of no missing bit-plane: every code-block is
// in the first packet with all 88 coding passes of 30 bit-planes on one byte of data. OpenJPEG
// runs every pass over all 4096 samples of every code-block, 88 passes over the picture, for some
// four and a half bytes a code-block.
inline std::vector<std::uint8_t> CodingPassesCodeStream(std::uint32_t width, std::uint32_t height,
                                                        std::uint16_t components) {
  using namespace declared_detail;
  constexpr int kPasses = 88;  // one cleanup pass on the first bit-plane, three on each of 29 more
  const std::uint32_t across = (width + 63) / 64, down = (height + 63) / 64;
  PacketBits bits;
  bits.Put(1, 1);  // something in the packet
  TagTree inclusion(across, down), zeroPlanes(across, down);
  for (std::uint32_t y = 0; y < down; ++y)
    for (std::uint32_t x = 0; x < across; ++x) {
      inclusion.CodeZero(bits, x, y);   // included in the first layer
      zeroPlanes.CodeZero(bits, x, y);  // no missing bit-plane
      bits.Put(0x1FF, 9), bits.Put(kPasses - 37, 7);  // 37 to 164 passes
      bits.Put(0, 1);                                 // the length's bits as they start: 3
      bits.Put(1, 3 + 6);                             // plus log2 of the passes; one byte
    }
  std::vector<std::uint8_t> packet = bits.Finish();
  packet.resize(packet.size() + std::size_t{across} * down, 0);  // the byte of every code-block
  std::vector<std::uint8_t> packets;
  for (int c = 0; c < components; ++c) packets.insert(packets.end(), packet.begin(), packet.end());
  CodingStyle style;
  style.exponent = 28;
  return CodedStream(width, height, components, style, nullptr, packets);
}

namespace declared_detail {

// A grey 8-bit TIFF of width x height in JPEG-coded strips of rows rows, every strip at one offset
// holding stream; each strip's byte count is the stream's size, the first strip's firstBytes when
// given.
inline std::vector<std::uint8_t> TiffOfSharedJpegStrips(std::uint32_t width, std::uint32_t height, std::uint32_t rows,
                                                        const std::vector<std::uint8_t>& stream,
                                                        std::uint32_t firstBytes = 0) {
  const std::uint32_t strips = (height + rows - 1) / rows, entries = 10, tablesAt = 8 + 2 + 12 * entries + 4;
  const std::uint32_t countsAt = tablesAt + 4 * strips, streamAt = countsAt + 4 * strips;
  std::vector<std::uint8_t> data;
  for (std::uint32_t i = 0; i < strips; ++i) Le(data, streamAt, 4);
  for (std::uint32_t i = 0; i < strips; ++i) Le(data, i == 0 && firstBytes ? firstBytes : stream.size(), 4);
  data.insert(data.end(), stream.begin(), stream.end());
  return TiffOfEntries({{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8}, {259, 3, 1, 7},
                        {262, 3, 1, 1}, {273, 4, strips, tablesAt}, {277, 3, 1, 1}, {278, 4, 1, rows},
                        {279, 4, strips, countsAt}, {284, 3, 1, 1}},
                       data);
}

}  // namespace declared_detail

// A grey TIFF of JPEG-coded strips of 8 rows that all share one stream of 99 scans (libtiff's most):
// arithmetic-coded and progressive, its DC scan and 98 AC scans of no data, restarting at every
// block. Each scan walks every block of its strip, and each block restarts the decoder (some sixty
// decisions on no data), in a kilobyte shared by every strip. With firstStripScans, the first
// strip's byte count ends after that many scans (the others run to the stream's end), so a reader
// that counts a shared stream's scans once, by the first strip, counts too few.
inline std::vector<std::uint8_t> TiffOfRestartingJpegStrips(std::uint16_t width, std::uint32_t height,
                                                            int firstStripScans = 0) {
  using namespace declared_detail;
  constexpr std::uint16_t kRows = 8;
  const std::vector<std::uint8_t> stream = ScannedJpeg({width, kRows, 1, 99, true, 1, true});
  std::uint32_t firstBytes = 0;
  for (std::size_t i = 0, seen = 0; firstStripScans > 0 && i + 1 < stream.size(); ++i)
    if (stream[i] == 0xFF && stream[i + 1] == 0xDA && ++seen == static_cast<std::size_t>(firstStripScans) + 1) {
      firstBytes = static_cast<std::uint32_t>(i);
      break;
    }
  return TiffOfSharedJpegStrips(width, height, kRows, stream, firstBytes);
}

// A 1 x 1 grey PNG whose compressed data goes on after the picture's one row: a zlib stream of
// inflatedMiB mebibytes of zeros in about a kilobyte of file each, which libpng inflates to its
// end after the picture, a kilobyte at a time.
inline std::vector<std::uint8_t> PngOfLongZlibStream(std::uint32_t inflatedMiB) {
  return DeclaredPng(1, 1, 0, 8, declared_detail::ZlibOfRepeated(std::uint64_t{inflatedMiB} << 20));
}

// The head of a grey TIFF of width x height in one JPEG-coded strip of stripBytes: the header, the
// directory and stream at the strip's start. The file runs on with zeros to the strip's end,
// head.size() - stream.size() + stripBytes in all, which the caller makes (a sparse file).
inline std::vector<std::uint8_t> TiffOfOneLongJpegStripHead(std::uint32_t width, std::uint32_t height,
                                                            const std::vector<std::uint8_t>& stream,
                                                            std::uint32_t stripBytes) {
  return TiffOfEntries({{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8}, {259, 3, 1, 7}, {262, 3, 1, 1},
                        {273, 4, 1, kTiffDataAt}, {277, 3, 1, 1}, {278, 4, 1, height}, {279, 4, 1, stripBytes},
                        {284, 3, 1, 1}},
                       stream);
}

// A grey TIFF of width x (8 x strips) in JPEG-coded strips of 8 rows that all share one stream whose
// header holds tableBytes of Huffman table segments (each of a few bytes, every one defining the
// same table again) before its frame: libjpeg reads every strip's header whole, so each strip
// costs a parse of all of them.
inline std::vector<std::uint8_t> TiffOfJpegStripsSharingTables(std::uint16_t width, std::uint32_t strips,
                                                               std::uint32_t tableBytes) {
  using namespace declared_detail;
  std::vector<std::uint8_t> j = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  j.insert(j.end(), 64, 1);
  // A DC table of one code of one bit, for a difference of 0 (22 bytes a segment).
  const std::vector<std::uint8_t> table = {0xFF, 0xC4, 0, 20, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
  for (std::uint32_t n = 0; n + table.size() <= tableBytes; n += static_cast<std::uint32_t>(table.size()))
    j.insert(j.end(), table.begin(), table.end());
  j.insert(j.end(), {0xFF, 0xC0, 0, 11, 8, 0, 8});
  Be(j, width, 2);
  j.insert(j.end(), {1, 1, 0x11, 0});
  for (std::uint8_t t : {0x00, 0x10}) {  // one code of one bit: a DC difference of 0, the end of a block
    j.insert(j.end(), {0xFF, 0xC4, 0, 20, t, 1});
    j.insert(j.end(), 15, 0);
    j.push_back(0x00);
  }
  j.insert(j.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
  j.insert(j.end(), width / 8 / 4 + 1, 0);  // two bits of zeros a block
  j.insert(j.end(), {0xFF, 0xD9});
  return TiffOfSharedJpegStrips(width, strips * 8, 8, j);
}

// A grey 8-bit TIFF of width x height in one deflate-coded tile of tileSide x tileSide: a tile is
// decoded whole, whatever part of it the picture takes, so a reader inflates and converts
// tileSide x tileSide samples for a picture of a few (some two kilobytes of file a megabyte).
inline std::vector<std::uint8_t> TiffInOneLargeTile(std::uint32_t width, std::uint32_t height, std::uint32_t tileSide) {
  const std::vector<std::uint8_t> tile = declared_detail::ZlibOfRepeated(std::uint64_t{tileSide} * tileSide, 0x80);
  return TiffOfEntries({{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8}, {259, 3, 1, 8}, {262, 3, 1, 1},
                        {277, 3, 1, 1}, {284, 3, 1, 1}, {322, 4, 1, tileSide}, {323, 4, 1, tileSide},
                        {324, 4, 1, kTiffDataAt}, {325, 4, 1, static_cast<std::uint32_t>(tile.size())}},
                       tile);
}

struct DeclaredPicture {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// One or more small files of every format read here, each declaring far more than any reader
// decodes: the sizes alone, the bytes a sample, the coefficients a progressive JPEG keeps, the strip
// tables of a TIFF, the tiles and components of a JPEG 2000 code stream, and grid values that a
// signed 32-bit reading turns into other tiles.
inline std::vector<DeclaredPicture> HostilePictures() {
  using namespace declared_detail;
  std::vector<DeclaredPicture> all;
  const CodeStreamGrid wide{680, 393471, 0, 0, 76, 856, 0, 0};  // 9 x 460 tiles
  all.push_back({"j2k 680x393471 in 9x460 tiles, 4 components", DeclaredCodeStream(wide, 4)});
  all.push_back({"jp2 680x393471 in 9x460 tiles, 4 components", BoxedCodeStream(DeclaredCodeStream(wide, 4), 680, 393471, 4)});
  all.push_back({"j2k 680x393471 in 9x460 tiles, 64 components", DeclaredCodeStream(wide, 64)});
  all.push_back({"j2k 1x1 in 65535 tiles by values past 2^31",
                 DeclaredCodeStream({1, 0xFFFFFFFFu, 0, 0xFFFFFFFEu, 1, 0xFFFFFFFDu, 0, 196600}, 1)});
  all.push_back({"j2k 9500x9500, 3 components in one tile", DeclaredCodeStream(9500, 9500, 3, 9500, 9500)});
  all.push_back({"png 20000x20000 RGBA, 16 bits", DeclaredPng(20000, 20000, 6, 16)});
  all.push_back({"png 16384x16384 RGBA, 16 bits", DeclaredPng(16384, 16384, 6, 16)});
  all.push_back({"png 32767x32767 grey, 1 bit", DeclaredPng(32767, 32767, 0, 1)});
  all.push_back({"jpeg 65500x65500 baseline", DeclaredJpeg(65500, 65500, false)});
  all.push_back({"jpeg 16000x16000 progressive", DeclaredJpeg(16000, 16000, true)});
  // Scans without data, each a walk over every block of its component.
  all.push_back({"jpeg 11584x11584 progressive, 2500 empty scans", ScannedJpeg({11584, 11584, 1, 2500})});
  all.push_back({"jpeg 7720x7720 progressive, 4000 empty scans", ScannedJpeg({7720, 7720, 1, 4000})});
  // The largest the kit takes (CMYK keeps the most coefficients) with the most scans.
  all.push_back({"jpeg 9872x9872 CMYK progressive, 256 empty scans", ScannedJpeg({9872, 9872, 4, 256})});
  all.push_back({"bmp 30000x30000, 24 bits", DeclaredBmp(30000, 30000)});
  all.push_back({"bmp 30000x-30000 top-down, 24 bits", DeclaredBmp(30000, -30000)});
  all.push_back({"tiff 30000x30000 RGB", DeclaredTiff(30000, 30000, 3, 30000)});
  all.push_back({"tiff 1x268435456 in one-row strips", DeclaredTiff(1, 1u << 28, 1, 1)});
  all.push_back({"gif 65535x65535 screen", DeclaredGif(65535, 65535)});
  std::vector<std::uint8_t> pgx;
  Text(pgx, "PG ML + 8 20000 20000\n"), pgx.insert(pgx.end(), 16, 0);
  all.push_back({"pgx 20000x20000", pgx});
  std::vector<std::uint8_t> ppm;
  Text(ppm, "P6\n30000 30000\n255\n"), ppm.insert(ppm.end(), 16, 0);
  all.push_back({"ppm 30000x30000", ppm});
  std::vector<std::uint8_t> pgm;
  Text(pgm, "P5\n# 16 bits a sample\n16384 16384\n65535\n"), pgm.insert(pgm.end(), 16, 0);
  all.push_back({"pgm 16384x16384, 16 bits", pgm});
  std::vector<std::uint8_t> ras;
  for (std::uint32_t word : {0x59A66A95u, 30000u, 30000u, 24u, 0u, 1u, 0u, 0u}) Be(ras, word, 4);
  ras.insert(ras.end(), 16, 0);
  all.push_back({"sun raster 30000x30000, 24 bits", ras});
  // Metadata that libpng would inflate and keep: 200 texts and a profile of 7.9 MB each (libpng's
  // default limit is 8 MB a chunk and 1000 chunks), in 1.6 MB.
  all.push_back({"png 16x16 RGB with 200 texts and a profile of 7.9 MB each", PngMetadataBomb(100, 7900000)});
  // Whole pictures (zero pixels) of the largest size each read accepts, and beyond: in colour,
  // 3 bytes a pixel and the copy handed out; as stored, 8 bytes a pixel and the 8-bit copy; facematch's
  // 2^26 pixels; the kit's 2^28 pixels, at 16 bits more than a colour read and a copy hold.
  all.push_back({"png 13374x13374 RGBA, 16 bits, whole", WholePng(13374, 13374, 6, 16)});
  all.push_back({"png 13374x13374 RGBA, 16 bits, interlaced, whole", WholePng(13374, 13374, 6, 16, true)});
  all.push_back({"png 9459x9459 RGBA, 16 bits, whole", WholePng(9459, 9459, 6, 16)});
  all.push_back({"png 8192x8192 RGBA, 16 bits, whole", WholePng(8192, 8192, 6, 16)});
  all.push_back({"png 16384x16384 RGBA, 16 bits, whole", WholePng(16384, 16384, 6, 16)});
  // What OpenJPEG makes of a few bytes: a palette's columns each a component of four bytes a
  // sample, and a precinct of one code-block for every sample (some 550 bytes each).
  const CodingStyle plain, samples = SamplePrecincts();
  all.push_back({"jp2 2048x2048 index into 255 palette columns",
                 PalettedJp2(CodedStream(2048, 2048, 1, plain), 2048, 2048, 255)});
  all.push_back({"jp2 4096x4096 index into 255 palette columns",
                 PalettedJp2(CodedStream(4096, 4096, 1, plain), 4096, 4096, 255)});
  all.push_back({"j2k 2048x2048 one-sample precincts", CodedStream(2048, 2048, 1, samples)});
  all.push_back({"j2k 4096x4096 one-sample precincts", CodedStream(4096, 4096, 1, samples)});
  all.push_back(
      {"j2k 2048x2048 one-sample precincts in the tile part", CodedStream(2048, 2048, 1, plain, &samples)});
  all.push_back({"tiff 20000x20000 first, 40x30 after", TiffSizedTwice(20000, 20000)});
  all.push_back({"tiff 16x65537 in one-row strips", TiffOfStrips(16, 65537)});
  all.push_back({"pbm 17000x17000 behind a CR comment, whole", PbmBehindCrComment(17000, 17000, true)});
  all.push_back({"gif 65535x65535 frame on a 1x1 screen", GifFrameOnScreen(1, 1, 65535, 65535)});
  all.push_back({"tiff 16384x16384 in JPEG strips of 99 scans", TiffOfJpegStrips(16384, 16384, 64, 98)});
  return all;
}

// Of each kind of JPEG 2000 picture in HostilePictures(), the largest that the image kit (1 GiB or
// its work cap) and facematch's loader (512 MiB) still decode: the worst they are asked to bear.
inline std::vector<DeclaredPicture> LargestAcceptedJpeg2000() {
  const CodingStyle plain, samples = SamplePrecincts();
  std::vector<DeclaredPicture> all;
  for (std::uint32_t side : {1019u, 721u})
    all.push_back(
        {"jp2 " + std::to_string(side) + "x" + std::to_string(side) + " index into 255 palette columns",
         PalettedJp2(CodedStream(side, side, 1, plain), side, side, 255)});
  for (std::uint32_t side : {1040u, 961u}) {
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    all.push_back({"j2k " + size + " one-sample precincts", CodedStream(side, side, 1, samples)});
    all.push_back({"j2k " + size + " one-sample precincts in the tile part",
                   CodedStream(side, side, 1, plain, &samples)});
  }
  return all;
}

// Pictures at the most a reader still takes of what multiplies its work, and that decode: they are
// read, within the reader's bounds of time and memory.
inline std::vector<DeclaredPicture> WorstAcceptedPictures() {
  std::vector<DeclaredPicture> all;
  all.push_back({"tiff 16x65536 in one-row strips (taken)", TiffOfStrips(16, 65536)});
  all.push_back({"wsq 40x30 frame, then 16384x2048 (taken)", WsqOfFrames({{40, 30}, {16384, 2048}})});
  all.push_back({"tiff 16384x16384 in JPEG strips of 32 scans (taken)", TiffOfJpegStrips(16384, 16384, 64, 31)});
  all.push_back({"pbm 16384x16384 behind a CR comment, whole (taken)", PbmBehindCrComment(16384, 16384, true)});
  return all;
}

// Small files whose coding, not their declared size, makes a reader work for seconds or hold
// hundreds of megabytes: tag data read once a tag, packets and coding passes that OpenJPEG runs
// over every code-block, JPEG strips that restart at every block, compressed data after the picture,
// a GIF frame far larger than its screen, a tile far larger than its picture and JPEG strips that
// share one long header. Each passes today's readers' checks on its header.
inline std::vector<DeclaredPicture> TimeHostilePictures() {
  std::vector<DeclaredPicture> all;
  all.push_back({"tiff 16x16 with 1000 private tags on one MiB", TiffOfRepeatedTagData(1000)});
  all.push_back({"tiff 16x16 with 4000 private tags on one MiB", TiffOfRepeatedTagData(4000)});
  all.push_back({"j2k 3000x3000 grey, 4x4 blocks, 999 layers", QualityLayersCodeStream(3000, 3000, 999)});
  all.push_back({"j2k 5000x5000 grey, 4x4 blocks, 999 layers", QualityLayersCodeStream(5000, 5000, 999)});
  all.push_back({"j2k 4096x4096x3, 88 passes a block", CodingPassesCodeStream(4096, 4096, 3)});
  all.push_back({"j2k 7000x7000x3, 88 passes a block", CodingPassesCodeStream(7000, 7000, 3)});
  all.push_back({"j2k 8192x8192 grey, 88 passes a block", CodingPassesCodeStream(8192, 8192, 1)});
  all.push_back({"tiff 4096x21168 in 2646 restarting JPEG strips", TiffOfRestartingJpegStrips(4096, 21168)});
  all.push_back({"tiff 4096x42336 in 5292 restarting JPEG strips, first cut",
                 TiffOfRestartingJpegStrips(4096, 42336, 1)});
  all.push_back({"png 1x1, 4000 MiB of zlib data after the row", PngOfLongZlibStream(4000)});
  all.push_back({"gif 16384x16384 frame on a 1x1 screen", GifFrameOnScreen(1, 1, 16384, 16384)});
  all.push_back({"gif 16384x16384 whole frame on a 1x1 screen", WholeGifFrameOnScreen(1, 1, 16384, 16384)});
  all.push_back({"tiff 16x16 in one tile of 8192x8192", TiffInOneLargeTile(16, 16, 8192)});
  all.push_back({"tiff 16x64000 in 8000 JPEG strips sharing 512 KiB of tables",
                 TiffOfJpegStripsSharingTables(16, 8000, 512u << 10)});
  return all;
}

}  // namespace testing_support
