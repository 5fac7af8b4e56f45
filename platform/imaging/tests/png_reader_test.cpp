// The kit's PNG reader gives exactly the pixels OpenCV's imdecode gives, for every kind of PNG and
// both reads, and fails where imdecode fails.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "platform/imaging/decoders.h"
#include "platform/imaging/image_kit.h"
#include "platform/imaging/png_limits.h"
#include "testing/declared_pictures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The initialisers below fill these fields by position, so their order matters: {"x", type, 4,
// true, 16, 9} is an interlaced 4-bit picture with 16 palette colours, 9 of them with an alpha.
struct PngKind {
  std::string name;
  int colourType;
  int depth;
  bool interlaced = false;
  int paletteEntries = 0;  // palette pictures: colours in PLTE
  int transparent = 0;     // palette: alpha entries in tRNS; others: 1 for a tRNS colour
  bool extras = false;     // gAMA, cHRM, sRGB-free colour chunks and text around the pixels
};

// libpng may call this many times for one picture; each call appends, so the vector holds the file
// in order.
void WriteToVector(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// A picture of the kind with samples that use every value of the depth, written by libpng.
Bytes WritePng(const PngKind& kind, png_uint_32 width, png_uint_32 height) {
  // An error inside libpng jumps back to the setjmp below and gives an empty vector, which the
  // pixel test rejects before it compares anything.
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, WriteToVector, nullptr);
  png_set_IHDR(png, info, width, height, kind.depth, kind.colourType,
               kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  // Red steps by 37, an odd number, so no two of up to 256 entries share a red value and a wrong
  // index shows as a wrong colour. Entry 1 is (42, 244, 3).
  for (int i = 0; i < kind.paletteEntries; ++i)
    palette.push_back({static_cast<png_byte>(i * 37 + 5), static_cast<png_byte>(255 - i * 11), static_cast<png_byte>(i * 3)});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (kind.colourType == PNG_COLOR_TYPE_PALETTE && kind.transparent) {
    // The alphas run 0, 90, 180, 14, so entry 0 is fully transparent and others are partly so.
    // Palette entries beyond the tRNS list count as opaque.
    for (int i = 0; i < kind.transparent; ++i) alphas.push_back(static_cast<png_byte>(i * 90 % 256));
    png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  } else if (kind.transparent) {
    // A 1-bit sample can't hold 3, so that depth makes 1 its transparent grey.
    const png_uint_16 grey = kind.depth == 1 ? 1 : 3;
    png_color_16 colour{0, 3, 2, 1, grey};
    png_set_tRNS(png, info, nullptr, 1, &colour);
  }
  // These must be set before png_write_info, which writes them ahead of the pixels. One text is
  // plain and one compressed, so the file has both a tEXt and a zTXt chunk.
  if (kind.extras) {
    png_set_gAMA(png, info, 0.7);
    png_set_cHRM(png, info, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06);
    png_color_8 significant{5, 5, 5, 5, 5};
    png_set_sBIT(png, info, &significant);
    png_text texts[2] = {};
    texts[0].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[0].key = const_cast<char*>("Comment");
    texts[0].text = const_cast<char*>("written for the reader's test");
    texts[1].compression = PNG_TEXT_COMPRESSION_zTXt;
    texts[1].key = const_cast<char*>("Description");
    texts[1].text = const_cast<char*>("a compressed text");
    png_set_text(png, info, texts, 2);
    png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  // The zero fill matters: samples of fewer than 8 bits are ORed into their bytes below.
  std::vector<png_byte> image(rowBytes * height);
  std::vector<png_bytep> rows(height);
  // Palette samples are indices, so they stop at the last PLTE entry: with 200 colours at 8 bits
  // they run from 0 to 199, not to 255.
  const int maxValue = kind.colourType == PNG_COLOR_TYPE_PALETTE ? kind.paletteEntries - 1 : (1 << kind.depth) - 1;
  for (png_uint_32 y = 0; y < height; ++y) {
    rows[y] = &image[y * rowBytes];
    for (png_uint_32 x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        // The multipliers make neighbouring samples, rows and channels differ, so a shifted or
        // swapped one is noticed. At x 3, y 2, c 1 and 8 bits the sum is 233252, which gives 36.
        const unsigned value = (x * 7919u + y * 104729u + c * 31u + x * y) % (maxValue + 1u);
        // The sample's bit offset in its row. At depth 2 with one channel, x 5 starts at bit 10:
        // byte 1, shifted left by 8 - 2 - 2 = 4, since PNG packs the leftmost pixel into the high
        // bits.
        const std::size_t bit = (std::size_t{x} * channels + c) * kind.depth;
        if (kind.depth == 16) {
          // PNG stores 16-bit samples high byte first.
          rows[y][bit / 8] = static_cast<png_byte>(value >> 8);
          rows[y][bit / 8 + 1] = static_cast<png_byte>(value);
        } else {
          rows[y][bit / 8] |= static_cast<png_byte>(value << (8 - kind.depth - bit % 8));
        }
      }
  }
  // Some grey and colour samples equal to the transparent colour.
  if (kind.transparent && kind.colourType != PNG_COLOR_TYPE_PALETTE && kind.depth >= 8) {
    // The generated samples need not hit the transparent colour at these depths, so the first
    // pixel is set to it: grey 3, or red 3, green 2, blue 1. At 16 bits the value goes in the low
    // byte and the high byte is cleared, as all 16 bits must match.
    const int bytesPerSample = kind.depth / 8;
    for (int c = 0; c < channels; ++c) {
      const int value = kind.colourType == PNG_COLOR_TYPE_GRAY ? 3 : 3 - c;  // as the tRNS colour
      rows[0][c * bytesPerSample + bytesPerSample - 1] = static_cast<png_byte>(value);
      if (bytesPerSample == 2) rows[0][c * 2] = 0;
    }
  }
  // Takes whole rows for interlaced pictures too: libpng picks out the pixels of each Adam7 pass
  // itself.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<PngKind> EveryKind() {
  std::vector<PngKind> kinds;
  for (int depth : {1, 2, 4, 8, 16}) kinds.push_back({"grey " + std::to_string(depth), PNG_COLOR_TYPE_GRAY, depth});
  for (int depth : {1, 8, 16}) kinds.push_back({"grey with tRNS " + std::to_string(depth), PNG_COLOR_TYPE_GRAY, depth, false, 0, 1});
  for (int depth : {8, 16}) {
    const std::string d = std::to_string(depth);
    kinds.push_back({"grey+alpha " + d, PNG_COLOR_TYPE_GRAY_ALPHA, depth});
    kinds.push_back({"rgb " + d, PNG_COLOR_TYPE_RGB, depth});
    kinds.push_back({"rgb with tRNS " + d, PNG_COLOR_TYPE_RGB, depth, false, 0, 1});
    kinds.push_back({"rgba " + d, PNG_COLOR_TYPE_RGB_ALPHA, depth});
  }
  for (int depth : {1, 2, 4, 8}) {
    const std::string d = std::to_string(depth);
    // At 8 bits the palette is shorter than the 256 indices the depth allows; at lower depths it
    // is full, as with 16 colours at 4 bits.
    const int entries = depth == 8 ? 200 : 1 << depth;
    kinds.push_back({"palette " + d, PNG_COLOR_TYPE_PALETTE, depth, false, entries});
    kinds.push_back({"palette with tRNS " + d, PNG_COLOR_TYPE_PALETTE, depth, false, entries, depth == 1 ? 1 : entries / 2});
  }
  kinds.push_back({"interlaced grey 2", PNG_COLOR_TYPE_GRAY, 2, true});
  kinds.push_back({"interlaced grey 16", PNG_COLOR_TYPE_GRAY, 16, true});
  kinds.push_back({"interlaced rgb 8", PNG_COLOR_TYPE_RGB, 8, true});
  kinds.push_back({"interlaced rgba 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, true});
  kinds.push_back({"interlaced palette with tRNS 4", PNG_COLOR_TYPE_PALETTE, 4, true, 16, 9});
  kinds.push_back({"grey 8 with gamma, chromaticities, text", PNG_COLOR_TYPE_GRAY, 8, false, 0, 0, true});
  kinds.push_back({"rgb 16 with gamma, chromaticities, text", PNG_COLOR_TYPE_RGB, 16, false, 0, 0, true});
  kinds.push_back({"palette 8 with gamma, chromaticities, text", PNG_COLOR_TYPE_PALETTE, 8, false, 40, 7, true});
  return kinds;
}

// The offset of the first chunk of the type.
std::size_t ChunkAt(const Bytes& png, const char* type) {
  // The chunks begin after the 8-byte signature. Each is a 4-byte big-endian length, a 4-byte
  // type, the data and a 4-byte check, hence the step of 12 + length. The loop condition keeps the
  // length and type within the vector. The result 0 means not found, as no chunk can start there.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = (std::size_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
    at += 12 + length;
  }
  return 0;
}

struct Sample {
  std::string name;
  Bytes bytes;
};

std::vector<Sample> Samples() {
  std::vector<Sample> samples;
  // A width of 13 is no multiple of 8, so rows below 8 bits a pixel end in a partly used byte.
  for (const PngKind& kind : EveryKind()) samples.push_back({kind.name, WritePng(kind, 13, 11)});
  const Bytes rgb = WritePng({"rgb 8", PNG_COLOR_TYPE_RGB, 8}, 40, 30);
  const Bytes interlaced = WritePng({"rgb 8", PNG_COLOR_TYPE_RGB, 8, true}, 40, 30);
  samples.push_back({"one pixel", WritePng({"rgba 8", PNG_COLOR_TYPE_RGB_ALPHA, 8}, 1, 1)});
  // The chunk's length and type take 8 of these 40 bytes, so 32 bytes of compressed pixels are
  // left. The interlaced cut below leaves 52.
  samples.push_back({"cut in its pixels", Bytes(rgb.begin(), rgb.begin() + static_cast<long>(ChunkAt(rgb, "IDAT") + 40))});
  samples.push_back({"interlaced, cut in its pixels",
                     Bytes(interlaced.begin(), interlaced.begin() + static_cast<long>(ChunkAt(interlaced, "IDAT") + 60))});
  // The end chunk has no data and is 12 bytes long, so all the pixel data is still there.
  samples.push_back({"cut before its end chunk", Bytes(rgb.begin(), rgb.end() - 12)});
  // 33 is the signature's 8 bytes plus the header chunk's 8 + 13 + 4.
  samples.push_back({"header alone", Bytes(rgb.begin(), rgb.begin() + 33)});
  Bytes badIdat = rgb;
  const std::size_t idat = ChunkAt(badIdat, "IDAT");
  // Skips the chunk's 8 leading bytes and its data to reach the first check byte. The low two
  // length bytes are enough, as 40 x 30 RGB is only 3630 bytes before compression.
  badIdat[idat + 8 + ((std::size_t{badIdat[idat + 2]} << 8) | badIdat[idat + 3])] ^= 0x55;  // its check
  samples.push_back({"pixel data with a bad check", badIdat});
  Bytes badData = rgb;
  // The fourth data byte lies just past the two-byte zlib header, so the compressed stream itself
  // changes and its check no longer fits either.
  badData[idat + 8 + 3] ^= 0x55;
  samples.push_back({"pixel data damaged", badData});
  const PngKind withText{"rgb 8", PNG_COLOR_TYPE_RGB, 8, false, 0, 0, true};
  Bytes badText = WritePng(withText, 20, 10);
  // Byte 9 is the second letter of the key, and 0x20 flips its case: "Comment" becomes "COmment",
  // still a legal key, so only the check is wrong.
  badText[ChunkAt(badText, "tEXt") + 9] ^= 0x20;
  samples.push_back({"text with a bad check", badText});
  Bytes badHeader = rgb;
  // The width's low byte is at 19, after the signature and the chunk's length and type, so 40
  // becomes 41.
  badHeader[16 + 3] ^= 1;  // the width, its check left as it was
  samples.push_back({"header with a bad check", badHeader});
  samples.push_back({"declares more than its pixels", testing_support::DeclaredPng(300, 200, 2, 8)});
  return samples;
}

TEST(PngReader, GivesThePixelsImdecodeGivesForEveryKindAndRead) {
  const std::vector<Sample> samples = Samples();
  // EveryKind gives 32 samples and the special ones add 10, 42 in all; the bound catches a list
  // that has shrunk.
  ASSERT_GT(samples.size(), 40u);
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.name);
    ASSERT_FALSE(sample.bytes.empty());
    for (imaging::detail::CvRead read : {imaging::detail::CvRead::kColour, imaging::detail::CvRead::kUnchanged}) {
      SCOPED_TRACE(read == imaging::detail::CvRead::kColour ? "colour" : "unchanged");
      // Wraps the bytes without copying them; the const_cast is there because cv::Mat takes a
      // plain pointer, and imdecode only reads through it.
      const cv::Mat raw(1, static_cast<int>(sample.bytes.size()), CV_8U, const_cast<std::uint8_t*>(sample.bytes.data()));
      const cv::Mat expected = cv::imdecode(
          raw, read == imaging::detail::CvRead::kColour ? cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION : cv::IMREAD_UNCHANGED);
      imaging::PictureBudget budget = imaging::kKitBudget;
      imaging::MatPicture out;
      std::string error;
      const bool ok = imaging::detail::DecodePng(sample.bytes, read, budget, out, &error);
      // Both decoders must agree on failure as well: an empty Mat is how imdecode reports one.
      ASSERT_EQ(ok, !expected.empty()) << error;
      if (!ok) {
        EXPECT_EQ(error.rfind("png: ", 0), 0u) << error;
        // A failed decode must give back whatever it took from the budget.
        EXPECT_EQ(budget.left(), imaging::kKitBudget.left());
        continue;
      }
      // Type and size are settled first, as cv::norm needs them equal. The largest difference
      // being 0 then means that every sample matches.
      ASSERT_EQ(out.pixels.type(), expected.type());
      ASSERT_EQ(out.pixels.size(), expected.size());
      EXPECT_EQ(cv::norm(out.pixels, expected, cv::NORM_INF), 0);
      // What stays charged is the final pixels alone: for a 13 x 11 colour read 13 * 11 * 3 = 429
      // bytes, with no working memory left on the budget.
      EXPECT_EQ(out.hold.bytes(), out.pixels.total() * out.pixels.elemSize());
      EXPECT_EQ(budget.left(), imaging::kKitBudget.left() - out.hold.bytes());
    }
  }
}

}  // namespace

