/*
 * Checks the image loader by building small pictures in memory, encoding them as BMP, JPEG, PNG,
 * TIFF or JPEG 2000, loading them back and comparing format, size, mode, resolution and pixel
 * bytes. A load goes through FromMemory or FromFile, which fill a Loaded whose destructor releases
 * the buffer. Expected pixels come from the source picture for lossless formats, and from a
 * reference decode or a formula for JPEG. Refusal cases patch header bytes or use ready-made
 * oversized files, then look for an empty result and, in some tests, for a good picture still
 * loading afterwards. The last tests cover rotation, buffer allocation and Base64 directly.
 */
#include "recognition/facematch/image_loader.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "recognition/facematch/tests/picture_fixtures.h"
#include "testing/code_stream.h"
#include "testing/declared_pictures.h"
#include "testing/jpeg_samples.h"
#include "testing/temp_dir.h"

namespace facematch {
namespace {

using facematch_test::Bytes;
using facematch_test::Pattern;
using facematch_test::Rgb;

// One decoded picture with its outputs; frees its buffer.
struct Loaded {
  // The start values differ from what the failure tests expect, so an EXPECT of width 0 proves
  // that the loader wrote the output rather than left it alone.
  int format = -1;
  unsigned char* pixels = nullptr;
  int width = -1, height = -1, mode = -9, dpi = -9;
  // Runs for refused and report-only loads too, so free_image has to accept a null buffer. Pass
  // Loaded by reference or pointer: a copy would share the buffer and both destructors would
  // release it.
  ~Loaded() { free_image(&pixels); }
  std::vector<unsigned char> bytes() const {
    // Valid after a successful load with pixels. The buffer is taken as tightly packed rows
    // without padding, and the cast makes the product size_t arithmetic instead of int.
    return std::vector<unsigned char>(pixels, pixels + static_cast<std::size_t>(width) * height * BytesPerPixel(mode));
  }
};

// With wantPixels false the loader gets a null buffer address, so it can report size, mode and
// resolution while l.pixels stays null.
void FromMemory(Loaded& l, const Bytes& data, int request = kRequestAuto, bool wantPixels = true) {
  // The outputs are passed by address and the format is the return value; kFormatNone stands for
  // failure in the tests below.
  l.format = load_image_memory(wantPixels ? &l.pixels : nullptr, &l.width, &l.height, &l.mode, &l.dpi, request,
                               data.data(), static_cast<int>(data.size()));
}

// Always asks for pixels. The TIFF test that wants a report without a buffer calls load_image_file
// itself.
void FromFile(Loaded& l, const std::string& path, int request = kRequestAuto) {
  l.format = load_image_file(path.c_str(), &l.pixels, &l.width, &l.height, &l.mode, &l.dpi, request);
}

// Flattens a picture to packed R, G, B, top row first, which is the layout a kModeRgb load must
// have. A fourth channel is dropped, so RGBA pictures can be compared with loads that strip alpha.
std::vector<unsigned char> RgbBytes(const Rgb& p) {
  std::vector<unsigned char> out;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < 3; ++c) out.push_back(p.at(x, y)[c]);
  return out;
}

// The weights add up to 16384, which is 2^14, so a grey value maps to itself, and 8192 is half a
// unit for rounding. Pure green 255 gives (2452335 + 8192) >> 14 = 150. The result must match the
// loader bit for bit, since the tests compare it exactly.
unsigned char LumaOf(unsigned r, unsigned g, unsigned b) { return static_cast<unsigned char>((4899 * r + 9617 * g + 1868 * b + 8192) >> 14); }

// ---- BMP ---------------------------------------------------------------------------------------

TEST(BmpReader, BottomUpTwentyFourBitComesOutTopRowFirstInRgbFromMemoryAndFile) {
  const Rgb picture = Pattern(5, 3, 3);  // 15-byte rows: padding to 16 is exercised
  facematch_test::BmpOptions options;
  // BMP stores resolution per metre: 11811 * 0.0254 is 299.9994, so the expected 300 dpi also
  // requires rounding rather than truncation.
  options.pixelsPerMetre = 11811;
  const Bytes bmp = facematch_test::MakeBmp(picture, options);
  Loaded mem;
  FromMemory(mem, bmp);
  EXPECT_EQ(mem.format, kFormatBmp);
  EXPECT_EQ(mem.width, 5);
  EXPECT_EQ(mem.height, 3);
  EXPECT_EQ(mem.mode, kModeRgb);
  EXPECT_EQ(mem.dpi, 300);
  EXPECT_EQ(mem.bytes(), RgbBytes(picture));

  // The same bytes go through the file entry point, which must agree with the memory one.
  testing_support::TempDir dir;
  facematch_test::WriteFile(dir / "a.bmp", bmp);
  Loaded file;
  FromFile(file, dir / "a.bmp");
  EXPECT_EQ(file.format, kFormatBmp);
  EXPECT_EQ(file.bytes(), RgbBytes(picture));

  // The rows are now stored in the opposite order, yet the expected bytes are unchanged: the
  // reader has to honour the row order the header declares.
  options.topDown = true;
  Loaded topDown;
  FromMemory(topDown, facematch_test::MakeBmp(picture, options));
  EXPECT_EQ(topDown.bytes(), RgbBytes(picture));

  // 16 bits: five bits a component, shifted up.
  facematch_test::BmpOptions sixteen;
  // The mode is asserted before the bytes are compared, because bytes() derives its length from
  // it.
  sixteen.bits = 16;
  Loaded l16;
  FromMemory(l16, facematch_test::MakeBmp(picture, sixteen));
  ASSERT_EQ(l16.mode, kModeRgb);
  std::vector<unsigned char> expected = RgbBytes(picture);
  // Clears the low three bits that a five-bit component can't hold: 171 becomes 168 and 255
  // becomes 248. The top bits are not copied into the low ones, so white does not come back as
  // 255.
  for (unsigned char& v : expected) v = static_cast<unsigned char>((v >> 3) << 3);
  EXPECT_EQ(l16.bytes(), expected);
}

// The mode depends on the palette contents, not on the bit depth: a single coloured entry turns
// the whole picture into RGB.
TEST(BmpReader, PaletteDepthsPickGreyOnlyWhenEveryEntryIsGrey) {
  struct Case {
    int bits;
    std::vector<std::uint32_t> palette;
    int expectedMode;
  };
  const std::vector<Case> cases = {
      {8, {0x000000, 0x404040, 0x808080, 0xFFFFFF}, kModeGrey},
      {8, {0x000000, 0x404040, 0x808080, 0x00FF00}, kModeRgb},  // one colour entry
      {4, {0x101010, 0x202020, 0x303030}, kModeGrey},
      {1, {0x000000, 0xFFFFFF}, kModeGrey},
      {1, {0x0000FF, 0xFFFFFF}, kModeRgb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bits " + std::to_string(c.bits) + " palette size " + std::to_string(c.palette.size()));
    const Rgb picture = Pattern(9, 2, 3);  // 9 pixels a row: 1 and 4 bits end inside a byte
    facematch_test::BmpOptions options;
    options.bits = c.bits;
    options.palette = c.palette;
    // Seven shares no factor with the palette sizes 4, 3 and 2, so the 18 pixels reach every
    // entry. With four entries the indices run 0, 3, 2, 1 and repeat.
    for (int i = 0; i < 18; ++i) options.indices.push_back(static_cast<std::uint32_t>((i * 7) % c.palette.size()));
    Loaded l;
    FromMemory(l, facematch_test::MakeBmp(picture, options));
    // Stops here on failure, since the loop below reads l.pixels without checking for null.
    ASSERT_EQ(l.format, kFormatBmp);
    EXPECT_EQ(l.mode, c.expectedMode);
    // Every pixel is its palette entry, as grey or as R, G, B.
    for (int i = 0; i < 18; ++i) {
      // The expected colour is looked up through the index list, not taken from the picture passed
      // to MakeBmp.
      const std::uint32_t entry = c.palette[options.indices[static_cast<std::size_t>(i)]];
      // Entries are written as 0xRRGGBB, so 0x0000FF is blue: r is 0 and b is 255.
      const unsigned r = (entry >> 16) & 255, g = (entry >> 8) & 255, b = entry & 255;
      if (c.expectedMode == kModeGrey) {
        // For a grey entry the three components are equal and the luma returns that same value,
        // 0x40 for 0x404040.
        EXPECT_EQ(l.pixels[i], LumaOf(r, g, b)) << "pixel " << i;
      } else {
        EXPECT_EQ(l.pixels[3 * i], r) << "pixel " << i;
        EXPECT_EQ(l.pixels[3 * i + 2], b) << "pixel " << i;
      }
    }
  }
}

// Each case breaks one header rule or the data length, and each must end with format none, a null
// buffer and a size of zero.
TEST(BmpReader, BrokenHeadersAreRefusedWithEverythingCleared) {
  const Rgb picture = Pattern(4, 4, 3);
  facematch_test::BmpOptions badOffset;
  badOffset.offsetAdjust = 4;  // pixel data not right after the palette
  facematch_test::BmpOptions palette;
  palette.bits = 8;
  palette.palette = {0, 0x808080};
  // Moves the declared pixel offset back by one four-byte entry, so the pixel data would start
  // inside the two-entry palette.
  palette.offsetAdjust = -4;
  Bytes huge = facematch_test::MakeBmp(picture);
  const std::uint32_t side = 100000;  // 100000 x 100000 x 3 bytes: never allocated
  // Bytes 18 and 22 hold the width and height in a BMP: a 14-byte file header, then four bytes of
  // header size. The copy uses the host's byte order, which has to be little-endian to match the
  // format.
  std::memcpy(&huge[18], &side, 4);
  std::memcpy(&huge[22], &side, 4);
  Bytes compressed = facematch_test::MakeBmp(picture);
  // Byte 30 starts the compression field, where 0 means plain rows.
  compressed[30] = 1;
  Bytes truncated = facematch_test::MakeBmp(picture);
  // Rows of 4 pixels take 12 bytes and need no padding, so the last of the four rows keeps 7 of
  // its 12 bytes.
  truncated.resize(truncated.size() - 5);
  Bytes badDepth = facematch_test::MakeBmp(picture);
  // Byte 28 starts the bits-per-pixel field.
  badDepth[28] = 12;
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"offset past the header", facematch_test::MakeBmp(picture, badOffset)},
      {"offset inside the palette", facematch_test::MakeBmp(picture, palette)},
      {"huge", huge},
      {"compressed", compressed},
      {"a row short", truncated},
      {"12 bits", badDepth},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Loaded l;
    // The loader is handed a non-null pointer on entry and must release it even when it refuses
    // the input. The memory comes from malloc, so that it suits a release with free.
    l.pixels = static_cast<unsigned char*>(std::malloc(16));  // a stale buffer is freed too
    FromMemory(l, bytes);
    EXPECT_EQ(l.format, kFormatNone);
    EXPECT_EQ(l.pixels, nullptr);
    EXPECT_EQ(l.width, 0);
    EXPECT_EQ(l.height, 0);
  }
}

