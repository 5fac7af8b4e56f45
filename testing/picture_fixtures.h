#pragma once
// Pictures of every coding mode the picture readers meet, made at test time by the format
// libraries themselves (libjpeg, libpng, libtiff, giflib, OpenJPEG), by the image kit's encoders, or
// by hand where a format is a header and rows (BMP, PNM, Sun raster, PGX). Each is made from one
// synthetic picture: gradients, sharp edges, saturated patches, grey areas and an alpha ramp, so
// every path of a decoder shows in its pixels.
//
// The small set is that picture at 67 x 45. The same set can be had at any size, with sensor noise
// on the picture so that it compresses like a photo or scan, and with the coding modes that matter
// for time only on large pictures besides (JPEG 2000 lossy, layered, tiled and 16-bit; TIFF tiled,
// JPEG-coded, ZSTD and LZMA; PNG at level 9; JPEG with optimised tables). Two camera-sized pictures
// too: a 13-megapixel progressive photo and a two-sided page as a JPEG 2000 code stream.
//
//   for (const auto& [name, bytes] : testing_support::SmallPictureFixtures()) ...   // "jpeg/progressive"
//   testing_support::PictureFixtures(2048, 1536, [](const std::string& name) { return
//   name.starts_with("png/"); });
//
// Everything is integer arithmetic and fixed-seed noise: the same bytes in every build.
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <jpeglib.h>
// clang-format on
#include <gif_lib.h>
#include <openjpeg.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/imaging/image_kit.h"
#include "testing/declared_pictures.h"

namespace testing_support {

using PictureBytes = std::vector<std::uint8_t>;

struct PictureFixture {
  std::string name;  // "<format>/<coding mode>"
  PictureBytes bytes;
};

// Picks fixtures by name; an empty one picks all.
using FixtureFilter = std::function<bool(const std::string& name)>;

namespace fixture_detail {

// The small pictures' size, and the design every size scales.
inline constexpr int kWidth = 67;
inline constexpr int kHeight = 45;
// Design positions in 1/kSub of a design pixel: at 67 x 45 each pixel is one design pixel, and a
// larger picture has the same shapes with edges sharp at its own resolution.
inline constexpr std::int64_t kSub = 1024;
// Noise of a large picture, in sample steps either way: a camera's or scanner's sensor.
inline constexpr int kPhotoNoise = 8;

// The picture's size and its noise (none on the small pictures).
struct Canvas {
  int width = kWidth;
  int height = kHeight;
  int noise = 0;
};

// A fixed-seed generator: splitmix64.
struct Noise {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// Noise for one pixel alone, so any sample can be made by itself.
inline std::uint64_t PixelNoise(int x, int y) {
  return Noise{(std::uint64_t(static_cast<std::uint32_t>(y)) << 32) | static_cast<std::uint32_t>(x)}.Next();
}

inline std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Red, green, blue and alpha of the synthetic picture, without noise.
inline std::array<std::uint8_t, 4> CleanRgba(const Canvas& c, int x, int y) {
  static constexpr std::uint8_t kPatches[8][3] = {{255, 0, 0},     {0, 255, 0},   {0, 0, 255},
                                                  {255, 255, 0},   {0, 255, 255}, {255, 0, 255},
                                                  {255, 255, 255}, {0, 0, 0}};
  constexpr std::int64_t S = kSub;
  const std::int64_t X = std::int64_t{x} * kWidth * S / c.width, Y = std::int64_t{y} * kHeight * S / c.height;
  int r = x * 255 / (c.width - 1), g = y * 255 / (c.height - 1),
      b = 255 - (x + y) * 255 / (c.width + c.height - 2);
  const std::int64_t diagonal = X - Y - 18 * S;
  if (Y >= 2 * S && Y < 9 * S && X >= 2 * S && X < 66 * S && (X - 2 * S) / S % 8 < 7) {  // saturated patches
    const std::uint8_t* p = kPatches[(X - 2 * S) / (8 * S)];
    r = p[0], g = p[1], b = p[2];
  } else if ((X - 20 * S) * (X - 20 * S) + (Y - 20 * S) * (Y - 20 * S) <= 49 * S * S) {  // an orange disc
    r = 255, g = 128, b = 0;
  } else if (X >= 50 * S && X < 64 * S && Y >= 12 * S && Y < 28 * S) {  // a checkerboard of 2 x 2 squares
    r = g = b = ((X - 50 * S) / (2 * S) + (Y - 12 * S) / (2 * S)) % 2 ? 255 : 0;
  } else if (Y >= 12 * S && Y < 28 * S && (diagonal < 0 ? -diagonal : diagonal) * c.width < S * kWidth / 2) {
    r = 0, g = 0, b = 128;                 // a diagonal line one pixel wide
  } else if (Y >= 30 * S && Y < 38 * S) {  // a grey ramp, then flat grey
    r = g = b = X < 48 * S ? static_cast<int>(std::min<std::int64_t>(255, X * 255 / (47 * S))) : 128;
  }
  int a = 255;
  if (Y >= 12 * S && Y < 30 * S)
    a = x * 255 / (c.width - 1);
  else if (Y >= 30 * S && Y < 38 * S)
    a = 128;
  else if (Y >= 38 * S && X < 20 * S)
    a = 0;
  return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b),
          static_cast<std::uint8_t>(a)};
}

// The picture with the canvas's noise on red, green and blue.
inline std::array<std::uint8_t, 4> Rgba(const Canvas& c, int x, int y) {
  auto p = CleanRgba(c, x, y);
  if (c.noise == 0) return p;
  const std::uint64_t n = PixelNoise(x, y);
  for (int i = 0; i < 3; ++i)
    p[i] = Clamp(p[i] + static_cast<int>(((n >> (16 * i)) & 0xFFFF) % (2 * c.noise + 1)) - c.noise);
  return p;
}

inline std::uint8_t Luma(const std::array<std::uint8_t, 4>& p) {
  return static_cast<std::uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
}
// Black and white as a scan gives it: clean edges whatever the noise.
inline bool White(const Canvas& c, int x, int y) { return Luma(CleanRgba(c, x, y)) >= 128; }

// 16-bit samples: the 8-bit picture in the high byte and a pattern in the low byte (noise on a
// noisy canvas), so a reader that rounds and one that drops the low byte differ.
inline std::uint16_t Deep(const Canvas& c, std::uint8_t sample, int x, int y, int channel) {
  const int low = c.noise ? static_cast<int>(Noise{PixelNoise(x, y)}.Next() >> (8 * channel))
                          : x * 37 + y * 91 + channel * 53;
  return static_cast<std::uint16_t>((sample << 8) | (low & 0xFF));
}

// The 3-3-2 palette: eight reds, eight greens, four blues.
inline int PaletteIndex(const std::array<std::uint8_t, 4>& p) {
  return ((p[0] >> 5) << 5) | ((p[1] >> 5) << 2) | (p[2] >> 6);
}
inline std::array<std::uint8_t, 3> PaletteColour(int index) {
  return {static_cast<std::uint8_t>(((index >> 5) & 7) * 255 / 7),
          static_cast<std::uint8_t>(((index >> 2) & 7) * 255 / 7),
          static_cast<std::uint8_t>((index & 3) * 255 / 3)};
}

// Rows from the top; put(out, x, y) appends each pixel's samples.
template <typename Put>
PictureBytes Pixels(const Canvas& c, Put put) {
  PictureBytes out;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) put(out, x, y);
  return out;
}

