#include "platform/imaging/image_kit.h"

#include <gtest/gtest.h>
#include <openjpeg.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "testing/code_stream.h"
#include "testing/declared_pictures.h"
#include "testing/temp_dir.h"

namespace {

using imaging::Density;
using imaging::Format;
using imaging::Image;

// Blue, green and red bars over a grey band: a swapped channel or a flipped row order shows.
Image Bars(int width, int height, int channels) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.pixels.resize(image.stride() * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* px = &image.pixels[y * image.stride() + x * channels];
      std::uint8_t bgr[3] = {40, 40, 40};
      if (y < height / 2) bgr[x * 3 / width] = 230;
      if (channels == 1) {
        px[0] = y < height / 2 ? static_cast<std::uint8_t>(60 + 60 * (x * 3 / width)) : 40;
        continue;
      }
      px[0] = bgr[0];
      px[1] = bgr[1];
      px[2] = bgr[2];
      if (channels == 4) px[3] = 255;
    }
  }
  return image;
}

// The largest difference of any sample.
int MaxDifference(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i)
    worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  return worst;
}

// The mean difference of the samples, for lossy codecs that blur the bars' edges.
double MeanDifference(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels) return 256;
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  return sum / a.pixels.size();
}

struct FormatCase {
  Format format;
  const char* name;
  bool keepsDensity;
  int maxDifference;      // GIF's palette rounds colours a little
  double meanDifference;  // JPEG blurs edges
};

constexpr FormatCase kFormats[] = {
    {Format::kBmp, "bmp", true, 0, 0},  {Format::kJpeg, "jpg", true, 255, 6}, {Format::kPng, "png", true, 0, 0},
    {Format::kGif, "gif", false, 8, 8}, {Format::kTiff, "tif", true, 0, 0}, {Format::kJ2k, "j2k", false, 0, 0},
};

TEST(ImageKit, EveryFormatRoundTripsPixelsAndDensity) {
  for (const FormatCase& f : kFormats) {
    for (int channels : {1, 3, 4}) {
      SCOPED_TRACE(std::string(f.name) + " channels " + std::to_string(channels));
      Image image = Bars(61, 40, channels);  // an odd width gives BMP row padding
      image.density = {300, 150};
      std::vector<std::uint8_t> bytes;
      std::string error;
      ASSERT_TRUE(imaging::Encode(image, f.format, bytes, {90}, &error)) << error;
      EXPECT_EQ(imaging::SniffFormat(bytes), f.format);
      EXPECT_EQ(imaging::ReadDensity(bytes), (f.keepsDensity ? Density{300, 150} : Density{}));

      // In colour, the samples come back (alpha dropped, grey spread over three channels).
      Image back;
      ASSERT_TRUE(imaging::Decode(bytes, back, imaging::Channels::kBgr, &error)) << error;
      EXPECT_EQ(back.channels, 3);
      EXPECT_EQ(back.density, (f.keepsDensity ? Density{300, 150} : Density{}));
      Image expected = Bars(61, 40, 3);
      if (channels == 1) {
        expected = Bars(61, 40, 1);
        Image spread = expected;
        spread.channels = 3;
        spread.pixels.clear();
        for (std::uint8_t v : expected.pixels) spread.pixels.insert(spread.pixels.end(), {v, v, v});
        expected = spread;
      }
      EXPECT_LE(MaxDifference(back, expected), f.maxDifference);
      EXPECT_LE(MeanDifference(back, expected), f.meanDifference);
    }
  }
}

TEST(ImageKit, AsStoredKeepsGreyAndAlpha) {
  for (Format format : {Format::kPng, Format::kTiff, Format::kBmp}) {
    for (int channels : {1, 4}) {
      SCOPED_TRACE(static_cast<int>(format) * 10 + channels);
      Image image = Bars(20, 10, channels);
      std::vector<std::uint8_t> bytes;
      ASSERT_TRUE(imaging::Encode(image, format, bytes));
      Image back;
      ASSERT_TRUE(imaging::Decode(bytes, back, imaging::Channels::kAsStored));
      // OpenCV reads a 32-bit BMP as colour without alpha.
      if (format == Format::kBmp && channels == 4) {
        EXPECT_EQ(back.channels, 3);
        continue;
      }
      EXPECT_EQ(MaxDifference(back, image), 0);
    }
  }
}