// One 32-bit picture is loaded under four requests. Only the two alpha requests give four bytes a
// pixel; automatic gives three and green gives one.
TEST(BmpReader, ThirtyTwoBitsGiveAlphaModesOnlyWhenAsked) {
  const Rgb picture = Pattern(3, 2, 4);
  facematch_test::BmpOptions options;
  options.bits = 32;
  const Bytes bmp = facematch_test::MakeBmp(picture, options);
  Loaded premultiplied, stored, automatic, green;
  FromMemory(premultiplied, bmp, kRequestPremultiplied);
  FromMemory(stored, bmp, kRequestBgra);
  FromMemory(automatic, bmp, kRequestAuto);
  FromMemory(green, bmp, kModeGreen);
  EXPECT_EQ(premultiplied.mode, kModePremultiplied);
  EXPECT_EQ(stored.mode, kModeBgra);
  EXPECT_EQ(automatic.mode, kModeRgb);
  EXPECT_EQ(green.mode, kModeGreen);
  // Walks the 3 x 2 picture in reading order: index 4 is column 1 of row 1.
  for (int i = 0; i < 6; ++i) {
    const unsigned char* p = picture.at(i % 3, i / 3);
    // The four-byte modes are ordered B, G, R, A, so offset 0 is the picture's blue p[2] and
    // offset 3 its alpha.
    EXPECT_EQ(stored.pixels[4 * i], p[2]);
    EXPECT_EQ(stored.pixels[4 * i + 3], p[3]);
    // Premultiplying divides by 255 and truncates: 200 with alpha 128 gives 25600 / 255 = 100. A
    // loader that rounded would fail for some pixels.
    EXPECT_EQ(premultiplied.pixels[4 * i], p[2] * p[3] / 255);
    EXPECT_EQ(premultiplied.pixels[4 * i + 2], p[0] * p[3] / 255);
    EXPECT_EQ(premultiplied.pixels[4 * i + 3], p[3]);
    // Dropping alpha leaves the colour unblended, and the order here is R, G, B, unlike the alpha
    // modes.
    EXPECT_EQ(automatic.pixels[3 * i], p[0]);
    EXPECT_EQ(green.pixels[i], p[1]);
  }
}

// A request is clamped to the nearest end of its range, so a number below it acts as BGRA and one
// above it as RGB instead of causing a failure.
TEST(LoadRequests, OutOfRangeRequestsAreClampedAndNoBufferOnlyReports) {
  const Rgb picture = Pattern(3, 2, 4);
  facematch_test::BmpOptions options;
  options.bits = 32;
  const Bytes bmp = facematch_test::MakeBmp(picture, options);
  Loaded below, above, report;
  FromMemory(below, bmp, -9);  // counts as -3
  FromMemory(above, bmp, 7);   // counts as 0
  FromMemory(report, bmp, kRequestBgra, false);
  EXPECT_EQ(below.mode, kModeBgra);
  EXPECT_EQ(above.mode, kModeRgb);
  EXPECT_EQ(report.format, kFormatBmp);
  EXPECT_EQ(report.mode, kModeRgb);  // without a buffer the request is automatic
  EXPECT_EQ(report.width, 3);
  EXPECT_EQ(report.pixels, nullptr);
}