// The picture painted once, every form of it below made from that.
struct Painting {
  Canvas canvas;
  PictureBytes rgba;

  explicit Painting(const Canvas& c)
      : canvas(c), rgba(Pixels(c, [&](PictureBytes& out, int x, int y) {
          const auto p = Rgba(c, x, y);
          out.insert(out.end(), p.begin(), p.end());
        })) {}
  std::array<std::uint8_t, 4> At(int x, int y) const {
    const std::uint8_t* p = rgba.data() + 4 * (static_cast<std::size_t>(y) * canvas.width + x);
    return {p[0], p[1], p[2], p[3]};
  }
  std::uint8_t Grey(int x, int y) const { return Luma(At(x, y)); }
};

// Interleaved samples: channels 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA).
inline PictureBytes Samples(const Painting& picture, int channels) {
  return Pixels(picture.canvas, [&](PictureBytes& out, int x, int y) {
    const auto p = picture.At(x, y);
    if (channels <= 2)
      out.push_back(Luma(p));
    else
      out.insert(out.end(), p.begin(), p.begin() + 3);
    if (channels == 2 || channels == 4) out.push_back(p[3]);
  });
}

// 16-bit samples as above, big-endian.
inline PictureBytes DeepSamples(const Painting& picture, int channels) {
  const Canvas& c = picture.canvas;
  return Pixels(c, [&](PictureBytes& out, int x, int y) {
    const auto p = picture.At(x, y);
    for (int i = 0; i < channels; ++i) {
      const std::uint8_t v = channels <= 2 ? (i == 0 ? Luma(p) : p[3]) : p[i];
      const std::uint16_t deep = Deep(c, v, x, y, i);
      out.push_back(static_cast<std::uint8_t>(deep >> 8));
      out.push_back(static_cast<std::uint8_t>(deep));
    }
  });
}

// One bit a pixel, rows one after the other, each row's leftmost pixel in the highest bit of its
// first byte; set bits mark white, or black with blackIsOne.
inline PictureBytes PackedBits(const Canvas& c, bool blackIsOne) {
  const std::size_t rowBytes = (static_cast<std::size_t>(c.width) + 7) / 8;
  PictureBytes out(rowBytes * c.height, 0);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      if (White(c, x, y) != blackIsOne)
        out[y * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  return out;
}

// The picture for the kit's encoders: blue, green, red (and alpha), or grey.
inline imaging::Image KitImage(const Painting& picture, int channels, bool bilevel = false) {
  const Canvas& c = picture.canvas;
  imaging::Image image;
  image.width = c.width;
  image.height = c.height;
  image.channels = channels;
  image.bilevel = bilevel;
  image.pixels = Pixels(c, [&](PictureBytes& out, int x, int y) {
    const auto p = picture.At(x, y);
    if (channels == 1) {
      out.push_back(bilevel ? (White(c, x, y) ? 255 : 0) : Luma(p));
    } else {
      out.insert(out.end(), {p[2], p[1], p[0]});
      if (channels == 4) out.push_back(p[3]);
    }
  });
  return image;
}

inline PictureBytes KitEncoded(const imaging::Image& image, imaging::Format format) {
  PictureBytes out;
  if (!imaging::Encode(image, format, out)) out.clear();
  return out;
}

// Made on first use: a large picture's samples cost time, and a filter may want none of them.
template <typename T = PictureBytes>
class Lazy {
 public:
  explicit Lazy(std::function<T()> make) : make_(std::move(make)) {}
  const T& operator()() {
    if (!value_) value_ = make_();
    return *value_;
  }

 private:
  std::function<T()> make_;
  std::optional<T> value_;
};

inline void Be16(PictureBytes& b, std::uint32_t v) { declared_detail::Be(b, v, 2); }
inline void Be32(PictureBytes& b, std::uint32_t v) { declared_detail::Be(b, v, 4); }
inline void Le16(PictureBytes& b, std::uint32_t v) { declared_detail::Le(b, v, 2); }
inline void Le32(PictureBytes& b, std::uint32_t v) { declared_detail::Le(b, v, 4); }
inline void Text(PictureBytes& b, const std::string& text) { declared_detail::Text(b, text); }

// ---- JPEG (libjpeg) ----

struct JpegSettings {
  J_COLOR_SPACE space = JCS_RGB;  // of the samples given: JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
  int quality = 85;
  int hSampling = 2, vSampling = 2;  // of the first component; the others are 1 x 1
  bool progressive = false;
  bool arithmetic = false;
  bool optimise = false;  // Huffman tables made for the picture
  int restartRows = 0;
  int densityUnit = 1, density = 200;
  PictureBytes app1{};  // the body of an APP1 marker, written after JFIF's APP0
};

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

inline void JpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1); }