TEST(ImageKit, DensityAbsentOrInOtherUnits) {
  Image image = Bars(8, 8, 3);
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.name);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(imaging::Encode(image, f.format, bytes));
    EXPECT_EQ(imaging::ReadDensity(bytes), Density{});
  }
  // A JFIF header in dots per centimetre: 79 dpcm is 200.66 dpi.
  image.density = {72, 72};
  std::vector<std::uint8_t> jpeg;
  ASSERT_TRUE(imaging::Encode(image, Format::kJpeg, jpeg));
  ASSERT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 10), "JFIF");
  jpeg[13] = 2;
  jpeg[14] = 0;
  jpeg[15] = 79;
  jpeg[16] = 0;
  jpeg[17] = 79;
  EXPECT_EQ(imaging::ReadDensity(jpeg), (Density{201, 201}));
  jpeg[13] = 0;  // aspect ratio only
  EXPECT_EQ(imaging::ReadDensity(jpeg), Density{});
}

TEST(ImageKit, JpegQualityChangesTheSize) {
  Image image = Bars(120, 80, 3);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] ^= static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> low, high;
  ASSERT_TRUE(imaging::Encode(image, Format::kJpeg, low, {10}));
  ASSERT_TRUE(imaging::Encode(image, Format::kJpeg, high, {95}));
  EXPECT_LT(low.size() * 2, high.size());
}

TEST(ImageKit, BadInputIsRefusedWithAText) {
  std::string error;
  Image out;
  const std::vector<std::uint8_t> empty, junk = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_FALSE(imaging::Decode(empty, out, imaging::Channels::kBgr, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(imaging::Decode(junk, out));
  // Truncated files of every format.
  Image image = Bars(30, 20, 3);
  image.density = {200, 200};
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.name);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(imaging::Encode(image, f.format, bytes));
    bytes.resize(bytes.size() / 3);
    error.clear();
    Image cut;
    if (!imaging::Decode(bytes, cut, imaging::Channels::kBgr, &error)) {
      EXPECT_FALSE(error.empty());
    }
    imaging::ReadDensity(bytes);  // must not read past the end
  }
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(imaging::Encode(Image{}, Format::kPng, bytes, {}, &error));
  EXPECT_FALSE(imaging::Encode(image, Format::kUnknown, bytes, {}, &error));
  EXPECT_FALSE(imaging::DecodeFile("/nonexistent/x.png", out, imaging::Channels::kBgr, &error));
}

TEST(ImageKit, FilesAreWrittenWhole) {
  testing_support::TempDir dir;
  Image image = Bars(90, 60, 3);
  image.density = {200, 200};
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string path = dir / (std::string("bars.") + f.name);
    std::ofstream(path) << "old content";
    ASSERT_TRUE(imaging::EncodeFile(image, f.format, path));
    Image back;
    ASSERT_TRUE(imaging::DecodeFile(path, back));
    EXPECT_EQ(back.width, 90);
    EXPECT_EQ(imaging::ReadDensityFile(path), (f.keepsDensity ? Density{200, 200} : Density{}));
  }
  // Only the pictures remain; a folder that does not exist takes none.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 6);
  EXPECT_FALSE(imaging::EncodeFile(image, Format::kPng, dir / "missing/bars.png"));
  // One picture kept in the build folder for a person to look at.
  EXPECT_TRUE(imaging::EncodeFile(image, Format::kPng, std::string(IMAGING_PICTURE_DIR) + "/image_kit_bars.png"));
}

// A writer's old sibling name, taken over by a link to another file: the link is never followed
// and the picture still lands under its name, with the mode a plain create gives.
TEST(ImageKit, WritingAFileNeverFollowsALinkBesideIt) {
  testing_support::TempDir dir;
  const std::string path = dir / "bars.png", victim = dir / "victim.txt";
  std::ofstream(victim) << "untouched";
  std::filesystem::create_symlink(victim, path + "." + std::to_string(::getpid()) + ".part");
  const mode_t old = ::umask(022);
  const bool written = imaging::EncodeFile(Bars(30, 20, 3), Format::kPng, path);
  ::umask(old);
  ASSERT_TRUE(written);
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");
  Image back;
  ASSERT_TRUE(imaging::DecodeFile(path, back));
  EXPECT_EQ(back.width, 30);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Black and white in every format; stripes of one and of several pixels show the bit order.
Image Stripes(int width, int height) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = 1;
  image.bilevel = true;
  image.density = {220, 220};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.pixels.push_back(((x / (1 + y % 3)) + y) % 2 ? 255 : 0);
  return image;
}