TEST(LoadDispatch, UnknownShortAndMissingInputsFail) {
  // Separate objects keep one load's outputs from hiding what the next load failed to write.
  Loaded shortData, unknown, missing;
  // The data starts with the BMP signature, so the refusal has to come from its length and not
  // from an unknown type.
  FromMemory(shortData, Bytes{'B', 'M', 0, 0, 0, 0, 0, 0});  // 8 bytes: needs more
  // Long enough to be examined, so this one is refused because no format matches its first bytes.
  FromMemory(unknown, Bytes(64, 'x'));
  FromFile(missing, "/nonexistent/picture.bmp");
  EXPECT_EQ(shortData.format, kFormatNone);
  EXPECT_EQ(unknown.format, kFormatNone);
  EXPECT_EQ(missing.format, kFormatNone);
  EXPECT_EQ(missing.width, 0);
}

// ---- JPEG --------------------------------------------------------------------------------------

// The expected picture after an EXIF orientation, from the upright decoded one.
std::vector<unsigned char> Oriented(const std::vector<unsigned char>& rgb, int w, int h, int orientation, int& ow,
                                    int& oh) {
  // Orientations 5 to 8 include a quarter turn, so width and height change places: 8 x 5 becomes 5
  // x 8.
  const bool swap = orientation >= 5;
  ow = swap ? h : w;
  oh = swap ? w : h;
  std::vector<unsigned char> out(rgb.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Maps a source pixel to its target. For orientation 6 on 8 x 5, source (0, 0) goes to nx =
      // 4, ny = 0, the top right corner of the 5 x 8 result; for orientation 8 it goes to (0, 7),
      // the bottom left.
      int nx = x, ny = y;
      switch (orientation) {
        case 2: nx = w - 1 - x; break;
        case 3: nx = w - 1 - x; ny = h - 1 - y; break;
        case 4: ny = h - 1 - y; break;
        case 5: nx = y; ny = x; break;                  // clockwise, then mirrored
        case 6: nx = h - 1 - y; ny = x; break;          // clockwise
        case 7: nx = h - 1 - y; ny = w - 1 - x; break;  // clockwise, then flipped
        case 8: nx = y; ny = w - 1 - x; break;          // counter-clockwise
        default: break;
      }
      // The target row is found with the new width ow and the source row with the old width w. The
      // mapping is one to one, so every output pixel is written once.
      std::memcpy(&out[(static_cast<std::size_t>(ny) * ow + nx) * 3], &rgb[(static_cast<std::size_t>(y) * w + x) * 3], 3);
    }
  return out;
}

// JPEG is lossy, so the reference is a decode of the same picture without EXIF. The added segment
// is metadata and leaves the coded samples alone, which makes an exact comparison possible.
TEST(JpegReader, ExifOrientationTurnsThePictureUpright) {
  const Rgb picture = Pattern(8, 5, 3);
  Loaded upright;
  FromMemory(upright, facematch_test::MakeJpeg(picture));
  ASSERT_EQ(upright.format, kFormatJpeg);
  // Runs each orientation in both EXIF byte orders, II for little-endian and MM for big-endian.
  for (bool little : {true, false})
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE("orientation " + std::to_string(orientation) + (little ? " II" : " MM"));
      facematch_test::JpegOptions options;
      options.segments = {facematch_test::ExifSegment(orientation, little)};
      Loaded l;
      FromMemory(l, facematch_test::MakeJpeg(picture, options), kModeRgb);
      int ow, oh;
      // Sets ow and oh as well, so it must come before the size checks below.
      const auto expected = Oriented(upright.bytes(), 8, 5, orientation, ow, oh);
      EXPECT_EQ(l.width, ow);
      EXPECT_EQ(l.height, oh);
      EXPECT_EQ(l.bytes(), expected);
    }
}

