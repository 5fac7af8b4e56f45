// The readers that count what OpenCV will hold before imdecode runs: their reading of a header
// against what imdecode itself then gives (its size and type, or its refusal), and their pixels
// against imdecode's for both ways the kit asks.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "platform/imaging/decoders.h"
#include "platform/imaging/image_kit.h"
#include "platform/imaging/tiff_memory.h"
#include "testing/declared_pictures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// imdecode's answer; its failed checks that escape it count as a refusal.
cv::Mat CvDecode(const Bytes& bytes, int flags) {
  try {
    // The Mat is a one-row header over the caller's bytes, not a copy, so they must outlive the
    // call. Its constructor takes a mutable pointer, hence the cast; imdecode only reads through
    // it.
    return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, const_cast<std::uint8_t*>(bytes.data())),
                        flags);
  } catch (const cv::Exception&) {
    // An empty Mat is also what imdecode returns for a file it refuses, so callers test empty()
    // for both kinds of failure.
    return {};
  }
}

// Orientation is ignored so that an EXIF tag cannot turn the picture and swap its width and height
// against the reader's.
constexpr int kColour = cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION;

// Size and type are compared first because cv::norm throws on Mats that differ in either. An
// infinity norm of 0 means that no sample differs.
bool SamePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The kit's reader gives exactly imdecode's pixels for both reads, or refuses where imdecode does.
void ExpectImdecodesPixels(const Bytes& bytes,
                           const std::function<bool(imaging::detail::Bytes, imaging::detail::CvRead,
                                                    imaging::PictureBudget&, imaging::MatPicture&, std::string*)>& reader) {
  // Pairs each of the kit's reads with the imdecode flags that should give the same pixels, so a
  // reader is checked for its forced colour output and for the channels and depth as stored.
  for (const auto& [read, flags] : {std::pair{imaging::detail::CvRead::kColour, kColour},
                                    std::pair{imaging::detail::CvRead::kUnchanged, int(cv::IMREAD_UNCHANGED)}}) {
    SCOPED_TRACE(flags);
    const cv::Mat expected = CvDecode(bytes, flags);
    // A fresh budget for each read, so that what the first picture holds does not lessen what the
    // second may take.
    imaging::PictureBudget budget = imaging::kKitBudget;
    imaging::MatPicture out;
    std::string error;
    const bool ok = reader(bytes, read, budget, out, &error);
    // EXPECT rather than ASSERT, so a mismatch in the colour read still lets the read as stored
    // run. A refusal on both sides counts as agreement.
    EXPECT_EQ(ok, !expected.empty()) << error;
    if (!ok) continue;
    if (ok && !expected.empty()) {
      EXPECT_TRUE(SamePixels(out.pixels, expected));
      // The hold must equal the pixels exactly, with no working memory left in it: a grey picture
      // of 4 x 3 holds 12 bytes as stored and 36 in colour.
      EXPECT_EQ(out.hold.bytes(), out.pixels.total() * out.pixels.elemSize());
    }
  }
}

// ---- BMP, PNM, Sun raster -----------------------------------------------------------------------