std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}
std::uint32_t Be(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// A view of pixels whose rows lie apart (an OpenCV matrix cut from a larger one) encodes to the
// bytes of the same picture packed, in memory and written to a file as the encoder goes.
TEST(ImageKit, ViewsOfSpacedRowsEncodeAsThePackedPicture) {
  testing_support::TempDir dir;
  std::vector<FormatCase> formats(std::begin(kFormats), std::end(kFormats));
  formats.push_back({Format::kPgx, "pgx", false, 0, 0});
  for (const FormatCase& f : formats) {
    for (int channels : {1, 3, 4}) {
      for (bool bilevel : {false, true}) {
        if ((f.format == Format::kPgx && channels != 1) || (bilevel && channels != 1)) continue;
        SCOPED_TRACE(std::string(f.name) + " channels " + std::to_string(channels) + (bilevel ? " bilevel" : ""));
        Image image = bilevel ? Stripes(61, 40) : Bars(61, 40, channels);
        image.density = {240, 240};
        std::vector<std::uint8_t> packed;
        ASSERT_TRUE(imaging::Encode(image, f.format, packed, {85}));
        const std::size_t stride = image.stride() + 7;
        std::vector<std::uint8_t> spaced(stride * image.height, 0xA5);  // the gaps must not show
        for (int y = 0; y < image.height; ++y)
          std::memcpy(&spaced[stride * y], &image.pixels[image.stride() * y], image.stride());
        const imaging::ImageView view{image.width, image.height, image.channels, stride, spaced.data(),
                                      image.density, image.bilevel};
        std::vector<std::uint8_t> fromView;
        ASSERT_TRUE(imaging::Encode(view, f.format, fromView, {85}));
        EXPECT_EQ(fromView, packed);
        const std::string path = dir / (std::string("view.") + f.name);
        ASSERT_TRUE(imaging::EncodeFile(view, f.format, path, {85}));
        std::vector<std::uint8_t> written;
        ASSERT_TRUE(imaging::ReadFileBytes(path, written));
        EXPECT_EQ(written, packed);
      }
    }
  }
  // No pixels, or rows closer than a row's bytes (4 pixels of 3 channels), are no picture.
  std::vector<std::uint8_t> bytes, row(24);
  EXPECT_FALSE(imaging::Encode(imaging::ImageView{4, 1, 3, 12, nullptr, {}, false}, Format::kPng, bytes));
  EXPECT_FALSE(imaging::Encode(imaging::ImageView{4, 2, 3, 10, row.data(), {}, false}, Format::kPng, bytes));
  EXPECT_TRUE(imaging::Encode(imaging::ImageView{4, 2, 3, 12, row.data(), {}, false}, Format::kPng, bytes));
}

TEST(ImageKit, BlackAndWhiteIsOneBitWithABlackAndWhitePalette) {
  testing_support::TempDir dir;
  const Image image = Stripes(37, 9);  // 37 pixels: rows end inside a byte
  for (Format format : {Format::kBmp, Format::kPng, Format::kTiff, Format::kJpeg}) {
    SCOPED_TRACE(static_cast<int>(format));
    const std::string path = dir / ("bw" + std::to_string(static_cast<int>(format)));
    ASSERT_TRUE(imaging::EncodeFile(image, format, path));
    std::vector<std::uint8_t> b;
    ASSERT_TRUE(imaging::ReadFileBytes(path, b));
    EXPECT_EQ(imaging::ReadDensity(b), (Density{220, 220}));
    if (format == Format::kBmp) {
      EXPECT_EQ(Le(b, 28, 2), 1u);           // bits a pixel
      EXPECT_EQ(Le(b, 46, 4), 2u);           // colours used
      EXPECT_EQ(Le(b, 54, 4), 0x000000u);    // black
      EXPECT_EQ(Le(b, 58, 4), 0xFFFFFFu);    // white
      EXPECT_EQ(Le(b, 10, 4), 14u + 40 + 8); // pixels after the palette
      EXPECT_EQ(b.size(), 14u + 40 + 8 + 9 * 8);
    } else if (format == Format::kPng) {
      EXPECT_EQ(b[24], 1);  // bit depth
      EXPECT_EQ(b[25], 3);  // palette colour
      std::size_t at = 8;
      while (at + 8 <= b.size() && std::memcmp(&b[at + 4], "PLTE", 4) != 0) at += 12 + Be(b, at);
      ASSERT_LT(at + 14, b.size());
      EXPECT_EQ(Be(b, at), 6u);
      EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + at + 8, b.begin() + at + 14),
                (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255}));
    } else if (format == Format::kTiff) {
      std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
      ASSERT_TRUE(tif);
      std::uint16_t bits = 0, samples = 0, photometric = 99;
      TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
      TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
      TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
      EXPECT_EQ(bits, 1);
      EXPECT_EQ(samples, 1);
      EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);  // 0 black, 1 white
    } else {
      // JPEG has no one-bit form: 8-bit grey, one component.
      std::size_t at = 2;
      while (at + 4 < b.size() && b[at + 1] != 0xC0) at += 2 + (b[at + 2] << 8 | b[at + 3]);
      ASSERT_LT(at + 10, b.size());
      EXPECT_EQ(b[at + 4], 8);
      EXPECT_EQ(b[at + 9], 1);
    }
    Image back;
    ASSERT_TRUE(imaging::Decode(b, back, imaging::Channels::kAsStored));
    EXPECT_EQ(back.channels, 1);
    if (format == Format::kJpeg) continue;
    EXPECT_TRUE(back.bilevel);
    EXPECT_EQ(back.pixels, image.pixels);
  }
  // A grey picture that happens to hold only black and white stays eight bits deep.
  Image grey = image;
  grey.bilevel = false;
  std::vector<std::uint8_t> b;
  ASSERT_TRUE(imaging::Encode(grey, Format::kBmp, b));
  EXPECT_EQ(Le(b, 28, 2), 8u);
  Image back;
  ASSERT_TRUE(imaging::Decode(b, back, imaging::Channels::kAsStored));
  EXPECT_FALSE(back.bilevel);
}