// Empty when libjpeg refuses the settings.
inline PictureBytes EncodeJpeg(const PictureBytes& samples, int width, int height, const JpegSettings& s) {
  jpeg_compress_struct info;
  JpegFailure failure;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = &JpegFail;
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = s.space == JCS_GRAYSCALE ? 1 : s.space == JCS_CMYK ? 4 : 3;
  info.in_color_space = s.space;
  jpeg_set_defaults(&info);  // YCbCr from RGB, CMYK (with Adobe's marker) from CMYK
  jpeg_set_quality(&info, s.quality, TRUE);
  info.comp_info[0].h_samp_factor = s.hSampling;
  info.comp_info[0].v_samp_factor = s.vSampling;
  if (s.progressive) jpeg_simple_progression(&info);
  info.arith_code = s.arithmetic ? TRUE : FALSE;
  if (s.optimise) info.optimize_coding = TRUE;
  info.restart_in_rows = s.restartRows;
  info.density_unit = static_cast<UINT8>(s.densityUnit);
  info.X_density = info.Y_density = static_cast<UINT16>(s.density);
  jpeg_start_compress(&info, TRUE);
  if (!s.app1.empty())
    jpeg_write_marker(&info, JPEG_APP0 + 1, s.app1.data(), static_cast<unsigned>(s.app1.size()));
  const std::size_t stride = static_cast<std::size_t>(width) * info.input_components;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + stride * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  PictureBytes out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

// EXIF: a little-endian TIFF header and one directory holding the orientation.
inline PictureBytes ExifOrientation(int orientation) {
  PictureBytes b;
  Text(b, std::string("Exif\0\0", 6));
  Text(b, "II"), Le16(b, 42), Le32(b, 8);
  Le16(b, 1);
  Le16(b, 274), Le16(b, 3), Le32(b, 1), Le16(b, static_cast<std::uint32_t>(orientation)), Le16(b, 0);
  Le32(b, 0);  // no next directory
  return b;
}

// ---- PNG (libpng) ----

struct PngSettings {
  int colourType = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlaced = false;
  std::vector<png_color> palette{};
  std::vector<png_byte> transparency{};  // tRNS entries of a palette
  int pixelsPerMetre = 0;                // pHYs, when above 0
  int level = -1;                        // zlib's compression level; libpng's own when below 0
};

inline void PngWriteBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<PictureBytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
inline void PngNoFlush(png_structp) {}

// samples: the picture as PNG stores it, rows of rowBytes one after the other (samples packed at
// the depth given, big-endian above 8 bits).
inline PictureBytes EncodePng(const Canvas& c, const PictureBytes& samples, std::size_t rowBytes,
                              const PngSettings& s) {
  PictureBytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, &PngWriteBytes, &PngNoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(c.width), static_cast<png_uint_32>(c.height), s.depth,
               s.colourType, s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (s.level >= 0) png_set_compression_level(png, s.level);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.transparency.empty())
    png_set_tRNS(png, info, s.transparency.data(), static_cast<int>(s.transparency.size()), nullptr);
  if (s.pixelsPerMetre > 0) png_set_pHYs(png, info, s.pixelsPerMetre, s.pixelsPerMetre, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  for (int y = 0; y < c.height; ++y) rows.push_back(const_cast<png_bytep>(samples.data() + y * rowBytes));
  png_write_image(png, rows.data());  // all seven passes when interlaced
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ---- TIFF (libtiff, into memory) ----

struct TiffSink {
  PictureBytes bytes;
  std::uint64_t at = 0;

  static tmsize_t Read(thandle_t, void*, tmsize_t) { return 0; }
  static tmsize_t Write(thandle_t h, void* data, tmsize_t size) {
    auto* self = static_cast<TiffSink*>(h);
    if (self->at + size > self->bytes.size()) self->bytes.resize(self->at + size);
    std::memcpy(self->bytes.data() + self->at, data, static_cast<std::size_t>(size));
    self->at += size;
    return size;
  }
  static toff_t Seek(thandle_t h, toff_t offset, int whence) {
    auto* self = static_cast<TiffSink*>(h);
    self->at = (whence == SEEK_CUR ? self->at : whence == SEEK_END ? self->bytes.size() : 0) + offset;
    return self->at;
  }
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t h) { return static_cast<TiffSink*>(h)->bytes.size(); }
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}
};

struct TiffSettings {
  int samples = 3;
  int bits = 8;
  int photometric = PHOTOMETRIC_RGB;  // YCbCr with JPEG: libtiff converts the RGB given
  int compression = COMPRESSION_NONE;
  int predictor = 0;
  int rowsPerStrip = 8;
  int tile = 0;                            // square tiles of this side (a multiple of 16) in place of strips
  std::vector<std::uint16_t> colourMap{};  // red, green, blue entries one after the other
  float dpi = 300;
};

// samples: the picture as TIFF stores it, rows of rowBytes one after the other.
inline PictureBytes EncodeTiff(const Canvas& c, const PictureBytes& samples, std::size_t rowBytes,
                               const TiffSettings& s) {
  TiffSink sink;
  TIFF* tif = TIFFClientOpen("fixture", "w", &sink, &TiffSink::Read, &TiffSink::Write, &TiffSink::Seek,
                             &TiffSink::Close, &TiffSink::Size, &TiffSink::Map, &TiffSink::Unmap);
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(c.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(c.height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(s.samples));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(s.bits));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(s.photometric));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(s.compression));
  if (s.compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (s.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(s.predictor));
  if (s.tile) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(s.tile));
    TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(s.tile));
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(s.rowsPerStrip));
  }
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, s.dpi);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, s.dpi);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, static_cast<std::uint16_t>(RESUNIT_INCH));
  if (!s.colourMap.empty()) {
    const std::size_t n = s.colourMap.size() / 3;
    TIFFSetField(tif, TIFFTAG_COLORMAP, s.colourMap.data(), s.colourMap.data() + n,
                 s.colourMap.data() + 2 * n);
  }
  bool ok = true;
  if (s.tile) {
    // Whole tiles, those past the picture's edge padded.
    const std::size_t pixelBytes = rowBytes / c.width, tileRow = pixelBytes * s.tile;
    PictureBytes tile(tileRow * s.tile);
    for (int ty = 0; ok && ty < c.height; ty += s.tile)
      for (int tx = 0; ok && tx < c.width; tx += s.tile) {
        std::fill(tile.begin(), tile.end(), 0);
        const std::size_t columns = pixelBytes * std::min(s.tile, c.width - tx);
        for (int y = ty; y < std::min(ty + s.tile, c.height); ++y)
          std::memcpy(tile.data() + (y - ty) * tileRow, samples.data() + y * rowBytes + tx * pixelBytes,
                      columns);
        ok = TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty),
                           0, 0) >= 0;
      }
  }
  // libtiff may change what it is given (a predictor works in place): a copy of each row.
  PictureBytes row(rowBytes);
  for (int y = 0; ok && !s.tile && y < c.height; ++y) {
    std::memcpy(row.data(), samples.data() + y * rowBytes, rowBytes);
    ok = TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) >= 0;
  }
  TIFFClose(tif);
  if (!ok) return {};
  return sink.bytes;
}

// ---- BMP (by hand) ----

