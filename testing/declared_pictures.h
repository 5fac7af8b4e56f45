#pragma once
// Pictures of a few bytes whose headers declare any size: a reader that takes a header at its word
// sets up (and fills) everything it declares. HostilePictures() gathers one or more of every
// format the readers here know, each declaring far more than any of them decodes.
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
inline std::vector<std::uint8_t> DeclaredPng(std::uint32_t width, std::uint32_t height, std::uint8_t type,
                                             std::uint8_t depth, const std::vector<std::uint8_t>& compressed = {
                                                 0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01}) {
  using namespace declared_detail;
  std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  Be(ihdr, width, 4), Be(ihdr, height, 4);
  ihdr.insert(ihdr.end(), {depth, type, 0, 0, 0});
  PngChunk(b, "IHDR", ihdr);
  PngChunk(b, "IDAT", compressed);
  PngChunk(b, "IEND", {});
  return b;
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

// A GIF whose picture is of frameWidth x frameHeight on a logical screen of the size given, with a
// few bytes of its data.
inline std::vector<std::uint8_t> GifFrameOnScreen(std::uint16_t width, std::uint16_t height, std::uint16_t frameWidth,
                                                  std::uint16_t frameHeight) {
  using namespace declared_detail;
  std::vector<std::uint8_t> b;
  Text(b, "GIF89a");
  Le(b, width, 2), Le(b, height, 2);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF});  // two colours
  b.push_back(0x2C), Le(b, 0, 2), Le(b, 0, 2), Le(b, frameWidth, 2), Le(b, frameHeight, 2);
  b.insert(b.end(), {0, 2, 2, 0x44, 0x01, 0, 0x3B});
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
  all.push_back({"tiff 20000x20000 first, 40x30 after", TiffSizedTwice(20000, 20000)});
  all.push_back({"tiff 16x65537 in one-row strips", TiffOfStrips(16, 65537)});
  all.push_back({"pbm 17000x17000 behind a CR comment, whole", PbmBehindCrComment(17000, 17000, true)});
  all.push_back({"gif 65535x65535 frame on a 1x1 screen", GifFrameOnScreen(1, 1, 65535, 65535)});
  all.push_back({"tiff 16384x16384 in JPEG strips of 99 scans", TiffOfJpegStrips(16384, 16384, 64, 98)});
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

}  // namespace testing_support