// The JPEG 2000 code stream through OpenJPEG's own decoder: exact samples, the components in
// red, green, blue order, one bit deep for black and white.
TEST(ImageKit, Jpeg2000CodeStreamDecodesBackWithoutLoss) {
  testing_support::TempDir dir;
  struct Case {
    Image image;
    OPJ_UINT32 components, precision;
  } cases[] = {{Bars(61, 40, 3), 3, 8}, {Bars(61, 40, 1), 1, 8}, {Bars(5, 3, 4), 3, 8}, {Stripes(37, 9), 1, 1},
               {Bars(1, 1, 3), 3, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.image.width) + "x" + std::to_string(c.image.channels));
    const std::string path = dir / "picture.jpc";
    std::string error;
    ASSERT_TRUE(imaging::EncodeFile(c.image, Format::kJ2k, path, {}, &error)) << error;
    auto decoded = testing_support::DecodeCodeStream(path);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->numcomps, c.components);
    const int w = c.image.width, h = c.image.height, ch = c.image.channels;
    for (OPJ_UINT32 k = 0; k < decoded->numcomps; ++k) {
      const opj_image_comp_t& comp = decoded->comps[k];
      ASSERT_EQ(comp.w, static_cast<OPJ_UINT32>(w));
      ASSERT_EQ(comp.h, static_cast<OPJ_UINT32>(h));
      EXPECT_EQ(comp.prec, c.precision);
      int wrong = 0;
      for (int i = 0; i < w * h; ++i) {
        const std::uint8_t v = c.image.pixels[static_cast<std::size_t>(i) * ch + (ch == 1 ? 0 : 2 - k)];
        wrong += comp.data[i] != (c.precision == 1 ? (v > 128 ? 1 : 0) : v);
      }
      EXPECT_EQ(wrong, 0) << "component " << k;
    }
    // The kit reads it back as well, black and white kept as such.
    Image back;
    ASSERT_TRUE(imaging::DecodeFile(path, back, imaging::Channels::kAsStored, &error)) << error;
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.bilevel, c.precision == 1);
  }
}