// BITMAPINFOHEADER, no compression; palette entries are blue, green, red. samples: rows of
// rowBytes as stored, top first, without the padding to four bytes.
inline PictureBytes EncodeBmp(const Canvas& c, const PictureBytes& samples, std::size_t rowBytes, int bits,
                              bool topDown, const std::vector<std::array<std::uint8_t, 3>>& palette = {}) {
  const std::uint32_t stored = ((c.width * bits + 31) / 32) * 4;
  const std::uint32_t offset = 54 + 4 * static_cast<std::uint32_t>(palette.size());
  const auto height = static_cast<std::uint32_t>(c.height);
  PictureBytes b = {'B', 'M'};
  Le32(b, offset + stored * height), Le32(b, 0), Le32(b, offset);
  Le32(b, 40), Le32(b, static_cast<std::uint32_t>(c.width)), Le32(b, topDown ? 0u - height : height);
  Le16(b, 1), Le16(b, static_cast<std::uint32_t>(bits)), Le32(b, 0), Le32(b, stored * height);
  Le32(b, 3780), Le32(b, 3780);  // 96 dpi
  Le32(b, static_cast<std::uint32_t>(palette.size())), Le32(b, 0);
  for (const auto& entry : palette) b.insert(b.end(), {entry[0], entry[1], entry[2], 0});
  for (int r = 0; r < c.height; ++r) {
    const std::uint8_t* row =
        samples.data() + static_cast<std::size_t>(topDown ? r : c.height - 1 - r) * rowBytes;
    b.insert(b.end(), row, row + rowBytes);
    b.insert(b.end(), stored - rowBytes, 0);
  }
  return b;
}

// ---- JPEG 2000 (OpenJPEG) ----

struct OpjPlane {
  int dx = 1, dy = 1;  // sampling: the plane is ceil(width / dx) x ceil(height / dy)
  int precision = 8;
  std::vector<int> samples;
};

struct OpjSettings {
  bool irreversible = false;     // the 9/7 wavelet (lossy) in place of 5/3
  std::vector<float> rates{0};   // each quality layer's compression ratio; 1 or 0: every bit
  int resolutions = 4;           // fewer where the picture or its tiles are too small for them
  int tile = 0;                  // square tiles of this side, else one tile
  bool colourTransform = false;  // three components of one size
};

struct OpjSink {
  PictureBytes bytes;
  std::size_t at = 0;

  static OPJ_SIZE_T Write(void* data, OPJ_SIZE_T count, void* user) {
    auto* self = static_cast<OpjSink*>(user);
    if (self->bytes.size() < self->at + count) self->bytes.resize(self->at + count);
    std::memcpy(self->bytes.data() + self->at, data, count);
    self->at += count;
    return count;
  }
  static OPJ_OFF_T Skip(OPJ_OFF_T count, void* user) {
    auto* self = static_cast<OpjSink*>(user);
    self->at += static_cast<std::size_t>(count);
    if (self->bytes.size() < self->at) self->bytes.resize(self->at);
    return count;
  }
  static OPJ_BOOL Seek(OPJ_OFF_T offset, void* user) {
    auto* self = static_cast<OpjSink*>(user);
    self->at = static_cast<std::size_t>(offset);
    if (self->bytes.size() < self->at) self->bytes.resize(self->at);
    return OPJ_TRUE;
  }
};

inline void OpjQuiet(const char*, void*) {}

// A code stream (OPJ_CODEC_J2K) or a JP2 file naming the colour space.
inline PictureBytes EncodeOpenJpeg(const Canvas& c, const std::vector<OpjPlane>& planes,
                                   OPJ_COLOR_SPACE space, OPJ_CODEC_FORMAT format,
                                   const OpjSettings& s = {}) {
  std::vector<opj_image_cmptparm_t> parameters(planes.size());
  for (std::size_t i = 0; i < planes.size(); ++i) {
    std::memset(&parameters[i], 0, sizeof parameters[i]);
    parameters[i].dx = static_cast<OPJ_UINT32>(planes[i].dx);
    parameters[i].dy = static_cast<OPJ_UINT32>(planes[i].dy);
    parameters[i].w = static_cast<OPJ_UINT32>((c.width + planes[i].dx - 1) / planes[i].dx);
    parameters[i].h = static_cast<OPJ_UINT32>((c.height + planes[i].dy - 1) / planes[i].dy);
    parameters[i].prec = static_cast<OPJ_UINT32>(planes[i].precision);
  }
  std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(
      opj_image_create(static_cast<OPJ_UINT32>(planes.size()), parameters.data(), space), &opj_image_destroy);
  if (!image) return {};
  image->x1 = static_cast<OPJ_UINT32>(c.width);
  image->y1 = static_cast<OPJ_UINT32>(c.height);
  for (std::size_t i = 0; i < planes.size(); ++i)
    std::copy(planes[i].samples.begin(), planes[i].samples.end(), image->comps[i].data);
  opj_cparameters_t coding;
  opj_set_default_encoder_parameters(&coding);
  coding.tcp_numlayers = static_cast<int>(s.rates.size());
  std::copy(s.rates.begin(), s.rates.end(), coding.tcp_rates);
  coding.cp_disto_alloc = 1;
  coding.irreversible = s.irreversible ? 1 : 0;
  // Each resolution halves the tile; the smallest may not vanish.
  const int side = std::min({c.width, c.height, s.tile ? s.tile : c.width});
  coding.numresolution = 1;
  while (coding.numresolution < s.resolutions && (side >> coding.numresolution) > 0) ++coding.numresolution;
  if (s.tile) coding.tile_size_on = OPJ_TRUE, coding.cp_tdx = coding.cp_tdy = s.tile;
  coding.tcp_mct = s.colourTransform ? 1 : 0;  // components of different sizes take no colour transform
  std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(opj_create_compress(format), &opj_destroy_codec);
  std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(opj_stream_default_create(OPJ_FALSE),
                                                                &opj_stream_destroy);
  if (!codec || !stream) return {};
  opj_set_error_handler(codec.get(), &OpjQuiet, nullptr);
  opj_set_warning_handler(codec.get(), &OpjQuiet, nullptr);
  opj_set_info_handler(codec.get(), &OpjQuiet, nullptr);
  OpjSink sink;
  opj_stream_set_user_data(stream.get(), &sink, nullptr);
  opj_stream_set_write_function(stream.get(), &OpjSink::Write);
  opj_stream_set_skip_function(stream.get(), &OpjSink::Skip);
  opj_stream_set_seek_function(stream.get(), &OpjSink::Seek);
  if (!opj_setup_encoder(codec.get(), &coding, image.get()) ||
      !opj_start_compress(codec.get(), image.get(), stream.get()) || !opj_encode(codec.get(), stream.get()) ||
      !opj_end_compress(codec.get(), stream.get()))
    return {};
  sink.bytes.resize(sink.at);
  return sink.bytes;
}