void Le(Bytes& b, std::uint64_t v, int n) {
  // Low byte first, keeping the low n bytes: Le(b, 0x0102, 2) appends 02 01. A negative number is
  // sign-extended to 64 bits on the way in, so its low n bytes are its two's complement.
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// High byte first: Be(b, 0x0102, 4) appends 00 00 01 02.
void Be(Bytes& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes Pad(Bytes b, std::size_t more, std::uint8_t value = 0x5A) {
  // Steps of 7 make neighbouring bytes differ (0x5A, 0x61, 0x68, wrapping at 256), so pixels read
  // from a wrong offset or in a wrong channel order show up in the comparison.
  for (std::size_t i = 0; i < more; ++i) b.push_back(static_cast<std::uint8_t>(value + i * 7));
  return b;
}

struct BmpSpec {
  // The defaults describe a plain 24-bit picture of 5 x 3. Its rows are 15 bytes padded to 16, 48
  // bytes in all, so the 256 patterned bytes BmpWith adds by default are more than enough.
  std::uint32_t headerSize = 40;
  std::int32_t width = 5, height = 3;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0, used = 0;
  std::vector<std::uint32_t> palette;  // entries (blue, green, red, 0 packed little-endian)
  std::vector<std::uint32_t> masks;    // bitfields after the header
  Bytes data;                          // the pixels; else pixelBytes of a pattern
};

// Lays the file out in the order the format asks: 14 bytes of file header, the info header, the
// masks, the palette, the pixels. Nothing is validated, so a case can declare sizes and depths
// that no reader should take.
Bytes Bmp(const BmpSpec& s, std::size_t pixelBytes) {
  Bytes b = {'B', 'M'};
  const std::size_t paletteBytes = s.palette.size() * (s.headerSize == 12 ? 3 : 4);
  // Where the pixels start. With a 40-byte header and 256 palette entries it is 14 + 40 + 256 * 4
  // = 1078; with three masks and no palette it is 14 + 40 + 12 = 66.
  const std::uint32_t offset = 14 + s.headerSize + 4 * s.masks.size() + paletteBytes;
  Le(b, offset + pixelBytes, 4), Le(b, 0, 4), Le(b, offset, 4);
  Le(b, s.headerSize, 4);
  if (s.headerSize == 12) {
    // The core header has 16-bit sizes and no compression or colour count: with its own size field
    // it comes to 4 + 4 * 2 = 12 bytes. Its palette entries are 3 bytes, without the fourth byte
    // of the later headers.
    Le(b, s.width, 2), Le(b, s.height, 2), Le(b, 1, 2), Le(b, s.bits, 2);
  } else {
    // These fields and the size before them make 40 bytes, and they are written whole even when
    // headerSize says less. The height goes out as its two's complement, so -3 reads back as a
    // top-down picture of 3 rows.
    Le(b, static_cast<std::uint32_t>(s.width), 4), Le(b, static_cast<std::uint32_t>(s.height), 4), Le(b, 1, 2),
        Le(b, s.bits, 2), Le(b, s.compression, 4), Le(b, 0, 4), Le(b, 2835, 4), Le(b, 2835, 4), Le(b, s.used, 4),
        Le(b, 0, 4);
    // Longer headers are filled with zeros up to their declared size: 16 bytes for a header of 56,
    // 84 for one of 124. Masks kept inside such a header therefore read as zero.
    for (std::uint32_t i = 40; i < s.headerSize; ++i) b.push_back(0);
  }
  for (std::uint32_t m : s.masks) Le(b, m, 4);
  for (std::uint32_t p : s.palette) Le(b, p, s.headerSize == 12 ? 3 : 4);
  // Given data replaces the pattern and ends the file, which the run-length cases need because
  // their stream carries its own end mark.
  if (!s.data.empty()) b.insert(b.end(), s.data.begin(), s.data.end());
  return s.data.empty() ? Pad(b, pixelBytes) : b;
}

template <typename Set>
Bytes BmpWith(Set set, std::size_t pixelBytes = 256) {
  // The case's change is applied over the defaults, so a case states just what sets it apart from
  // the plain 24-bit picture.
  BmpSpec s;
  set(s);
  return Bmp(s, pixelBytes);
}

std::vector<std::uint32_t> GreyPalette(int n) {
  std::vector<std::uint32_t> p;
  for (int i = 0; i < n; ++i) {
    // Spreads n greys evenly from 0 to 255: steps of 17 for 16 entries, just 0 and 255 for two.
    // The max keeps a palette of one entry from dividing by zero.
    const std::uint32_t v = static_cast<std::uint32_t>(i * 255 / std::max(n - 1, 1));
    p.push_back(v | (v << 8) | (v << 16));
  }
  return p;
}
std::vector<std::uint32_t> ColourPalette(int n) {
  std::vector<std::uint32_t> p = GreyPalette(n);
  // One entry with unequal channels is enough to make the palette a colour one. It is the last, so
  // a reader that looks at part of the palette would take it for grey. n must be at least 1.
  p[n - 1] = 0x0000FF;
  return p;
}

Bytes SunRaster(std::int32_t width, std::int32_t height, std::int32_t bits, std::int32_t type, std::int32_t mapType,
                const Bytes& map, std::size_t pixelBytes = 256) {
  Bytes b;
  // Eight big-endian words: magic, width, height, depth, data length (left 0), type, map type and
  // map length. Going through int64 keeps the sign, so a height of -3 is written as FF FF FF FD.
  for (std::int64_t w : {std::int64_t{0x59A66A95}, std::int64_t{width}, std::int64_t{height}, std::int64_t{bits},
                         std::int64_t{0}, std::int64_t{type}, std::int64_t{mapType}, std::int64_t(map.size())})
    Be(b, static_cast<std::uint64_t>(w), 4);
  b.insert(b.end(), map.begin(), map.end());
  return Pad(b, pixelBytes);
}

Bytes Map(int entries, bool colour) {
  Bytes m;
  // The map is stored in planes: all the first channel's values, then the second's, then the
  // third's. With colour set the first plane runs down from 255, so Map(2, true) is 255 254 0 1 0
  // 1; without it the planes are equal and the map is grey.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < entries; ++i) m.push_back(static_cast<std::uint8_t>(colour && c == 0 ? 255 - i : i));
  return m;
}

struct HeaderCase {
  std::string what;
  Bytes bytes;
};

// Names and bytes alone: no case says whether it should be read or refused, as the test takes
// imdecode's answer for that. A new case needs no expected value.
std::vector<HeaderCase> OpenCvOwnCases() {
  std::vector<HeaderCase> cases = {
      // PNM: comments end at a carriage return or a line feed; a number ends at any non-digit, which
      // is read with it (a '#' glued to a number is taken with it, and the comment's text is then no
      // number).
      {"pgm", Pad(Text("P5\n4 3\n255\n"), 12)},
      {"pgm, comment ended by CR", Pad(Text("P5 #c\r4 3\n255\n"), 12)},
      {"pgm, comment ended by LF", Pad(Text("P5 #c\n4 3\n255\n"), 12)},
      {"pgm, comment ended by CR LF", Pad(Text("P5 #c\r\n4 3\n255\n"), 12)},
      {"pgm, CR comment hiding a size from an LF reader", Pad(Text("P5 #\r 7 2 #\n4 3\n255\n"), 64)},
      {"pgm, comments in a row", Pad(Text("P5\n#a\n#b\r4 #c\n3 255 "), 12)},
      {"pgm, number glued to a comment", Pad(Text("P5\n4#c\n 3\n255\n"), 12)},
      {"pgm, number glued to a comment of digits", Pad(Text("P5\n4#5\n 3\n255\n"), 64)},
      {"pgm, tab, vertical tab, form feed", Pad(Text("P5\t4\v3\f255\t"), 12)},
      {"pgm, 16 bits", Pad(Text("P5\n4 3\n65535\n"), 24)},
      {"pgm, largest sample 256", Pad(Text("P5\n4 3\n256\n"), 24)},
      {"pgm, largest sample 65536", Pad(Text("P5\n4 3\n65536\n"), 24)},
      {"pgm, largest sample 0", Pad(Text("P5\n4 3\n0\n"), 24)},
      {"pgm, width 0", Pad(Text("P5\n0 3\n255\n"), 24)},
      {"pgm, negative width", Pad(Text("P5\n-4 3\n255\n"), 24)},
      {"pgm, width past INT_MAX", Pad(Text("P5\n2147483648 3\n255\n"), 24)},
      {"pgm, header ends in a number", Text("P5\n4 3\n255")},
      {"ppm", Pad(Text("P6\n4 3\n255\n"), 36)},
      {"ppm, 16 bits", Pad(Text("P6\n4 3\n300\n"), 72)},
      {"pbm", Pad(Text("P4\n9 2\n"), 4)},
      {"pbm, CR comment", Pad(Text("P4 #\r9 2\n"), 4)},
      {"pbm in text", Text("P1\n3 2\n0 1 0\n1 0 1\n")},
      {"pgm in text", Text("P2\n2 2\n255\n0 255 128 7\n")},
      {"ppm in text", Text("P3\n1 2 # c\n255\n1 2 3 4 5 6\n")},
      // BMP: info headers and their successors, the core header, depths and compressions.
      {"bmp 24 bits", BmpWith([](auto&) {})},
      {"bmp 24 bits top-down", BmpWith([](auto& s) { s.height = -3; })},
      {"bmp height INT_MIN", BmpWith([](auto& s) { s.height = INT32_MIN; })},
      {"bmp width 0", BmpWith([](auto& s) { s.width = 0; })},
      {"bmp negative width", BmpWith([](auto& s) { s.width = -5; })},
      {"bmp 8 bits, grey palette", BmpWith([](auto& s) { s.bits = 8; s.palette = GreyPalette(256); })},
      {"bmp 8 bits, colour palette", BmpWith([](auto& s) { s.bits = 8; s.palette = ColourPalette(256); })},
      {"bmp 8 bits, 16 colours used", BmpWith([](auto& s) { s.bits = 8; s.used = 16; s.palette = ColourPalette(16); })},
      {"bmp 8 bits, 300 colours used", BmpWith([](auto& s) { s.bits = 8; s.used = 300; s.palette = ColourPalette(256); })},
      {"bmp 4 bits", BmpWith([](auto& s) { s.bits = 4; s.palette = ColourPalette(16); })},
      {"bmp 1 bit, grey", BmpWith([](auto& s) { s.bits = 1; s.palette = GreyPalette(2); })},
      {"bmp 32 bits", BmpWith([](auto& s) { s.bits = 32; })},
      {"bmp 32 bits, bitfields",
       BmpWith([](auto& s) { s.headerSize = 56; s.bits = 32; s.compression = 3; s.masks = {}; }, 256)},
      {"bmp 16 bits", BmpWith([](auto& s) { s.bits = 16; })},
      {"bmp 16 bits, 565 bitfields", BmpWith([](auto& s) { s.bits = 16; s.compression = 3; s.masks = {0xF800, 0x7E0, 0x1F}; })},
      {"bmp 16 bits, other bitfields", BmpWith([](auto& s) { s.bits = 16; s.compression = 3; s.masks = {0xF00, 0xF0, 0xF}; })},
      {"bmp 8 bits RLE", BmpWith([](auto& s) {
         // Each pair is a count and an index, 0 0 ends a row and 0 1 the picture. The rows add up
         // to the width of 5: five of index 1, then two of 255 and three of 7, then five of 0. The
         // first row is the bottom one.
         s.bits = 8, s.compression = 1, s.palette = ColourPalette(256);
         s.data = {5, 1, 0, 0, 2, 255, 3, 7, 0, 0, 5, 0, 0, 1};  // runs, rows' ends, the end
       })},
      {"bmp 4 bits RLE", BmpWith([](auto& s) {
         // With 4 bits a run alternates between the two halves of its second byte: 5, 0x1F gives
         // the indices 1 15 1 15 1.
         s.bits = 4, s.compression = 2, s.palette = ColourPalette(16);
         s.data = {5, 0x1F, 0, 0, 5, 0x23, 0, 0, 5, 0x40, 0, 1};
       })},
      {"bmp 24 bits RLE", BmpWith([](auto& s) { s.compression = 1; })},
      {"bmp compression 5", BmpWith([](auto& s) { s.compression = 5; })},
      {"bmp V5 header", BmpWith([](auto& s) { s.headerSize = 124; })},
      {"bmp header of 20 bytes", BmpWith([](auto& s) { s.headerSize = 20; })},
      {"bmp core header, 24 bits", BmpWith([](auto& s) { s.headerSize = 12; })},
      {"bmp core header, 8 bits", BmpWith([](auto& s) { s.headerSize = 12; s.bits = 8; s.palette = ColourPalette(256); })},
      {"bmp core header, 16 bits", BmpWith([](auto& s) { s.headerSize = 12; s.bits = 16; })},
      {"bmp palette cut short", BmpWith([](auto& s) { s.bits = 8; s.palette = ColourPalette(16); }, 0)},
      // Sun raster: depths, colour maps and their types.
      {"ras 8 bits", SunRaster(5, 3, 8, 1, 0, {})},
      {"ras 24 bits", SunRaster(5, 3, 24, 1, 0, {})},
      {"ras 24 bits, old type", SunRaster(5, 3, 24, 0, 0, {})},
      {"ras 32 bits", SunRaster(5, 3, 32, 1, 0, {})},
      {"ras 1 bit", SunRaster(9, 3, 1, 1, 0, {})},
      {"ras 8 bits, colour map", SunRaster(5, 3, 8, 1, 1, Map(256, true))},
      {"ras 8 bits, grey map", SunRaster(5, 3, 8, 1, 1, Map(256, false))},
      {"ras 8 bits, short map", SunRaster(5, 3, 8, 1, 1, Map(16, true))},
      {"ras 1 bit, map too long", SunRaster(9, 3, 1, 1, 1, Map(16, true))},
      {"ras 24 bits, map", SunRaster(5, 3, 24, 1, 1, Map(2, true))},
      {"ras raw map type", SunRaster(5, 3, 8, 1, 2, Map(2, true))},
      {"ras byte-encoded", SunRaster(5, 3, 8, 2, 0, {})},
      {"ras RGB type", SunRaster(5, 3, 24, 3, 0, {})},
      {"ras 4 bits", SunRaster(5, 3, 4, 1, 0, {})},
      {"ras negative height", SunRaster(5, -3, 8, 1, 0, {})},
  };
  return cases;
}

TEST(OpenCvOwnReaders, HeadersAreReadAsImdecodeReadsThem) {
  for (const HeaderCase& c : OpenCvOwnCases()) {
    SCOPED_TRACE(c.what);
    imaging::detail::OpenCvOwnHeader header;
    const bool read = imaging::detail::ReadOpenCvOwnHeader(c.bytes, header);
    // Read unchanged because the header describes the picture as stored; the colour read would
    // turn everything into three 8-bit channels.
    const cv::Mat decoded = CvDecode(c.bytes, cv::IMREAD_UNCHANGED);
    if (!decoded.empty()) {
      // ASSERT, because the header's fields mean nothing when it was not read.
      ASSERT_TRUE(read);
      EXPECT_EQ(header.width, decoded.cols);
      EXPECT_EQ(header.height, decoded.rows);
      EXPECT_EQ(header.channels, decoded.channels());
      // elemSize1 is the size of one channel's sample, 1 or 2 bytes here, whatever the number of
      // channels.
      EXPECT_EQ(header.sampleBytes, static_cast<int>(decoded.elemSize1()));
    } else {
      // The header alone must be refused. A file whose header reads well but whose pixels imdecode
      // refuses would fail here, so it does not belong in this table.
      EXPECT_FALSE(read) << header.width << "x" << header.height;
    }
    ExpectImdecodesPixels(c.bytes, imaging::detail::DecodeOpenCvOwn);
  }
}

// ---- TIFF ---------------------------------------------------------------------------------------

struct TiffSpec {
  std::string what;
  // Strips of 5 rows do not divide 17, so the last strip has 2 rows and the short-strip path is
  // covered by default.
  std::uint32_t width = 23, height = 17;
  std::uint16_t bits = 8, samples = 3, photometric = PHOTOMETRIC_RGB, compression = COMPRESSION_NONE;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint32_t rowsPerStrip = 5, tile = 0;  // tile: tiles of tile x tile
};

// A TIFF written by libtiff with varied samples.
Bytes WriteTiff(const TiffSpec& s) {
  Bytes out;
  imaging::detail::VectorSink sink(out);
  imaging::detail::TiffMemory memory(sink);
  TIFF* t = memory.tiff();
  // The fields that shape the data go in before any of it: libtiff computes its row and tile sizes
  // from them and does not let them change once writing has begun.
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
  // The quality is a tag of the JPEG codec, known to libtiff only after the compression has been
  // set.
  if (s.compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
  std::vector<std::uint16_t> map(std::size_t{1} << s.bits);
  if (s.photometric == PHOTOMETRIC_PALETTE) {
    // libtiff takes 2^bits entries from each of the three arrays, so their length follows the
    // depth: 16 entries for 4 bits, 256 for 8.
    std::vector<std::uint16_t> r(map.size()), g(map.size()), b(map.size());
    // A different step for each channel, so swapped channels show. Entry 1 is 4099, 257, 65235;
    // the blue value wraps modulo 65536 from entry 219 on.
    for (std::size_t i = 0; i < map.size(); ++i) r[i] = i * 4099 & 0xFFFF, g[i] = i * 257 & 0xFFFF, b[i] = 65535 - i * 300;
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  // One sample more than RGB's three or grey's one has to be declared as an extra sample; here it
  // is alpha not multiplied into the colours.
  if (s.samples == 4 || s.samples == 2) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // A fixed seed gives the same file on every run. Samples come from bits 16 to 23 because the low
  // bits of such a generator repeat after short periods.
  std::uint32_t seed = 12345;
  auto fill = [&](std::vector<std::uint8_t>& buffer) {
    for (auto& v : buffer) seed = seed * 1103515245 + 12345, v = static_cast<std::uint8_t>(seed >> 16);
  };
  // Planes kept apart are written one after another, the plane's number passed as the sample;
  // interleaved samples need a single pass with number 0.
  const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.samples : 1;
  if (s.tile) {
    // The tile's sides come before TIFFTileSize, which is computed from them. TIFF wants them in
    // multiples of 16.
    TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile);
    std::vector<std::uint8_t> buffer(TIFFTileSize(t));
    // Tiles at the right and bottom edges are written whole, though the picture covers part of
    // them: 40 x 33 in tiles of 16 takes 3 x 3 tiles.
    for (int p = 0; p < planes; ++p)
      for (std::uint32_t y = 0; y < s.height; y += s.tile)
        for (std::uint32_t x = 0; x < s.width; x += s.tile) fill(buffer), TIFFWriteTile(t, buffer.data(), x, y, 0, p);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
    // Room for one row, or one row of one plane when planes are apart: 23 RGB pixels of 8 bits
    // take 69 bytes, 23 of one bit take 3.
    std::vector<std::uint8_t> buffer(TIFFScanlineSize(t));
    for (int p = 0; p < planes; ++p)
      for (std::uint32_t y = 0; y < s.height; ++y) fill(buffer), TIFFWriteScanline(t, buffer.data(), y, p);
  }
  // libtiff writes the directory last, so the file is complete only after Close, and out must not
  // be returned before it.
  EXPECT_TRUE(memory.Close()) << memory.error();
  return out;
}

template <typename Set>
TiffSpec TiffWith(const char* what, Set set) {
  TiffSpec s;
  s.what = what;
  set(s);
  return s;
}

// The JPEG-coded cases use strips of 8 rows because libtiff's encoder asks for a multiple of the
// block height.
std::vector<TiffSpec> TiffCases() {
  return {
      TiffWith("rgb 8 bits", [](auto&) { }),
      TiffWith("rgb 16 bits", [](auto& s) { s.bits = 16; }),
      TiffWith("grey 8 bits", [](auto& s) { s.samples = 1; s.photometric = PHOTOMETRIC_MINISBLACK; }),
      TiffWith("grey 16 bits", [](auto& s) { s.bits = 16; s.samples = 1; s.photometric = PHOTOMETRIC_MINISBLACK; }),
      TiffWith("grey 8 bits, white is zero", [](auto& s) { s.samples = 1; s.photometric = PHOTOMETRIC_MINISWHITE; }),
      TiffWith("one bit", [](auto& s) { s.bits = 1; s.samples = 1; s.photometric = PHOTOMETRIC_MINISWHITE; }),
      TiffWith("palette 8 bits", [](auto& s) { s.samples = 1; s.photometric = PHOTOMETRIC_PALETTE; }),
      TiffWith("palette 4 bits", [](auto& s) { s.bits = 4; s.samples = 1; s.photometric = PHOTOMETRIC_PALETTE; }),
      TiffWith("rgba", [](auto& s) { s.samples = 4; }),
      TiffWith("rgba 16 bits", [](auto& s) { s.bits = 16; s.samples = 4; }),
      TiffWith("deflate", [](auto& s) { s.compression = COMPRESSION_ADOBE_DEFLATE; }),
      TiffWith("lzw, grey 16 bits", [](auto& s) { s.bits = 16; s.samples = 1; s.photometric = PHOTOMETRIC_MINISBLACK; s.compression = COMPRESSION_LZW; }),
      TiffWith("packbits", [](auto& s) { s.compression = COMPRESSION_PACKBITS; }),
      TiffWith("tiled", [](auto& s) { s.width = 40; s.height = 33; s.tile = 16; }),
      TiffWith("tiled, 16 bits", [](auto& s) { s.width = 40; s.height = 33; s.bits = 16; s.tile = 16; }),
      TiffWith("one tile", [](auto& s) { s.width = 16; s.height = 16; s.tile = 16; }),
      TiffWith("planes apart", [](auto& s) { s.planar = PLANARCONFIG_SEPARATE; }),
      TiffWith("jpeg", [](auto& s) { s.width = 32; s.height = 24; s.compression = COMPRESSION_JPEG; s.rowsPerStrip = 8; }),
      TiffWith("jpeg grey", [](auto& s) { s.width = 32; s.height = 24; s.samples = 1; s.photometric = PHOTOMETRIC_MINISBLACK; s.compression = COMPRESSION_JPEG; s.rowsPerStrip = 8; }),
      TiffWith("one strip", [](auto& s) { s.rowsPerStrip = 1000; }),
  };
}

TEST(TiffReader, PixelsAreImdecodes) {
  for (const TiffSpec& spec : TiffCases()) {
    SCOPED_TRACE(spec.what);
    const Bytes bytes = WriteTiff(spec);
    ASSERT_FALSE(bytes.empty());
    // A spec that imdecode refuses passes as long as the kit refuses it too, so this does not
    // prove that a case was decoded.
    ExpectImdecodesPixels(bytes, imaging::detail::DecodeTiff);
  }
}

// libtiff keeps the first of two entries of a tag; so does the kit, whatever the last one says.
TEST(TiffReader, SizeGivenTwiceIsTheFirst) {
  const Bytes small = testing_support::TiffSizedTwice(200, 100);
  imaging::Image image;
  std::string error;
  ASSERT_TRUE(imaging::Decode(small, image, imaging::Channels::kAsStored, &error)) << error;
  EXPECT_EQ(image.width, 200);
  EXPECT_EQ(image.height, 100);
  const cv::Mat expected = CvDecode(small, cv::IMREAD_UNCHANGED);
  // The next comparison reads one byte per pixel straight from the Mat's data, which holds only
  // for a single 8-bit channel.
  ASSERT_EQ(expected.type(), CV_8UC1);
  EXPECT_EQ(image.pixels, std::vector<std::uint8_t>(expected.data, expected.data + expected.total()));
  // 400 million pixels this time, so the refusal shows that the limit is applied to the size that
  // decoding would use.
  EXPECT_FALSE(imaging::Decode(testing_support::TiffSizedTwice(20000, 20000), image, imaging::Channels::kBgr, &error));
  EXPECT_EQ(error, "tiff: picture too large");
}

// Every strip costs a call; a picture of the most strips the kit takes decodes, one more is refused.
TEST(TiffReader, StripsAreCounted) {
  const std::uint32_t most = static_cast<std::uint32_t>(imaging::detail::kMaxTiffChunks);
  imaging::Image image;
  std::string error;
  // One row per strip, so the height equals the number of strips and the limit itself is still
  // accepted.
  ASSERT_TRUE(imaging::Decode(testing_support::TiffOfStrips(2, most), image, imaging::Channels::kAsStored, &error))
      << error;
  EXPECT_EQ(image.height, static_cast<int>(most));
  EXPECT_FALSE(imaging::Decode(testing_support::TiffOfStrips(2, most + 1), image, imaging::Channels::kBgr, &error));
  EXPECT_EQ(error, "tiff: too many strips or tiles");
}

// Each scan of a JPEG-coded strip walks every block of it: the scans times the blocks are counted
// (libtiff itself stops a strip at its 100th scan).
TEST(TiffReader, JpegScansAreCounted) {
  // 98 scans stay below libtiff's stop and 120 pass it; whatever imdecode answers, the kit must
  // answer the same.
  ExpectImdecodesPixels(testing_support::TiffOfJpegStrips(256, 256, 64, 98), imaging::detail::DecodeTiff);
  ExpectImdecodesPixels(testing_support::TiffOfJpegStrips(256, 256, 256, 120), imaging::detail::DecodeTiff);
  imaging::Image image;
  std::string error;
  // The first picture's 98 scans again, over 2048 x 2048 blocks instead of 32 x 32: about 411
  // million block visits for one component against 100352.
  EXPECT_FALSE(imaging::Decode(testing_support::TiffOfJpegStrips(16384, 16384, 64, 98), image, imaging::Channels::kBgr,
                               &error));
  EXPECT_EQ(error, "tiff: too many scans");
}

// OpenCV sizes its strip buffer by the rows a strip declares, however few the picture has.
TEST(TiffReader, RowsPerStripBeyondThePictureAreCounted) {
  // The file is first decoded as written, so that the refusal further down can come only from the
  // entry changed in between.
  TiffSpec spec = TiffWith("deflate", [](auto& s) {
    s.width = 4000, s.height = 30, s.compression = COMPRESSION_ADOBE_DEFLATE, s.rowsPerStrip = 30;
  });
  Bytes bytes = WriteTiff(spec);
  imaging::Image image;
  std::string error;
  ASSERT_TRUE(imaging::Decode(bytes, image, imaging::Channels::kBgr, &error)) << error;
  // The same file saying 2^24 rows a strip: OpenCV's buffer of 4000 x 2^24 RGBA pixels.
  imaging::detail::TiffMemory memory{std::span<const std::uint8_t>(bytes)};
  ASSERT_NE(memory.tiff(), nullptr);
  // Opened just to learn where the directory lies, and closed before the bytes under it are
  // changed.
  const toff_t directory = TIFFCurrentDirOffset(memory.tiff());
  memory.Close();
  // A classic TIFF directory is a 2-byte count followed by entries of 12 bytes: tag 2, type 2,
  // count 4, value 4. The bytes are put together as little-endian, so this relies on the file
  // having been written in that order.
  const std::uint16_t entries = bytes[directory] | (bytes[directory + 1] << 8);
  bool found = false;
  for (std::uint16_t i = 0; i < entries; ++i) {
    std::uint8_t* entry = &bytes[directory + 2 + 12 * i];
    if ((entry[0] | (entry[1] << 8)) != TIFFTAG_ROWSPERSTRIP) continue;
    const std::uint8_t rows[] = {TIFF_LONG, 0, 1, 0, 0, 0, 0, 0, 0, 1};  // a LONG of 2^24, little-endian
    // Type, count and value are replaced together and the tag is left alone. The type has to
    // change too, since 30 rows fit a 16-bit SHORT and 2^24 do not.
    std::memcpy(entry + 2, rows, sizeof rows);
    found = true;
  }
  // Without the entry the file would be unchanged and would decode, and the next check would fail
  // for a misleading reason.
  ASSERT_TRUE(found);
  // 4000 x 2^24 pixels of 4 bytes are about 268 GB, though the picture itself still has 30 rows.
  EXPECT_FALSE(imaging::Decode(bytes, image, imaging::Channels::kBgr, &error));
  EXPECT_EQ(error, "tiff: picture too large");
}

}  // namespace