namespace {

// Frees libpng's structures on each way out of MetadataKept, including the return after a jump to
// its setjmp.
struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngRead() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct Source {
  const Bytes* bytes;
  std::size_t at = 0;
};

void ReadSource(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  // at never passes the size, so the subtraction can't wrap. png_error does not return, so the
  // copy below runs only when enough bytes are left.
  if (count > source->bytes->size() - source->at) png_error(png, "cut short");
  std::memcpy(out, source->bytes->data() + source->at, count);
  source->at += count;
}

// libpng's header reading of the bytes, limited as the readers limit it or with libpng's defaults
// (as OpenCV reads): the texts it keeps and whether it kept the colour profile.
std::pair<int, bool> MetadataKept(const Bytes& bytes, bool limited) {
  std::string message;
  PngRead r;
  r.png = imaging::CreatePngReader(&message);
  r.info = png_create_info_struct(r.png);
  Source source{&bytes};
  png_set_read_fn(r.png, &source, ReadSource);
  // The limits have to be in place before png_read_info, which is where the text and profile
  // chunks are read.
  if (limited) imaging::LimitPngRead(r.png, imaging::kKitBudget);
  // The -1 sets a failed header read apart from one that kept no texts.
  if (setjmp(png_jmpbuf(r.png))) return {-1, false};
  png_read_info(r.png, r.info);
  return {png_get_text(r.png, r.info, nullptr, nullptr), png_get_valid(r.png, r.info, PNG_INFO_iCCP) != 0};
}

}  // namespace