// A plane of the picture sampled every dx-th column and dy-th row; value(x, y) gives the sample.
template <typename Value>
OpjPlane Plane(const Canvas& c, int dx, int dy, int precision, Value value) {
  OpjPlane plane{dx, dy, precision, {}};
  for (int y = 0; y < c.height; y += dy)
    for (int x = 0; x < c.width; x += dx) plane.samples.push_back(value(x, y));
  return plane;
}

// ---- GIF (giflib) ----

inline int GifWriteBytes(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<PictureBytes*>(gif->UserData)
      ->insert(static_cast<PictureBytes*>(gif->UserData)->end(), data, data + length);
  return length;
}

// A GIF89a whose one picture is smaller than the screen, interlaced, with a colour table of its
// own and a transparent index; the screen's background comes from the global table.
inline PictureBytes GifFrameOnScreen(const Painting& picture) {
  const Canvas& c = picture.canvas;
  PictureBytes out;
  int code = 0;
  GifFileType* gif = EGifOpen(&out, &GifWriteBytes, &code);
  if (!gif) return {};
  ColorMapObject* global = GifMakeMapObject(4, nullptr);
  ColorMapObject* local = GifMakeMapObject(256, nullptr);
  bool ok = global && local;
  if (ok) {
    const GifColorType screen[4] = {{20, 40, 60}, {200, 30, 30}, {30, 200, 30}, {240, 240, 240}};
    std::memcpy(global->Colors, screen, sizeof screen);
    for (int i = 0; i < 256; ++i) {
      const auto colour = PaletteColour(i);
      local->Colors[i] = {colour[0], colour[1], colour[2]};
    }
    const int left = 10 * c.width / kWidth, top = 8 * c.height / kHeight, width = 40 * c.width / kWidth,
              height = 30 * c.height / kHeight;
    EGifSetGifVersion(gif, true);
    const std::uint8_t control[4] = {0x01, 0, 0, 0xE0};  // transparent index 0xE0
    ok = EGifPutScreenDesc(gif, c.width, c.height, 8, 3, global) != GIF_ERROR &&
         EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR &&
         EGifPutImageDesc(gif, left, top, width, height, true, local) != GIF_ERROR;
    // giflib writes the rows in the order given: the four passes of the interlace.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    for (int pass = 0; ok && pass < 4; ++pass)
      for (int row = kStart[pass]; ok && row < height; row += kStep[pass]) {
        for (int x = 0; x < width; ++x)
          line[x] = static_cast<GifPixelType>(PaletteIndex(picture.At(left + x, top + row)));
        ok = EGifPutLine(gif, line.data(), width) != GIF_ERROR;
      }
  }
  GifFreeMapObject(global);
  GifFreeMapObject(local);
  int closeCode = 0;
  if (EGifCloseFile(gif, &closeCode) == GIF_ERROR) ok = false;
  return ok ? out : PictureBytes{};
}