// A code stream declares its size, components and tiles in a few bytes; OpenJPEG sets up every
// tile and component as it reads the header and fills every tile as it decodes. Headers beyond
// the samples, the tiles or the tiles times components that the kit decodes are refused before
// the library reads them (680 x 393471 in four components took seconds and gigabytes); headers
// within them still decode.
TEST(ImageKit, Jpeg2000HeadersBeyondTheBoundsAreRefused) {
  struct Case {
    const char* what;
    std::uint32_t width, height;
    std::uint16_t components;
    std::uint32_t tileWidth, tileHeight;
    const char* error;  // null: decodes
  } cases[] = {
      {"four components of 680 x 393471 in 4099 tiles", 680, 393471, 4, 680, 96, "j2k: too many tiles"},
      {"four components of 680 x 393471 in one tile", 680, 393471, 4, 680, 393471, "j2k: picture too large"},
      {"three components of 9500 x 9500", 9500, 9500, 3, 9500, 9500, "j2k: picture too large"},
      {"one component of 16384 x 16385", 16384, 16385, 1, 16384, 16385, "j2k: picture too large"},
      {"2000 x 2000 in 62500 tiles", 2000, 2000, 1, 8, 8, "j2k: too many tiles"},
      {"4097 tiles", 4097, 1, 1, 1, 1, "j2k: too many tiles"},
      {"1024 components in 1024 tiles", 1024, 1, 1024, 1, 1, "j2k: too many tiles"},
      {"4096 tiles", 4096, 1, 1, 1, 1, nullptr},
      {"four components in 12 tiles", 64, 48, 4, 16, 16, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> bytes =
        testing_support::DeclaredCodeStream(c.width, c.height, c.components, c.tileWidth, c.tileHeight);
    for (imaging::Channels channels : {imaging::Channels::kBgr, imaging::Channels::kAsStored}) {
      Image out;
      std::string error;
      ASSERT_EQ(imaging::Decode(bytes, out, channels, &error), c.error == nullptr) << error;
      if (c.error) {
        EXPECT_EQ(error, c.error);
        continue;
      }
      EXPECT_EQ(out.width, static_cast<int>(c.width));
      EXPECT_EQ(out.height, static_cast<int>(c.height));
      EXPECT_EQ(out.pixels.size(), out.stride() * out.height);
    }
  }
}

// The kit reads back the code streams it writes of a camera's pictures: a two-sided colour page
// of a 13-megapixel camera (4208 x 6240, three components) decodes, in either output form.
TEST(ImageKit, Jpeg2000BoundLeavesRoomForTwoSidedCameraPages) {
  const std::vector<std::uint8_t> bytes = testing_support::DeclaredCodeStream(4208, 6240, 3, 4208, 6240);
  for (imaging::Channels channels : {imaging::Channels::kBgr, imaging::Channels::kAsStored}) {
    Image out;
    std::string error;
    ASSERT_TRUE(imaging::Decode(bytes, out, channels, &error)) << error;
    EXPECT_EQ(out.width, 4208);
    EXPECT_EQ(out.height, 6240);
    EXPECT_EQ(out.channels, 3);
  }
}

// Every format's header is read before any decoder allocates for the picture, and a picture that
// declares more than the kit decodes (2^28 pixels, or 1 GiB for the decoder's buffers and the kit's
// copy) is refused with the reason, as is a progressive JPEG whose scans would walk its blocks past
// the limit: each of these once cost seconds and gigabytes. (A PNG's header is read by libpng, and
// one within the budget fails at its missing pixels.)
TEST(ImageKit, HeadersDeclaringMoreThanTheKitDecodesAreRefusedBeforeAnyDecoder) {
  for (const auto& [name, bytes] : testing_support::HostilePictures()) {
    SCOPED_TRACE(name);
    // Whole pictures decode for real, up to the largest the budget takes: the bench measures them.
    if (name.find(", whole") != std::string::npos) continue;
    const std::string format = name.substr(0, name.find(' '));
    const bool tiles = name.find("tiles, ") != std::string::npos, wraps = name.find("past 2^31") != std::string::npos;
    const std::string tag = format == "ppm" || format == "pgm" || format == "pbm" ? "pnm" : format == "sun" ? "ras" : format;
    const bool scans = name.find(" scans") != std::string::npos;
    const std::string reason =
        wraps ? "bad header" : tiles ? "too many tiles" : scans ? "too many scans" : "picture too large";
    const bool metadata = name.find("texts") != std::string::npos;  // a small picture: its metadata is left unread
    for (imaging::Channels channels : {imaging::Channels::kBgr, imaging::Channels::kAsStored}) {
      Image out;
      std::string error;
      EXPECT_EQ(imaging::Decode(bytes, out, channels, &error), metadata) << error;
      EXPECT_EQ(out.width, metadata ? 16 : 0);
      if (metadata) continue;
      // libpng reads a PNG's header itself: a picture within the budget fails at its missing pixels.
      if (format == "png") EXPECT_EQ(error.rfind("png: ", 0), 0u) << error;
      // libtiff's own refusals name what it found; a deep PNM within the bound as OpenCV holds it
      // (two bytes a sample, three for a colour read) is refused when its few bytes run out.
      else if (format == "tiff" || format == "pgm") EXPECT_EQ(error.rfind(tag + ": ", 0), 0u) << error;
      // A flood of scans over a picture whose copy does not fit beside it is refused for its size
      // before a scan is read.
      else if (scans && error == tag + ": picture too large") continue;
      else EXPECT_EQ(error, tag + ": " + reason);
      EXPECT_TRUE(out.empty());
    }
    imaging::ReadDensity(bytes);
  }
}

TEST(ImageKit, PgxIsOneGreyComponentWithBigEndianSamples) {
  std::vector<std::uint8_t> b;
  Image grey = Bars(7, 3, 1);
  ASSERT_TRUE(imaging::Encode(grey, Format::kPgx, b));
  const std::string header = "PG ML + 8 7 3\n";
  ASSERT_EQ(std::string(b.begin(), b.begin() + header.size()), header);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + header.size(), b.end()), grey.pixels);
  Image back;
  ASSERT_TRUE(imaging::Decode(b, back, imaging::Channels::kAsStored));
  EXPECT_EQ(back.pixels, grey.pixels);
  EXPECT_FALSE(back.bilevel);

  const Image bw = Stripes(5, 2);
  ASSERT_TRUE(imaging::Encode(bw, Format::kPgx, b));
  EXPECT_EQ(std::string(b.begin(), b.end()), std::string("PG ML + 1 5 2\n") + std::string("\0\1\0\1\0\1\1\0\0\1", 10));
  ASSERT_TRUE(imaging::Decode(b, back, imaging::Channels::kAsStored));
  EXPECT_TRUE(back.bilevel);
  EXPECT_EQ(back.pixels, bw.pixels);

  // One component only; other writers' depths and byte orders are read.
  EXPECT_FALSE(imaging::Encode(Bars(4, 4, 3), Format::kPgx, b));
  struct Read {
    std::string bytes;
    bool ok;
    std::vector<std::uint8_t> pixels;
  } reads[] = {
      {std::string("PG ML +12 2 1\n\x0F\xFF\x08\x00", 18), true, {255, 127}},
      {std::string("PG LM 12 2 1\n\xFF\x0F\x00\x08", 17), true, {255, 127}},
      {std::string("PG ML - 8 2 1\n\x80\x7F", 16), true, {0, 255}},
      {"PG ML + 8 3 1\n\x01\x02", false, {}},             // too short
      {"PG ML + 0 1 1\n\x01", false, {}},                 // no depth
      {"PG ML + 8 99999999999 1\n", false, {}},            // too wide
      {"PG XY + 8 1 1\n\x01", false, {}},                 // no byte order
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.bytes);
    const std::vector<std::uint8_t> bytes(r.bytes.begin(), r.bytes.end());
    ASSERT_EQ(imaging::Decode(bytes, back, imaging::Channels::kAsStored), r.ok);
    if (r.ok) {
      EXPECT_EQ(back.pixels, r.pixels);
    }
  }
}

// Sizes whose product wraps in 64 bits, or that do not fit an int, are refused in every output
// form, with a text and without an exception.
TEST(ImageKit, PgxHeadersOfHostileSizesAreRefused) {
  const std::string cases[] = {
      "PG ML + 8 4294967296 4294967296\n",                 // 2^64 pixels: the product is 0
      "PG ML + 16 4294967296 4294967296\n",
      "PG ML + 8 2147418113 8590196740\nabcd",             // 2^64 + 4 pixels: the product is 4
      "PG ML + 8 8590196740 2147418113\nabcd",
      "PG LM - 8 2147418113 8590196740\nabcd",
  };
  for (const std::string& header : cases) {
    SCOPED_TRACE(header.substr(0, header.find('\n')));
    const std::vector<std::uint8_t> bytes(header.begin(), header.end());
    for (imaging::Channels channels : {imaging::Channels::kBgr, imaging::Channels::kAsStored}) {
      Image out;
      std::string error;
      bool ok = true;
      EXPECT_NO_THROW(ok = imaging::Decode(bytes, out, channels, &error));
      EXPECT_FALSE(ok) << out.width << " x " << out.height << ", " << out.pixels.size() << " pixels";
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