// Texts and profiles that libpng would inflate and keep are left unread by the readers' libpng, and
// the picture under them reads as before.
TEST(PngReader, MetadataThatLibpngInflatesIsLeftUnread) {
  const Bytes bomb = testing_support::PngMetadataBomb(3, 1000000);
  // Shows first that libpng's defaults do keep 6 texts and the profile; without this, the zeros
  // expected next could come from a picture that held none.
  EXPECT_EQ(MetadataKept(bomb, false), std::make_pair(6, true));
  EXPECT_EQ(MetadataKept(bomb, true), std::make_pair(0, false));
  for (imaging::Channels channels : {imaging::Channels::kBgr, imaging::Channels::kAsStored}) {
    imaging::Image out;
    std::string error;
    ASSERT_TRUE(imaging::Decode(bomb, out, channels, &error)) << error;
    EXPECT_EQ(out.width, 16);
    EXPECT_EQ(out.pixels, std::vector<std::uint8_t>(16 * 16 * 3, 0));
  }
}

// A whole picture beyond the kit's pixels, or whose decode and copy exceed its bytes, is refused
// before libpng sets up its rows, and the budget is whole again for the next picture.
TEST(PngReader, WholePicturesBeyondTheBudgetAreRefusedBeforeDecoding) {
  // 16385 x 16385 is 268,468,225 pixels, 32,769 more than 2^28. 9459 x 9460 is well under that,
  // but at 8 bytes a pixel needs 715,857,120 bytes, more than 2^29. The last case is small in
  // both, but its 1,048,576 columns exceed libpng's default limit of 1,000,000.
  struct Case {
    const char* what;
    Bytes bytes;
    imaging::detail::CvRead read;
  } cases[] = {
      {"16385 x 16385, 1 bit", testing_support::WholePng(16385, 16385, 0, 1), imaging::detail::CvRead::kColour},
      {"9459 x 9460 RGBA, 16 bits, as stored", testing_support::WholePng(9459, 9460, 6, 16),
       imaging::detail::CvRead::kUnchanged},
      {"2^20 x 2, wider than libpng reads", testing_support::WholePng(1 << 20, 2, 0, 8), imaging::detail::CvRead::kColour},
  };
  // One budget serves all the cases, so anything not given back in one of them shows in the next.
  imaging::PictureBudget budget{std::uint64_t{1} << 28, std::uint64_t{1} << 29};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imaging::MatPicture out;
    std::string error;
    EXPECT_FALSE(imaging::detail::DecodePng(c.bytes, c.read, budget, out, &error));
    EXPECT_EQ(error.rfind("png: ", 0), 0u) << error;
    // From the second case on, this also requires that the small picture decoded before it
    // returned its bytes when its MatPicture went out of scope.
    EXPECT_EQ(budget.left(), std::uint64_t{1} << 29);
    const Bytes small = testing_support::WholePng(40, 30, 2, 8, true);
    ASSERT_TRUE(imaging::detail::DecodePng(small, c.read, budget, out, &error)) << error;
    EXPECT_EQ(out.pixels.cols, 40);
  }
}