// Every fixture on the canvas that the filter picks; with everyMode, the large set's modes too.
inline std::vector<PictureFixture> Fixtures(const Canvas& c, bool everyMode, const FixtureFilter& wanted) {
  std::vector<PictureFixture> all;
  const auto add = [&](const std::string& name, const auto& make) {
    if (!wanted || wanted(name)) all.push_back({name, make()});
  };
  const std::size_t w = static_cast<std::size_t>(c.width), h = static_cast<std::size_t>(c.height);
  Lazy<Painting> picture([&] { return Painting(c); });
  Lazy<> rgb([&] { return Samples(picture(), 3); }), rgba([&] { return Samples(picture(), 4); }),
      grey([&] { return Samples(picture(), 1); }), greyAlpha([&] { return Samples(picture(), 2); }),
      deepGrey([&] { return DeepSamples(picture(), 1); }), deepRgb([&] { return DeepSamples(picture(), 3); }),
      deepRgba([&] { return DeepSamples(picture(), 4); }), indices([&] {
        return Pixels(c, [&](PictureBytes& out, int x, int y) {
          out.push_back(static_cast<std::uint8_t>(PaletteIndex(picture().At(x, y))));
        });
      }),
      whiteBits([&] { return PackedBits(c, false); }), blackBits([&] { return PackedBits(c, true); });
  const std::size_t bitRow = (w + 7) / 8;
  std::vector<std::array<std::uint8_t, 3>> palette;  // red, green, blue
  for (int i = 0; i < 256; ++i) palette.push_back(PaletteColour(i));

  // JPEG
  // Ink as Adobe's programs store it in a JPEG: inverted, 255 for none.
  Lazy<> cmyk([&] {
    const PictureBytes& from = rgb();
    PictureBytes out;
    for (std::size_t i = 0; i < from.size(); i += 3) {
      const int k = 255 - std::max({from[i], from[i + 1], from[i + 2]});
      for (int j = 0; j < 3; ++j)
        out.push_back(Clamp(255 - (k == 255 ? 0 : (255 - from[i + j] - k) * 255 / (255 - k))));
      out.push_back(static_cast<std::uint8_t>(255 - k));
    }
    return out;
  });
  const auto jpeg = [&](const std::string& name, const JpegSettings& s) {
    add("jpeg/" + name, [&] {
      return EncodeJpeg(s.space == JCS_GRAYSCALE ? grey()
                        : s.space == JCS_CMYK    ? cmyk()
                                                 : rgb(),
                        c.width, c.height, s);
    });
  };
  jpeg("baseline-420", {});
  jpeg("baseline-422", {.hSampling = 2, .vSampling = 1});
  jpeg("baseline-444-dots-per-cm", {.hSampling = 1, .vSampling = 1, .densityUnit = 2, .density = 118});
  jpeg("progressive", {.progressive = true});
  jpeg("arithmetic", {.arithmetic = true});
  jpeg("grey", {.space = JCS_GRAYSCALE, .hSampling = 1, .vSampling = 1});
  jpeg("restart-markers", {.restartRows = 1});
  jpeg("exif-orientation-6", {.app1 = ExifOrientation(6)});
  jpeg("cmyk-adobe", {.space = JCS_CMYK, .hSampling = 1, .vSampling = 1, .densityUnit = 0, .density = 1});
  if (everyMode) {
    jpeg("optimised-huffman", {.optimise = true});
    jpeg("progressive-444-q95", {.quality = 95, .hSampling = 1, .vSampling = 1, .progressive = true});
  }

  // PNG
  const auto png = [&](const std::string& name, Lazy<>& samples, std::size_t rowBytes, const PngSettings& s) {
    add("png/" + name, [&] { return EncodePng(c, samples(), rowBytes, s); });
  };
  png("rgb-8", rgb, 3 * w, {.pixelsPerMetre = 11811});
  png("rgba-8", rgba, 4 * w, {.colourType = PNG_COLOR_TYPE_RGB_ALPHA});
  png("rgb-16", deepRgb, 6 * w, {.depth = 16});
  png("rgba-16", deepRgba, 8 * w, {.colourType = PNG_COLOR_TYPE_RGB_ALPHA, .depth = 16});
  {
    PngSettings s{.colourType = PNG_COLOR_TYPE_PALETTE};
    for (const auto& colour : palette) s.palette.push_back({colour[0], colour[1], colour[2]});
    for (int i = 0; i < 64; ++i) s.transparency.push_back(static_cast<png_byte>(i * 4));  // the darkest reds
    png("palette-trns", indices, w, s);
  }
  png("grey-8", grey, w, {.colourType = PNG_COLOR_TYPE_GRAY});
  png("grey-alpha-8", greyAlpha, 2 * w, {.colourType = PNG_COLOR_TYPE_GRAY_ALPHA});
  png("grey-16", deepGrey, 2 * w, {.colourType = PNG_COLOR_TYPE_GRAY, .depth = 16});
  png("grey-1", whiteBits, bitRow, {.colourType = PNG_COLOR_TYPE_GRAY, .depth = 1});
  png("rgb-8-interlaced", rgb, 3 * w, {.interlaced = true});
  if (everyMode) png("rgb-8-level-9", rgb, 3 * w, {.level = 9});

  // TIFF
  const auto tiff = [&](const std::string& name, Lazy<>& samples, std::size_t rowBytes,
                        const TiffSettings& s) {
    add("tiff/" + name, [&] { return EncodeTiff(c, samples(), rowBytes, s); });
  };
  tiff("rgb-uncompressed", rgb, 3 * w, {});
  tiff("rgb-deflate-predictor", rgb, 3 * w, {.compression = COMPRESSION_ADOBE_DEFLATE, .predictor = 2});
  tiff("grey-8-packbits", grey, w,
       {.samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .compression = COMPRESSION_PACKBITS});
  tiff("bilevel-uncompressed", whiteBits, bitRow,
       {.samples = 1, .bits = 1, .photometric = PHOTOMETRIC_MINISBLACK, .dpi = 200});
  const TiffSettings fax{.samples = 1,
                         .bits = 1,
                         .photometric = PHOTOMETRIC_MINISWHITE,
                         .compression = COMPRESSION_CCITTFAX4,
                         .rowsPerStrip = c.height,
                         .dpi = 200};
  tiff("bilevel-g4-miniswhite", blackBits, bitRow, fax);
  {
    // TIFF keeps 16-bit samples in its own byte order: little-endian here.
    Lazy<> littleEndian([&] {
      PictureBytes deep = deepRgb();
      for (std::size_t i = 0; i < deep.size(); i += 2) std::swap(deep[i], deep[i + 1]);
      return deep;
    });
    tiff("rgb-16", littleEndian, 6 * w, {.bits = 16, .compression = COMPRESSION_LZW});
  }
  {
    TiffSettings s{.samples = 1, .photometric = PHOTOMETRIC_PALETTE};
    for (int j = 0; j < 3; ++j)
      for (const auto& colour : palette) s.colourMap.push_back(static_cast<std::uint16_t>(colour[j] * 257));
    tiff("palette-8", indices, w, s);
  }
  add("tiff/rgb-lzw-kit", [&] { return KitEncoded(KitImage(picture(), 3), imaging::Format::kTiff); });
  add("tiff/rgba-lzw-kit", [&] { return KitEncoded(KitImage(picture(), 4), imaging::Format::kTiff); });
  if (everyMode) {
    struct Coding {
      const char* name;
      int compression;
    };
    // Predictor 2 with each: scanners and photo programs set it.
    for (const Coding& coding :
         {Coding{"rgb-lzw-predictor", COMPRESSION_LZW}, Coding{"rgb-zstd-predictor", COMPRESSION_ZSTD},
          Coding{"rgb-lzma-predictor", COMPRESSION_LZMA}})
      if (TIFFIsCODECConfigured(static_cast<std::uint16_t>(coding.compression)))
        tiff(coding.name, rgb, 3 * w, {.compression = coding.compression, .predictor = 2});
    tiff("rgb-tiled-256-deflate", rgb, 3 * w,
         {.compression = COMPRESSION_ADOBE_DEFLATE, .predictor = 2, .tile = 256});
    tiff("rgb-jpeg-ycbcr", rgb, 3 * w,
         {.photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG, .rowsPerStrip = 16});
    TiffSettings g3 = fax;
    g3.compression = COMPRESSION_CCITTFAX3;
    tiff("bilevel-g3-miniswhite", blackBits, bitRow, g3);
  }

  // BMP: rows as stored (blue, green, red), top first.
  {
    const auto swapped = [](const PictureBytes& samples, std::size_t pixelBytes) {
      PictureBytes out = samples;
      for (std::size_t i = 0; i < out.size(); i += pixelBytes) std::swap(out[i], out[i + 2]);
      return out;
    };
    Lazy<> bgr([&] { return swapped(rgb(), 3); }), bgra([&] { return swapped(rgba(), 4); });
    Lazy<> nibbles([&] {
      PictureBytes out((w + 1) / 2 * h, 0);
      for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
          out[y * ((w + 1) / 2) + x / 2] |=
              static_cast<std::uint8_t>((grey()[y * w + x] >> 4) << (x % 2 ? 0 : 4));
      return out;
    });
    std::vector<std::array<std::uint8_t, 3>> greys, colours, sixteen,
        blackWhite = {{0, 0, 0}, {255, 255, 255}};
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      greys.push_back({v, v, v});
      colours.push_back({palette[i][2], palette[i][1], palette[i][0]});
    }
    for (int i = 0; i < 16; ++i) {
      const auto v = static_cast<std::uint8_t>(i * 17);
      sixteen.push_back(
          {v, static_cast<std::uint8_t>(v / 2), static_cast<std::uint8_t>(255 - v)});  // not grey
    }
    const auto bmp = [&](const std::string& name, Lazy<>& samples, std::size_t rowBytes, int bits,
                         bool topDown, const std::vector<std::array<std::uint8_t, 3>>& entries) {
      add("bmp/" + name, [&] { return EncodeBmp(c, samples(), rowBytes, bits, topDown, entries); });
    };
    bmp("palette-8-grey", grey, w, 8, false, greys);
    bmp("palette-8-colour", indices, w, 8, false, colours);
    bmp("palette-4-colour", nibbles, (w + 1) / 2, 4, false, sixteen);
    bmp("rgb-24", bgr, 3 * w, 24, false, {});
    bmp("rgb-24-top-down", bgr, 3 * w, 24, true, {});
    bmp("rgba-32", bgra, 4 * w, 32, false, {});
    bmp("bilevel-1", whiteBits, bitRow, 1, false, blackWhite);
  }

  // PNM
  {
    const auto header = [&](const std::string& magic, int maxval) {
      std::string text = magic + "\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n";
      if (maxval) text += std::to_string(maxval) + "\n";
      return text;
    };
    const auto text = [&](const std::string& magic, int maxval, const PictureBytes& samples,
                          std::size_t perRow) {
      std::string t = header(magic, maxval);
      for (std::size_t i = 0; i < samples.size(); ++i)
        t += std::to_string(samples[i]) + ((i + 1) % perRow ? " " : "\n");
      return PictureBytes(t.begin(), t.end());
    };
    const auto binary = [](const std::string& head, const PictureBytes& samples) {
      PictureBytes b(head.begin(), head.end());
      b.insert(b.end(), samples.begin(), samples.end());
      return b;
    };
    add("pnm/p1-bits-text", [&] {  // PBM: 1 is black
      return text("P1", 0,
                  Pixels(c, [&](PictureBytes& out, int x, int y) { out.push_back(White(c, x, y) ? 0 : 1); }),
                  w);
    });
    add("pnm/p2-grey-text", [&] { return text("P2", 255, grey(), w); });
    add("pnm/p3-rgb-text", [&] { return text("P3", 255, rgb(), 3 * w); });
    add("pnm/p4-bits", [&] { return binary(header("P4", 0), blackBits()); });
    add("pnm/p5-grey", [&] { return binary(header("P5", 255), grey()); });
    add("pnm/p6-rgb", [&] { return binary(header("P6", 255), rgb()); });
    add("pnm/p5-grey-16", [&] { return binary(header("P5", 65535), deepGrey()); });
    add("pnm/p6-rgb-16", [&] { return binary(header("P6", 65535), deepRgb()); });
    add("pnm/p5-grey-maxval-1023", [&] {
      PictureBytes tenBits;
      for (std::size_t i = 0; i < grey().size(); ++i)
        Be16(tenBits, grey()[i] * 4 + static_cast<unsigned>(i % 4));
      return binary(header("P5", 1023), tenBits);
    });
    add("pnm/p6-rgb-comments", [&] {
      return binary("P6\n# made by the test\n" + std::to_string(c.width) + " # width\n" +
                        std::to_string(c.height) + "\n# depth next\n255\n",
                    rgb());
    });
  }

  // Sun raster: eight big-endian words, a colour map (all reds, all greens, all blues), rows
  // padded to 16 bits.
  {
    const auto raster = [&](int depth, int type, const std::vector<std::array<std::uint8_t, 3>>& map,
                            const PictureBytes& samples) {
      const std::size_t rowBytes = samples.size() / h, stored = (rowBytes + 1) / 2 * 2;
      PictureBytes b;
      for (std::uint32_t word : {0x59A66A95u, static_cast<std::uint32_t>(c.width),
                                 static_cast<std::uint32_t>(c.height), static_cast<std::uint32_t>(depth),
                                 static_cast<std::uint32_t>(stored * h), static_cast<std::uint32_t>(type),
                                 map.empty() ? 0u : 1u, static_cast<std::uint32_t>(map.size() * 3)})
        Be32(b, word);
      for (int j = 0; j < 3; ++j)
        for (const auto& entry : map) b.push_back(entry[j]);
      for (std::size_t y = 0; y < h; ++y) {
        b.insert(b.end(), samples.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                 samples.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes));
        b.insert(b.end(), stored - rowBytes, 0);
      }
      return b;
    };
    Lazy<> bgr([&] {
      PictureBytes out = rgb();
      for (std::size_t i = 0; i < out.size(); i += 3) std::swap(out[i], out[i + 2]);
      return out;
    });
    add("ras/rgb-24-standard", [&] { return raster(24, 1, {}, bgr()); });
    add("ras/rgb-24-rgb-order", [&] { return raster(24, 3, {}, rgb()); });
    add("ras/palette-8", [&] { return raster(8, 1, palette, indices()); });
    add("ras/grey-8", [&] { return raster(8, 1, {}, grey()); });
  }

  // JPEG 2000
  {
    Lazy<> colour([&] { return KitEncoded(KitImage(picture(), 3), imaging::Format::kJ2k); });
    add("j2k/rgb-kit", [&] { return colour(); });
    add("j2k/grey-kit", [&] { return KitEncoded(KitImage(picture(), 1), imaging::Format::kJ2k); });
    add("j2k/bilevel-kit", [&] { return KitEncoded(KitImage(picture(), 1, true), imaging::Format::kJ2k); });
    const auto greyPlane = [&](int precision) {
      return Plane(c, 1, 1, precision, [&](int x, int y) {
        const std::uint8_t v = picture().Grey(x, y);
        return precision == 12 ? v * 16 + (x + y) % 16 : precision == 16 ? Deep(c, v, x, y, 0) : v;
      });
    };
    add("j2k/grey-12", [&] { return EncodeOpenJpeg(c, {greyPlane(12)}, OPJ_CLRSPC_GRAY, OPJ_CODEC_J2K); });
    // Luma at full size, the two chroma planes at half size each way, as cameras write it.
    add("j2k/ycc-420", [&] {
      return EncodeOpenJpeg(c,
                            {greyPlane(8),
                             Plane(c, 2, 2, 8,
                                   [&](int x, int y) {
                                     const auto p = picture().At(x, y);
                                     return Clamp(128 + (-43 * p[0] - 85 * p[1] + 128 * p[2]) / 256);
                                   }),
                             Plane(c, 2, 2, 8,
                                   [&](int x, int y) {
                                     const auto p = picture().At(x, y);
                                     return Clamp(128 + (128 * p[0] - 107 * p[1] - 21 * p[2]) / 256);
                                   })},
                            OPJ_CLRSPC_SYCC, OPJ_CODEC_J2K);
    });
    add("jp2/rgb-boxed-kit", [&] { return BoxedCodeStream(colour(), c.width, c.height, 3); });
    add("jp2/grey-openjpeg",
        [&] { return EncodeOpenJpeg(c, {greyPlane(8)}, OPJ_CLRSPC_GRAY, OPJ_CODEC_JP2); });
    if (everyMode) {
      const auto rgbPlanes = [&](int precision) {
        std::vector<OpjPlane> planes;
        for (int j = 0; j < 3; ++j)
          planes.push_back(Plane(c, 1, 1, precision, [&](int x, int y) {
            const std::uint8_t v = picture().At(x, y)[j];
            return precision == 16 ? Deep(c, v, x, y, j) : v;
          }));
        return planes;
      };
      struct Mode {
        const char* name;
        int channels, precision;
        OpjSettings settings;
      };
      const Mode modes[] = {
          {"rgb-lossy-97",
           3,
           8,
           {.irreversible = true, .rates = {12}, .resolutions = 6, .colourTransform = true}},
          {"rgb-layers-5", 3, 8, {.rates = {40, 20, 10, 5, 1}, .resolutions = 6, .colourTransform = true}},
          {"rgb-tiled-512", 3, 8, {.resolutions = 6, .tile = 512, .colourTransform = true}},
          {"grey-16", 1, 16, {.resolutions = 6}},
          {"rgb-16", 3, 16, {.resolutions = 6, .colourTransform = true}},
      };
      for (const Mode& m : modes)
        for (const OPJ_CODEC_FORMAT container : {OPJ_CODEC_J2K, OPJ_CODEC_JP2})
          add((container == OPJ_CODEC_J2K ? "j2k/" : "jp2/") + std::string(m.name), [&] {
            return EncodeOpenJpeg(
                c, m.channels == 1 ? std::vector<OpjPlane>{greyPlane(m.precision)} : rgbPlanes(m.precision),
                m.channels == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB, container, m.settings);
          });
    }
  }

  // GIF
  add("gif/rgb-kit", [&] { return KitEncoded(KitImage(picture(), 3), imaging::Format::kGif); });
  add("gif/grey-kit", [&] { return KitEncoded(KitImage(picture(), 1), imaging::Format::kGif); });
  add("gif/interlaced-frame-on-screen", [&] { return GifFrameOnScreen(picture()); });

  // PGX
  add("pgx/grey-kit", [&] { return KitEncoded(KitImage(picture(), 1), imaging::Format::kPgx); });
  add("pgx/bilevel-kit", [&] { return KitEncoded(KitImage(picture(), 1, true), imaging::Format::kPgx); });
  add("pgx/grey-12", [&] {
    const std::string head = "PG ML + 12 " + std::to_string(c.width) + " " + std::to_string(c.height) + "\n";
    PictureBytes b(head.begin(), head.end());
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        Be16(b, static_cast<std::uint32_t>(grey()[y * w + x] * 16 + (x * 3 + y) % 16));
    return b;
  });
  return all;
}

}  // namespace fixture_detail