// Orientation 6 is a quarter turn, so the width tells the outcome: 5 means the tag was applied, 8
// means it was ignored. An APP2 segment ahead of the EXIF one ends the search, and values above 8
// count as no orientation.
TEST(JpegReader, OrientationIsReadOnlyFromTheFirstSegmentsTheLoaderLooksAt) {
  const Rgb picture = Pattern(8, 5, 3);
  struct Case {
    const char* name;
    std::vector<Bytes> segments;
    bool keepJfif;
    int expectedWidth;
  };
  const std::vector<Case> cases = {
      {"APP1 after APP0", {facematch_test::ExifSegment(6)}, true, 5},
      {"APP1 first, no APP0", {facematch_test::ExifSegment(6)}, false, 5},
      {"APP2 before APP1", {facematch_test::App2Segment(), facematch_test::ExifSegment(6)}, true, 8},
      {"orientation 9", {facematch_test::ExifSegment(9)}, true, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    facematch_test::JpegOptions options;
    options.segments = c.segments;
    // Without the JFIF segment the EXIF segment comes directly after the start marker, a second
    // position the loader has to handle.
    options.keepJfif = c.keepJfif;
    Loaded l;
    FromMemory(l, facematch_test::MakeJpeg(picture, options));
    EXPECT_EQ(l.format, kFormatJpeg);
    EXPECT_EQ(l.width, c.expectedWidth);
  }
}

TEST(JpegReader, ExifThatPointsPastItsSegmentIsIgnoredSafely) {
  const Rgb picture = Pattern(8, 5, 3);
  Bytes farDirectory = facematch_test::ExifSegment(6);
  // Byte 14 follows the 2-byte marker, the 2-byte length, the 6-byte EXIF identifier and 4 bytes
  // of TIFF header.
  farDirectory[14] = 0xF0;  // first directory offset far beyond the segment (little-endian)
  Bytes manyEntries = facematch_test::ExifSegment(6);
  // The count sits right after the TIFF header, in bytes 18 and 19. 255 entries of 12 bytes would
  // need 3060 bytes, so the walk must be limited by the segment's end and not by the count.
  manyEntries[18] = 0xFF;  // entry count 0xFF: the walk stays inside the segment
  manyEntries[19] = 0x00;
  // Entries start at byte 20 and take 12 bytes, so byte 32 is the low byte of the second entry's
  // tag. Changing it turns orientation, 0x0112, into 0x0113.
  manyEntries[32] = 0x13;  // and no entry is the orientation any more
  Bytes shortSegment = facematch_test::ExifSegment(6);
  // The segment length is big-endian whatever byte order the EXIF data uses, and it counts its own
  // two bytes. The array keeps its real size, so bytes are left over after the declared end.
  shortSegment[2] = 0x00;
  shortSegment[3] = 0x10;  // length 16: too short for EXIF
  for (const Bytes& segment : {farDirectory, manyEntries, shortSegment}) {
    facematch_test::JpegOptions options;
    options.segments = {segment};
    Bytes jpeg = facematch_test::MakeJpeg(picture, options);
    Loaded l;
    FromMemory(l, jpeg);
    // libjpeg may or may not accept the damaged segment; the orientation is never applied.
    if (l.format == kFormatJpeg) {
      EXPECT_EQ(l.width, 8);
    }
  }
}

TEST(JpegReader, GreyModeAndDensity) {
  const Rgb grey = Pattern(6, 4, 1);
  facematch_test::JpegOptions perCentimetre;
  // Unit 2 is dots per centimetre: 118 * 2.54 = 299.72, which rounds to 300.
  perCentimetre.densityUnit = 2;
  perCentimetre.density = 118;
  Loaded l;
  FromMemory(l, facematch_test::MakeJpeg(grey, perCentimetre));
  EXPECT_EQ(l.mode, kModeGrey);
  EXPECT_EQ(l.dpi, 300);
  Loaded asRgb;
  // Asking for RGB on a grey file must repeat the grey sample in all three channels, as the
  // equality checks below show.
  FromMemory(asRgb, facematch_test::MakeJpeg(grey), kModeRgb);
  EXPECT_EQ(asRgb.dpi, 72);
  ASSERT_EQ(asRgb.mode, kModeRgb);
  EXPECT_EQ(asRgb.pixels[0], asRgb.pixels[1]);
  EXPECT_EQ(asRgb.pixels[0], asRgb.pixels[2]);
  // Colour to grey uses the fixed-point luma of the decoded R, G, B.
  const Bytes colour = facematch_test::MakeJpeg(Pattern(6, 4, 3));
  Loaded rgb, luma;
  FromMemory(rgb, colour, kModeRgb);
  FromMemory(luma, colour, kModeGrey);
  // Both loads decode the same bytes, so the match is exact. It holds the loader to computing grey
  // from decoded RGB; the luma plane stored in the JPEG could differ by rounding.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(luma.pixels[i], LumaOf(rgb.pixels[3 * i], rgb.pixels[3 * i + 1], rgb.pixels[3 * i + 2]));
}

TEST(JpegReader, FourComponentsAreMultipliedByTheFourth) {
  Rgb flat;
  flat.width = 16;
  flat.height = 16;
  flat.channels = 4;
  // A flat picture leaves little for compression to alter, so checking the first pixel is enough.
  for (int i = 0; i < 256; ++i) flat.pixels.insert(flat.pixels.end(), {200, 100, 50, 128});
  facematch_test::JpegOptions best;
  best.quality = 100;
  Loaded l;
  FromMemory(l, facematch_test::MakeJpeg(flat, best), kModeRgb);
  ASSERT_EQ(l.format, kFormatJpeg);
  // 200 * 128 / 255 is 100, and the next two give 50 and 25. The margin of 2 allows for lossy
  // coding even at quality 100.
  EXPECT_NEAR(l.pixels[0], 200 * 128 / 255, 2);
  EXPECT_NEAR(l.pixels[1], 100 * 128 / 255, 2);
  EXPECT_NEAR(l.pixels[2], 50 * 128 / 255, 2);
}

TEST(JpegReader, DamagedDataFailsWithoutAPicture) {
  Bytes jpeg = facematch_test::MakeJpeg(Pattern(16, 16, 3));
  // Thirty bytes keep the JPEG start marker, so the data is recognised as JPEG and then fails for
  // lack of a frame header.
  Bytes noFrame(jpeg.begin(), jpeg.begin() + 30);
  Loaded l;
  FromMemory(l, noFrame);
  EXPECT_EQ(l.format, kFormatNone);
  EXPECT_EQ(l.pixels, nullptr);
  // A frame declaring 60000 x 60000 pixels: refused before anything is decoded.
  std::size_t sof = 2;
  while (!(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) ++sof;
  // After the two marker bytes come two of length and one of precision, so the height is at sof +
  // 5 and the width at sof + 7. Both are big-endian, and 0xEA60 is 60000.
  for (std::size_t at : {sof + 5, sof + 7}) {
    jpeg[at] = 0xEA;
    jpeg[at + 1] = 0x60;
  }
  Loaded huge;
  FromMemory(huge, jpeg);
  EXPECT_EQ(huge.format, kFormatNone);
  Loaded report;
  FromMemory(report, jpeg, kRequestAuto, false);
  EXPECT_EQ(report.width, 60000);  // reporting the size needs no buffer
}

// libjpeg's own red, green, blue of a picture, no limits set.
std::vector<unsigned char> LibjpegRgb(const Bytes& bytes) {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  // The standard error handler ends the process on a fatal error, so call this helper only with
  // pictures known to be valid.
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  // libjpeg reads from the caller's memory without copying it, so bytes must stay alive until
  // decoding is finished.
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  // Three bytes a pixel fits colour files, which libjpeg turns into RGB by default. output_width
  // and output_height are set once jpeg_start_decompress has run.
  std::vector<unsigned char> rgb(static_cast<std::size_t>(info.output_width) * info.output_height * 3);
  while (info.output_scanline < info.output_height) {
    // output_scanline counts the rows already delivered, so it gives the position of the next row
    // and advances with each read.
    JSAMPROW row = &rgb[static_cast<std::size_t>(info.output_scanline) * info.output_width * 3];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return rgb;
}

// Progressive files of thousands of scans without data are ended (or refused by their size), from
// memory and by file, and the next call reads a picture of many legitimate scans to libjpeg's
// own pixels, as it did before the limits.
TEST(JpegReader, ScanFloodsAreEndedAndTheNextPictureReads) {
  testing_support::TempDir dir;
  const std::string path = dir / "scans.jpg";
  testing_support::JpegCoding coding;
  coding.progressive = true;
  // A legitimate progressive file with many scans, to show that the limits don't cut off normal
  // pictures.
  coding.script = testing_support::ApproximationScript();
  const std::vector<std::uint8_t> written = testing_support::WriteJpeg(61, 47, coding);
  const Bytes good(written.begin(), written.end());
  // Taken from libjpeg without limits, since the lossy file can't be compared with its source
  // picture.
  const std::vector<unsigned char> expected = LibjpegRgb(good);
  for (const auto& [name, bytes] : testing_support::HostilePictures()) {
    // The shared list holds other kinds of picture as well. The cases for this test are picked by
    // the text " scans" in their name, so keep that text when renaming them.
    if (name.find(" scans") == std::string::npos) continue;
    SCOPED_TRACE(name);
    Loaded mem;
    FromMemory(mem, Bytes(bytes.begin(), bytes.end()));
    EXPECT_EQ(mem.format, kFormatNone);
    EXPECT_EQ(mem.pixels, nullptr);
    facematch_test::WriteFile(path, Bytes(bytes.begin(), bytes.end()));
    Loaded file;
    FromFile(file, path);
    EXPECT_EQ(file.format, kFormatNone);
    // Loaded after every refusal, so that a limit or error state carried over from the refused
    // file would show up here.
    Loaded next;
    FromMemory(next, good);
    ASSERT_EQ(next.format, kFormatJpeg);
    EXPECT_EQ(next.mode, kModeRgb);
    EXPECT_EQ(next.bytes(), expected);
  }
}

// ---- PNG ---------------------------------------------------------------------------------------

TEST(PngReader, AlphaIsStrippedUnlessAnAlphaModeIsAsked) {
  const Rgb picture = Pattern(4, 3, 4);
  facematch_test::PngOptions options;
  // PNG colour type 6 is RGB with alpha.
  options.colourType = 6;
  const Bytes png = facematch_test::MakePng(picture, options);
  Loaded automatic, premultiplied, stored;
  FromMemory(automatic, png);
  FromMemory(premultiplied, png, kRequestPremultiplied);
  FromMemory(stored, png, kRequestBgra);
  EXPECT_EQ(automatic.format, kFormatPng);
  EXPECT_EQ(automatic.mode, kModeRgb);
  // The colours must equal the source exactly: alpha is dropped, not blended against a background.
  EXPECT_EQ(automatic.bytes(), RgbBytes(picture));
  EXPECT_EQ(premultiplied.mode, kModePremultiplied);
  EXPECT_EQ(stored.mode, kModeBgra);
  for (int i = 0; i < 12; ++i) {
    const unsigned char* p = picture.at(i % 4, i / 4);
    // Same B, G, R, A order as in the BMP alpha test, so both readers must agree on the layout.
    EXPECT_EQ(stored.pixels[4 * i], p[2]);
    EXPECT_EQ(stored.pixels[4 * i + 1], p[1]);
    EXPECT_EQ(stored.pixels[4 * i + 3], p[3]);
    EXPECT_EQ(premultiplied.pixels[4 * i + 1], p[1] * p[3] / 255);
  }
}

TEST(PngReader, GreyPicturesAndPalettesAndResolution) {
  facematch_test::PngOptions grey;
  grey.colourType = 0;
  grey.physical = true;
  // PNG gives pixels per metre here, and 11811 * 0.0254 rounds to 300.
  grey.physicalX = 11811;
  Loaded g;
  FromMemory(g, facematch_test::MakePng(Pattern(5, 5, 1), grey));
  EXPECT_EQ(g.mode, kModeGrey);
  EXPECT_EQ(g.dpi, 300);
  // With five pixels a row, index 7 is column 2 of the second row, so a wrong row length would
  // show.
  EXPECT_EQ(g.pixels[7], Pattern(5, 5, 1).pixels[7]);

  facematch_test::PngOptions unknownUnit = grey;
  // Unit 0 means the unit is unknown, and the stored number is then passed through as it is. Taken
  // as pixels per metre, 2 would round to 0 dpi instead.
  unknownUnit.physicalUnit = 0;
  unknownUnit.physicalX = 2;
  Loaded u;
  FromMemory(u, facematch_test::MakePng(Pattern(5, 5, 1), unknownUnit));
  EXPECT_EQ(u.dpi, 2);

  facematch_test::PngOptions palette;
  palette.colourType = 3;
  palette.palette = {0x000000, 0x7F7F7F, 0xFFFFFF};
  // Pixels cycle through the three entries, so pixel 1 uses entry 1, the one that is recoloured
  // below.
  for (int i = 0; i < 25; ++i) palette.indices.push_back(static_cast<unsigned char>(i % 3));
  Loaded header;
  // No buffer is given, so the grey mode has to be worked out from the palette while only
  // reporting.
  FromMemory(header, facematch_test::MakePng(Pattern(5, 5, 3), palette), kRequestAuto, false);
  EXPECT_EQ(header.mode, kModeGrey);
  // One entry with unequal components is enough to switch to RGB. Pixel 1 then starts at byte 3
  // with red 0x7F and green 0.
  palette.palette[1] = 0x7F0000;
  Loaded coloured;
  FromMemory(coloured, facematch_test::MakePng(Pattern(5, 5, 3), palette));
  EXPECT_EQ(coloured.mode, kModeRgb);
  EXPECT_EQ(coloured.pixels[3], 0x7F);
  EXPECT_EQ(coloured.pixels[4], 0);
}

TEST(PngReader, TruncatedDataFails) {
  Bytes png = facematch_test::MakePng(Pattern(30, 30, 3));
  // Half the file keeps the signature and header, so the failure comes while reading the picture,
  // and any buffer already allocated must be released.
  png.resize(png.size() / 2);
  Loaded l;
  FromMemory(l, png);
  EXPECT_EQ(l.format, kFormatNone);
  EXPECT_EQ(l.pixels, nullptr);
}

// Metadata that libpng would inflate and keep is left unread, and whole pictures beyond the
// loader's 2^26 pixels are refused, from memory and from a file; the next picture reads as before.
TEST(PngReader, MetadataIsLeftUnreadAndWholePicturesBeyondTheBoundAreRefused) {
  testing_support::TempDir dir;
  const std::string path = dir / "picture.png";
  const Bytes good = facematch_test::MakePng(Pattern(6, 4, 3));
  // 2^26 is exactly 8192 x 8192, so one more column or one more row goes over the bound by 8192
  // pixels. The small interlaced 16-bit case shows that neither depth nor interlacing is a reason
  // to refuse by itself.
  struct Case {
    const char* what;
    Bytes bytes;
    int width;  // 0: refused
  } cases[] = {
      {"200 texts and a profile of 7.9 MB each", testing_support::PngMetadataBomb(100, 7900000), 16},
      {"8193 x 8192 RGBA, 16 bits", testing_support::WholePng(8193, 8192, 6, 16), 0},
      {"8192 x 8193 grey, interlaced", testing_support::WholePng(8192, 8193, 0, 8, true), 0},
      {"2^20 x 1, wider than libpng reads", testing_support::WholePng(1 << 20, 1, 0, 1), 0},
      {"40 x 30 RGBA, 16 bits, interlaced", testing_support::WholePng(40, 30, 6, 16, true), 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    facematch_test::WriteFile(path, c.bytes);
    Loaded memory, file;
    FromMemory(memory, c.bytes);
    FromFile(file, path);
    // Iterates over pointers, because copying a Loaded would release its buffer twice.
    for (const Loaded* l : {&memory, &file}) {
      EXPECT_EQ(l->format, c.width ? kFormatPng : kFormatNone);
      EXPECT_EQ(l->width, c.width);
      // The accepted pictures hold only zero samples, so a vector of zeros of the same length is
      // the whole expected picture.
      if (c.width) EXPECT_EQ(l->bytes(), std::vector<unsigned char>(l->bytes().size(), 0));
      else EXPECT_EQ(l->pixels, nullptr);
    }
    Loaded next;
    FromMemory(next, good);
    EXPECT_EQ(next.width, 6);
  }
}

// ---- TIFF --------------------------------------------------------------------------------------

TEST(TiffReader, FilesLoadAndMemoryIsNotRecognised) {
  testing_support::TempDir dir;
  const Rgb picture = Pattern(6, 4, 3);
  // In TIFF, resolution unit 2 is the inch, so 300 comes back unchanged.
  ASSERT_TRUE(facematch_test::WriteTiff(dir / "a.tif", picture, 2, 300));
  Loaded l;
  FromFile(l, dir / "a.tif");
  EXPECT_EQ(l.format, kFormatTiff);
  EXPECT_EQ(l.mode, kModeRgb);
  EXPECT_EQ(l.dpi, 300);
  EXPECT_EQ(l.bytes(), RgbBytes(picture));

  Loaded mem;
  // The very bytes that load from disk are refused from memory: TIFF is supported through the file
  // entry point only.
  FromMemory(mem, facematch_test::ReadFile(dir / "a.tif"));
  EXPECT_EQ(mem.format, kFormatNone);

  // Unit 3 is the centimetre, and 118.11 * 2.54 rounds to 300.
  ASSERT_TRUE(facematch_test::WriteTiff(dir / "g.tif", Pattern(6, 4, 1), 3, 118.11f));
  Loaded grey;
  FromFile(grey, dir / "g.tif");
  EXPECT_EQ(grey.mode, kModeGrey);
  EXPECT_EQ(grey.dpi, 300);
  Loaded report;
  // Called directly because FromFile always passes a buffer address; the null first output asks
  // for a report only.
  report.format = load_image_file((dir / "g.tif").c_str(), nullptr, &report.width, &report.height, &report.mode,
                                  &report.dpi, kRequestAuto);
  EXPECT_EQ(report.format, kFormatTiff);
  EXPECT_EQ(report.mode, kModeGrey);
}

// libtiff's reading of the directory is the one measured: the first of two size entries, and the
// strips it cut the picture into.
TEST(TiffReader, TheSizeIsLibtiffsAndStripsAreCounted) {
  testing_support::TempDir dir;
  // Each call overwrites the same t.tif and returns its path, so a load must finish before the
  // next file is written.
  const auto file = [&](const std::vector<std::uint8_t>& bytes) {
    facematch_test::WriteFile(dir / "t.tif", Bytes(bytes.begin(), bytes.end()));
    return std::string(dir / "t.tif");
  };
  Loaded twice;
  // The arguments are the size in the first of the two entries, and that is the size that must be
  // reported.
  FromFile(twice, file(testing_support::TiffSizedTwice(200, 100)));
  EXPECT_EQ(twice.format, kFormatTiff);
  EXPECT_EQ(twice.width, 200);
  EXPECT_EQ(twice.height, 100);
  Loaded huge;
  // The first entry now declares 400 million pixels, so the refusal must be based on the same
  // entry that decides the size.
  FromFile(huge, file(testing_support::TiffSizedTwice(20000, 20000)));
  EXPECT_EQ(huge.format, kFormatNone);
  EXPECT_EQ(huge.pixels, nullptr);
  Loaded strips;
  // A pair on either side of the limit: 65536 rows load and 65537 do not. With two pixels a row
  // the area is tiny, so it is the number of strips that decides.
  FromFile(strips, file(testing_support::TiffOfStrips(2, 65536)));
  EXPECT_EQ(strips.format, kFormatTiff);
  EXPECT_EQ(strips.height, 65536);
  Loaded more;
  FromFile(more, file(testing_support::TiffOfStrips(2, 65537)));
  EXPECT_EQ(more.format, kFormatNone);
}

// ---- JPEG 2000 ---------------------------------------------------------------------------------

TEST(Jpeg2000Reader, CodestreamAndFileFormsFromMemoryAndFile) {
  testing_support::TempDir dir;
  const Rgb picture = Pattern(7, 5, 3);
  for (bool codestream : {true, false}) {
    SCOPED_TRACE(codestream ? "J2K" : "JP2");
    // The pixels are compared exactly below, so the fixture has to encode without loss.
    const Bytes data = facematch_test::MakeJpeg2000(picture, codestream);
    Loaded mem;
    FromMemory(mem, data);
    EXPECT_EQ(mem.format, codestream ? kFormatJ2k : kFormatJp2);
    EXPECT_EQ(mem.mode, kModeRgb);
    // The expected value for a picture whose resolution is not known is 0.
    EXPECT_EQ(mem.dpi, 0);
    EXPECT_EQ(mem.bytes(), RgbBytes(picture));
    facematch_test::WriteFile(dir / "p.j2", data);
    Loaded file;
    // Asks for green through the file path, so one byte a pixel is expected, equal to the source's
    // middle channel.
    FromFile(file, dir / "p.j2", kModeGreen);
    EXPECT_EQ(file.format, codestream ? kFormatJ2k : kFormatJp2);
    ASSERT_EQ(file.mode, kModeGreen);
    EXPECT_EQ(file.pixels[0], picture.at(0, 0)[1]);
  }
  // A codestream declaring 40000 x 40000 pixels (and tiles) is refused from its header alone.
  Bytes huge = facematch_test::MakeJpeg2000(picture, true);
  // Bytes 0 and 1 are the start marker, and the size marker 0xFF51 must follow at once for the
  // fixed offsets below to be right.
  ASSERT_EQ(huge[2], 0xFF);
  ASSERT_EQ(huge[3], 0x51);
  // Counted from the start of the stream, the width is at 8, the height at 12, the tile width at
  // 24 and the tile height at 28, each four bytes big-endian. 0x00009C40 is 40000, so the picture
  // is declared as one huge tile.
  for (int field : {8, 12, 24, 28}) {
    huge[field] = 0x00;
    huge[field + 1] = 0x00;
    huge[field + 2] = 0x9C;
    huge[field + 3] = 0x40;
  }
  Loaded tooLarge, tooLargeReport;
  FromMemory(tooLarge, huge);
  // Unlike the oversized JPEG, this is refused even for a report.
  FromMemory(tooLargeReport, huge, kRequestAuto, false);
  EXPECT_EQ(tooLarge.format, kFormatNone);
  EXPECT_EQ(tooLargeReport.format, kFormatNone);
  Bytes broken = facematch_test::MakeJpeg2000(picture, true);
  // Twenty bytes end inside the size segment, after the width, height and horizontal offset but
  // before the tile size.
  broken.resize(20);
  Loaded bad;
  FromMemory(bad, broken);
  EXPECT_EQ(bad.format, kFormatNone);
}

// The library sets up every declared tile and component while it reads a header: headers beyond
// the samples, the tiles or the tiles times components that the readers decode are refused from
// the bytes before it sees them, in both forms, from memory and from a file.
TEST(Jpeg2000Reader, HeadersBeyondTheBoundsAreRefused) {
  testing_support::TempDir dir;
  // A JP2 file: the boxes of one the library wrote up to its code stream box, the header box
  // declaring the code stream's size, and a code stream box that runs to the end of the file.
  const Bytes written = facematch_test::MakeJpeg2000(Pattern(7, 5, 3), false);
  // The arrays carry a terminating zero, so the searches use the first four characters only.
  const char codeStreamBox[] = "jp2c", headerBox[] = "ihdr";
  const auto box = std::search(written.begin(), written.end(), codeStreamBox, codeStreamBox + 4);
  const auto header = std::search(written.begin(), written.end(), headerBox, headerBox + 4);
  // The bytes up to header + 13 are overwritten below, so they must lie ahead of the code stream
  // box.
  ASSERT_LT(header + 14, box);
  // The numbers multiply quickly: 4096 tiles of 64 components make 262144 tile components, and
  // 393471 rows in tiles of 96 make 4099 tiles. The accepted 64 x 48 case has 4 x 3 = 12 tiles.
  struct Case {
    const char* what;
    std::uint32_t width, height;
    std::uint16_t components;
    std::uint32_t tileWidth, tileHeight;
    // The format expected for the bare code stream; the JP2 form is worked out from it in the
    // loop.
    int format;
  } cases[] = {
      {"64 components in 4096 tiles", 4096, 1, 64, 1, 1, kFormatNone},
      {"four components of 680 x 393471 in 4099 tiles", 680, 393471, 4, 680, 96, kFormatNone},
      {"three components of 4736 x 4736", 4736, 4736, 3, 4736, 4736, kFormatNone},
      {"four components in 12 tiles", 64, 48, 4, 16, 16, kFormatJ2k},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> stream =
        testing_support::DeclaredCodeStream(c.width, c.height, c.components, c.tileWidth, c.tileHeight);
    // box points at the type name, which has a four-byte length in front of it, so the copy stops
    // before that length.
    Bytes jp2(written.begin(), box - 4);
    // Skips the four characters of the type name to reach the first field of the header box.
    const std::size_t at = static_cast<std::size_t>(header - written.begin()) + 4;
    for (int i = 0; i < 4; ++i) {
      // The header box stores height before width, the reverse of the code stream, both
      // big-endian. 4736 is 0x1280 and is written as 0, 0, 0x12, 0x80.
      jp2[at + i] = static_cast<unsigned char>(c.height >> (24 - 8 * i));
      jp2[at + 4 + i] = static_cast<unsigned char>(c.width >> (24 - 8 * i));
    }
    // The component count takes two bytes, and the high one stays zero because the counts here are
    // below 256.
    jp2[at + 8] = 0;
    jp2[at + 9] = static_cast<unsigned char>(c.components);
    // A box length of zero means that the box extends to the end of the file, so the length
    // needn't be computed for each stream.
    jp2.insert(jp2.end(), {0, 0, 0, 0, 'j', 'p', '2', 'c'});
    jp2.insert(jp2.end(), stream.begin(), stream.end());
    for (bool codestream : {true, false}) {
      SCOPED_TRACE(codestream ? "J2K" : "JP2");
      const Bytes data = codestream ? Bytes(stream.begin(), stream.end()) : jp2;
      // A refusal is expected in both forms, while an accepted stream is reported as JP2 once it
      // is wrapped in boxes.
      const int format = c.format == kFormatNone || codestream ? c.format : kFormatJp2;
      Loaded mem, report;
      FromMemory(mem, data);
      FromMemory(report, data, kRequestAuto, false);
      EXPECT_EQ(mem.format, format);
      EXPECT_EQ(report.format, format);
      facematch_test::WriteFile(dir / "p.j2", data);
      Loaded file;
      FromFile(file, dir / "p.j2");
      EXPECT_EQ(file.format, format);
      if (format != kFormatNone) {
        EXPECT_EQ(mem.width, static_cast<int>(c.width));
        EXPECT_EQ(file.height, static_cast<int>(c.height));
      }
    }
  }
}

// Two, four or more components, or a precision other than 8 bits, are read as 8-bit sRGB: the
// pictures load in colour (mode 0) with each sample scaled from its full range.
TEST(Jpeg2000Reader, OtherComponentCountsAndPrecisionsAreReadAsSrgb) {
  using facematch_test::Jpeg2000Planes;
  const int w = 3, h = 2, n = w * h;
  // Samples k * step + offset for k = 0..5.
  auto plane = [&](int step, int offset) {
    std::vector<int> p;
    for (int k = 0; k < n; ++k) p.push_back(k * step + offset);
    return p;
  };
  auto rgbOf = [&](const std::vector<int>& r, const std::vector<int>& g, const std::vector<int>& b, int bits) {
    std::vector<unsigned char> out;
    const double top = (1 << bits) - 1;
    // Scales by the full range and rounds: twelve-bit 815 gives 815 * 255 / 4095 = 50.75, so 51,
    // and four-bit 3 gives 51. A plain shift to eight bits would give 50 for the first.
    for (int k = 0; k < n; ++k)
      for (int v : {r[k], g[k], b[k]}) out.push_back(static_cast<unsigned char>(std::lround(v * 255 / top)));
    return out;
  };
  const auto grey8 = plane(40, 5), red8 = plane(30, 90), alpha8 = plane(1, 250);
  const auto grey12 = plane(800, 15), green16 = plane(13000, 1), blue16 = plane(9000, 20000), red16 = plane(7, 65000);
  const auto grey4 = plane(3, 0);
  struct Case {
    const char* name;
    bool codestream;
    Jpeg2000Planes picture;
    std::vector<unsigned char> rgb;
  };
  // Alpha and components after the third don't reach the output. Signed samples are moved up by
  // half the range, so -2048 counts as 0. In the sYCC row, luma 30000 scales to 117; full red
  // chroma in pixel 1 pushes red past 255, where it is clamped, and lowers green to 26.
  const std::vector<Case> cases = {
      {"grey and alpha", true, {w, h, 8, false, 0, {grey8, alpha8}}, rgbOf(grey8, grey8, grey8, 8)},
      {"grey and alpha in a JP2", false, {w, h, 8, false, OPJ_CLRSPC_GRAY, {grey8, alpha8}},
       rgbOf(grey8, grey8, grey8, 8)},
      {"RGBA", true, {w, h, 8, false, 0, {red8, grey8, grey8, alpha8}}, rgbOf(red8, grey8, grey8, 8)},
      {"five components", true, {w, h, 8, false, 0, {red8, grey8, alpha8, grey8, red8}}, rgbOf(red8, grey8, alpha8, 8)},
      {"twelve-bit grey", true, {w, h, 12, false, 0, {grey12}}, rgbOf(grey12, grey12, grey12, 12)},
      {"four-bit grey", true, {w, h, 4, false, 0, {grey4}}, rgbOf(grey4, grey4, grey4, 4)},
      {"sixteen-bit RGB", false, {w, h, 16, false, OPJ_CLRSPC_SRGB, {red16, green16, blue16}},
       rgbOf(red16, green16, blue16, 16)},
      {"signed twelve bits", true, {w, h, 12, true, 0, {plane(800, -2048)}},
       rgbOf(plane(800, 0), plane(800, 0), plane(800, 0), 12)},
      // sYCC: mid chroma leaves grey; full red chroma lifts red past its top.
      {"sixteen-bit sYCC", false,
       {w, h, 16, false, OPJ_CLRSPC_SYCC, {std::vector<int>(n, 30000), std::vector<int>(n, 32768),
                                           {32768, 65535, 32768, 32768, 32768, 32768}}},
       {117, 117, 117, 255, 26, 117, 117, 117, 117, 117, 117, 117, 117, 117, 117, 117, 117, 117}},
      // CMYK: C 0, M 1, Y 0.4, K 0.2.
      {"CMYK", false,
       {w, h, 8, false, OPJ_CLRSPC_CMYK, {std::vector<int>(n, 0), std::vector<int>(n, 255), std::vector<int>(n, 102),
                                          std::vector<int>(n, 51)}},
       [&] {
         // Each channel is 255 * (1 - ink) * (1 - K): 255 * 1 * 0.8 = 204, then 0 for full
         // magenta, and 255 * 0.6 * 0.8 = 122.4, which gives 122.
         std::vector<unsigned char> rgb;
         for (int k = 0; k < n; ++k) rgb.insert(rgb.end(), {204, 0, 122});
         return rgb;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = facematch_test::MakeJpeg2000Planes(c.picture, c.codestream);
    Loaded auto_, report, grey, green;
    FromMemory(auto_, data);
    ASSERT_EQ(auto_.format, c.codestream ? kFormatJ2k : kFormatJp2);
    EXPECT_EQ(auto_.width, w);
    EXPECT_EQ(auto_.height, h);
    // A grey source with alpha, or grey of another depth, is reported as RGB too, unlike the plain
    // 8-bit grey at the end of this test.
    ASSERT_EQ(auto_.mode, kModeRgb);
    EXPECT_EQ(auto_.bytes(), c.rgb);
    FromMemory(report, data, kRequestAuto, false);
    // A report must announce the same mode that the load with pixels delivers.
    EXPECT_EQ(report.mode, kModeRgb);
    FromMemory(grey, data, kModeGrey);
    ASSERT_EQ(grey.mode, kModeGrey);
    // Grey and green are derived from the converted sRGB picture, not from the raw components.
    // Pixel 1 starts at byte 3 of the expected RGB.
    EXPECT_EQ(grey.pixels[1], LumaOf(c.rgb[3], c.rgb[4], c.rgb[5]));
    FromMemory(green, data, kModeGreen);
    ASSERT_EQ(green.mode, kModeGreen);
    EXPECT_EQ(green.pixels[1], c.rgb[4]);
  }
  // One or three components of 8 bits stay as they are: grey stays grey.
  Loaded plain;
  FromMemory(plain, facematch_test::MakeJpeg2000Planes({w, h, 8, false, 0, {grey8}}, true));
  EXPECT_EQ(plain.mode, kModeGrey);
  EXPECT_EQ(plain.bytes(), std::vector<unsigned char>(grey8.begin(), grey8.end()));
}

// ---- Helpers -----------------------------------------------------------------------------------

TEST(RotateImage, CodesTurnMirrorAndFlip) {
  // 3 x 2 grey: 1 2 3 / 4 5 6
  struct Case {
    int code;
    int w, h;
    std::vector<unsigned char> expected;
  };
  const std::vector<Case> cases = {
      {0, 3, 2, {1, 2, 3, 4, 5, 6}},   {1, 2, 3, {4, 1, 5, 2, 6, 3}},    {2, 3, 2, {6, 5, 4, 3, 2, 1}},
      {3, 2, 3, {3, 6, 2, 5, 1, 4}},   {-1, 2, 3, {3, 6, 2, 5, 1, 4}},   {5, 2, 3, {4, 1, 5, 2, 6, 3}},
      {-1000, 3, 2, {3, 2, 1, 6, 5, 4}}, {-1001, 3, 2, {4, 5, 6, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    std::vector<unsigned char> pixels = {1, 2, 3, 4, 5, 6};
    int w = 3, h = 2;
    // With the last argument true the result is a new buffer that the caller must free, and the
    // input is untouched. The width and height are updated in place.
    unsigned char* fresh = rotate_image(pixels.data(), &w, &h, kModeGrey, c.code, true);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(fresh, fresh + 6), c.expected);
    EXPECT_EQ(pixels[0], 1);  // the input stays
    std::free(fresh);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    // Fresh sizes are needed, because the first call may have swapped w and h.
    int w2 = 3, h2 = 2;
    // With the last argument false the pixels are rearranged in the caller's buffer and the same
    // pointer comes back.
    EXPECT_EQ(rotate_image(pixels.data(), &w2, &h2, kModeGrey, c.code, false), pixels.data());
    EXPECT_EQ(pixels, c.expected);
  }
  int w = 3, h = 2;
  // Holds 3 x 2 pixels of four bytes, enough for the premultiplied mode, so a refusal can't be put
  // down to a short buffer.
  unsigned char px[24] = {};
  EXPECT_EQ(rotate_image(px, &w, &h, kModePremultiplied, 1, false), nullptr);
  EXPECT_EQ(rotate_image(nullptr, &w, &h, kModeGrey, 1, false), nullptr);
  int zero = 0;
  EXPECT_EQ(rotate_image(px, &zero, &h, kModeGrey, 1, false), nullptr);
}

TEST(AllocImage, KeepsResizesAndRefuses) {
  unsigned char* pixels = nullptr;
  int w = 0, h = 0, mode = 0;
  ASSERT_TRUE(alloc_image(&pixels, &w, &h, &mode, 4, 3, kModeRgb));
  unsigned char* first = pixels;
  // Writes all 4 * 3 * 3 = 36 bytes, so a buffer that is too small can be caught by a memory
  // checker.
  std::memset(pixels, 7, 36);
  EXPECT_TRUE(alloc_image(&pixels, &w, &h, &mode, 4, 3, kModeRgb));
  // An unchanged size and mode must keep the same buffer instead of allocating again.
  EXPECT_EQ(pixels, first);
  ASSERT_TRUE(alloc_image(&pixels, &w, &h, &mode, 10, 10, kModeBgra));
  EXPECT_EQ(w, 10);
  EXPECT_EQ(mode, kModeBgra);
  // The last byte of 10 * 10 * 4 = 400.
  pixels[399] = 1;  // four bytes a pixel
  EXPECT_FALSE(alloc_image(&pixels, &w, &h, &mode, 0, 3, kModeRgb));
  // The byte count is beyond the range of a signed 64-bit integer, so the size has to be checked
  // before it is multiplied out or allocated.
  EXPECT_FALSE(alloc_image(&pixels, &w, &h, &mode, 0x7FFFFFFF, 0x7FFFFFFF, kModeBgra));
  EXPECT_EQ(pixels, nullptr);  // a failed resize frees the old buffer
  free_image(&pixels);
}

TEST(Base64, EncodesWithFillAndDecodesBack) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The last string is built with an explicit length because its zero byte would otherwise end it.
  // "M" is 0x4D: its first six bits are 19, T, the other two padded with zeros are 16, Q, and two
  // '=' fill the group.
  const std::vector<Case> cases = {{"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {std::string("\xFF\xFE\x00\x01", 4), "//4AAQ=="}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[32];
    // The returned length leaves out the terminating zero, which the encoder must still write, as
    // the next line reads out as a C string.
    EXPECT_EQ(base64_encode(out, c.bytes.data(), static_cast<int>(c.bytes.size())), static_cast<int>(c.text.size()));
    EXPECT_EQ(std::string(out), c.text);
    unsigned char back[32];
    const int n = base64_decode(c.text.c_str(), static_cast<int>(c.text.size()), back);
    EXPECT_EQ(n, static_cast<int>(c.bytes.size()));
    // An error code is negative, and max keeps it from turning into an enormous length, so the
    // test fails on the comparison instead.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), static_cast<std::size_t>(std::max(n, 0))), c.bytes);
  }
  char out[8];
  EXPECT_EQ(base64_encode(nullptr, "a", 1), kBase64BadArguments);
  EXPECT_EQ(base64_encode(out, "a", -1), kBase64BadArguments);
}

TEST(Base64, DecodeTrimsAndRefuses) {
  struct Case {
    std::string text;
    // The number of decoded bytes, or -2 for malformed text. Bad arguments give -1, as the last
    // two checks of this test show.
    int result;
  };
  const std::vector<Case> cases = {
      {"  \tTWFu\r\n", 3},     // leading blanks and tabs, trailing line ends
      {"TWFu--", 3},           // trailing '-' dropped
      {"TWF", -2},             // not a multiple of 4
      {"TW!u", -2},            // outside the alphabet
      {"T===", -2},            // '=' after one character
      {"TWE=TWFu", 2},         // '=' ends the decoding
      {"TW\xC3\xA9", -2},      // a character above 127
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned char out[16];
    EXPECT_EQ(base64_decode(c.text.c_str(), static_cast<int>(c.text.size()), out), c.result);
  }
  // A null output asks for the decoded size alone: two groups of four characters make 6 bytes.
  EXPECT_EQ(base64_decode("TWFuTWFu", 8, nullptr), 6);
  EXPECT_EQ(base64_decode(nullptr, 4, nullptr), -1);
  EXPECT_EQ(base64_decode("TWFu", -1, nullptr), -1);
}

}  // namespace
}  // namespace facematch