// Every small fixture (67 x 45, no noise), named "<format>/<coding mode>"; a fixture whose bytes
// are empty failed to be made.
inline std::vector<PictureFixture> SmallPictureFixtures() { return fixture_detail::Fixtures({}, false, {}); }

// Every fixture at width x height with a photo's noise, the large set's coding modes among them;
// wanted picks which are made (all when empty).
inline std::vector<PictureFixture> PictureFixtures(int width, int height, const FixtureFilter& wanted = {}) {
  return fixture_detail::Fixtures({width, height, fixture_detail::kPhotoNoise}, true, wanted);
}

// A 13-megapixel photo as a camera writes it: 4208 x 3120, progressive, 4:2:0, quality 90; smooth
// light, a few shapes and sensor noise.
inline PictureFixture CameraPhotoJpeg() {
  using namespace fixture_detail;
  constexpr int width = 4208, height = 3120;
  Noise noise{20240611};
  PictureBytes rgb(static_cast<std::size_t>(width) * height * 3);
  std::uint8_t* p = rgb.data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x, p += 3) {
      const int dx = x - 2900, dy = y - 900;
      const int glow = 90 - (dx * dx + dy * dy) / 40000;  // a light source, falling off
      int r = 40 + x * 120 / width + (glow > 0 ? glow : 0),
          g = 60 + y * 100 / height + (glow > 0 ? glow / 2 : 0), b = 170 - y * 110 / height;
      if (y > 2000 && y < 2900 && x > 600 && x < 1700) r = 120 + (x - 600) / 20, g = 70, b = 40;  // a box
      const std::uint64_t n = noise.Next();
      p[0] = Clamp(r + static_cast<int>(n & 15) - 8);
      p[1] = Clamp(g + static_cast<int>((n >> 8) & 15) - 8);
      p[2] = Clamp(b + static_cast<int>((n >> 16) & 15) - 8);
    }
  return {
      "jpeg/camera-13mp-progressive",
      EncodeJpeg(rgb, width, height, {.quality = 90, .progressive = true, .densityUnit = 1, .density = 72})};
}

// Both sides of a document photographed onto one page, 4208 x 6240, as a lossless JPEG 2000 code
// stream through the kit's encoder: paper with uneven light and noise, lines of print, a colour
// photo on the front and a red stamp on the back.
inline PictureFixture TwoSidedPageJ2k() {
  using namespace fixture_detail;
  constexpr int width = 4208, height = 6240, side = height / 2;
  Noise noise{4208 * 6240};
  imaging::Image page;
  page.width = width;
  page.height = height;
  page.channels = 3;
  page.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  std::uint8_t* p = page.pixels.data();
  for (int y = 0; y < height; ++y) {
    const int sy = y % side;
    const bool back = y >= side;
    const int line = (sy - 400) / 90, inLine = (sy - 400) % 90;
    for (int x = 0; x < width; ++x, p += 3) {
      const int dx = x - width / 2;
      int v = 236 - dx / 64 * dx / 4096;  // light falling off to the edges
      int r = v, g = v - 2, b = v - 8;
      const bool print = sy >= 400 && sy < 2800 && inLine < 36 && x >= 350 && x < 3850 &&
                         ((x / 7 + line * 13) % 11 < 8) && ((x / 220 + line) % 5 != 4) && (x % 7 < 4);
      if (!back && sy >= 500 && sy < 1500 && x >= 2700 && x < 3600) {  // the photo
        r = 60 + (x - 2700) / 6, g = 80 + (sy - 500) / 8, b = 140;
      } else if (back && ((x - 3000) * (x - 3000) + (sy - 2300) * (sy - 2300)) / 1000 % 50 < 12 &&
                 (x - 3000) * (x - 3000) + (sy - 2300) * (sy - 2300) < 250000) {  // the stamp's rings
        r = 200, g = 40, b = 50;
      } else if (print) {
        r = g = b = 35;
      }
      const std::uint64_t n = noise.Next();
      p[0] = Clamp(b + static_cast<int>(n & 3) - 2);  // the kit's order: blue, green, red
      p[1] = Clamp(g + static_cast<int>((n >> 8) & 3) - 2);
      p[2] = Clamp(r + static_cast<int>((n >> 16) & 3) - 2);
    }
  }
  return {"j2k/two-sided-page", KitEncoded(page, imaging::Format::kJ2k)};
}

}  // namespace testing_support
