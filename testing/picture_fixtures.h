#pragma once
// Small pictures of every coding mode the picture readers meet, made at test time by the format
// libraries themselves (libjpeg, libpng, libtiff, giflib, OpenJPEG), by the image kit's encoders, or
// by hand where a format is a header and rows (BMP, PNM, Sun raster, PGX). Each is made from one
// synthetic picture of odd size: gradients, sharp edges, saturated patches, grey areas and an
// alpha ramp, so every path of a decoder shows in its pixels. Two camera-sized pictures besides:
// a 13-megapixel progressive photo and a two-sided page as a JPEG 2000 code stream.
//
//   for (const auto& [name, bytes] : testing_support::SmallPictureFixtures()) ...   // "jpeg/progressive"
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
#include <memory>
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

namespace fixture_detail {

inline constexpr int kWidth = 67;
inline constexpr int kHeight = 45;

// Red, green, blue and alpha of the synthetic picture.
inline std::array<std::uint8_t, 4> Rgba(int x, int y) {
  static constexpr std::uint8_t kPatches[8][3] = {{255, 0, 0},     {0, 255, 0},   {0, 0, 255},
                                                  {255, 255, 0},   {0, 255, 255}, {255, 0, 255},
                                                  {255, 255, 255}, {0, 0, 0}};
  int r = x * 255 / (kWidth - 1), g = y * 255 / (kHeight - 1),
      b = 255 - (x + y) * 255 / (kWidth + kHeight - 2);
  if (y >= 2 && y < 9 && x >= 2 && x < 66 && (x - 2) % 8 < 7) {  // a row of saturated patches
    const std::uint8_t* p = kPatches[(x - 2) / 8];
    r = p[0], g = p[1], b = p[2];
  } else if ((x - 20) * (x - 20) + (y - 20) * (y - 20) <= 49) {  // an orange disc
    r = 255, g = 128, b = 0;
  } else if (x >= 50 && x < 64 && y >= 12 && y < 28) {  // a black and white checkerboard of 2 x 2 squares
    r = g = b = ((x - 50) / 2 + (y - 12) / 2) % 2 ? 255 : 0;
  } else if (y >= 12 && y < 28 && x - y == 18) {  // a thin diagonal line
    r = 0, g = 0, b = 128;
  } else if (y >= 30 && y < 38) {  // a grey ramp, then flat grey
    r = g = b = x < 48 ? x * 255 / 47 : 128;
  }
  int a = 255;
  if (y >= 12 && y < 30)
    a = x * 255 / (kWidth - 1);
  else if (y >= 30 && y < 38)
    a = 128;
  else if (y >= 38 && x < 20)
    a = 0;
  return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b),
          static_cast<std::uint8_t>(a)};
}

inline std::uint8_t Grey(int x, int y) {
  const auto p = Rgba(x, y);
  return static_cast<std::uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
}
inline bool White(int x, int y) { return Grey(x, y) >= 128; }

// 16-bit samples: the 8-bit picture in the high byte and a pattern in the low byte, so a reader
// that rounds and one that drops the low byte differ.
inline std::uint16_t Deep(std::uint8_t sample, int x, int y, int channel) {
  return static_cast<std::uint16_t>((sample << 8) | ((x * 37 + y * 91 + channel * 53) & 0xFF));
}

// The 3-3-2 palette: eight reds, eight greens, four blues.
inline int PaletteIndex(int x, int y) {
  const auto p = Rgba(x, y);
  return ((p[0] >> 5) << 5) | ((p[1] >> 5) << 2) | (p[2] >> 6);
}
inline std::array<std::uint8_t, 3> PaletteColour(int index) {
  return {static_cast<std::uint8_t>(((index >> 5) & 7) * 255 / 7),
          static_cast<std::uint8_t>(((index >> 2) & 7) * 255 / 7),
          static_cast<std::uint8_t>((index & 3) * 255 / 3)};
}

// Interleaved samples, rows from the top: channels 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA).
inline PictureBytes Samples(int channels) {
  PictureBytes out;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const auto p = Rgba(x, y);
      if (channels <= 2)
        out.push_back(Grey(x, y));
      else
        out.insert(out.end(), p.begin(), p.begin() + 3);
      if (channels == 2 || channels == 4) out.push_back(p[3]);
    }
  return out;
}

// 16-bit samples as above, big-endian.
inline PictureBytes DeepSamples(int channels) {
  PictureBytes out;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const auto p = Rgba(x, y);
      const std::uint8_t grey = Grey(x, y);
      for (int c = 0; c < channels; ++c) {
        const std::uint8_t v = channels <= 2 ? (c == 0 ? grey : p[3]) : p[c];
        const std::uint16_t deep = Deep(v, x, y, c);
        out.push_back(static_cast<std::uint8_t>(deep >> 8));
        out.push_back(static_cast<std::uint8_t>(deep));
      }
    }
  return out;
}

// One row at one bit a pixel, leftmost pixel in the highest bit; set bits mark white, or black
// with blackIsOne.
inline PictureBytes PackedRow(int y, bool blackIsOne) {
  PictureBytes row((kWidth + 7) / 8, 0);
  for (int x = 0; x < kWidth; ++x)
    if (White(x, y) != blackIsOne) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  return row;
}

// The picture for the kit's encoders: blue, green, red (and alpha), or grey.
inline imaging::Image KitImage(int channels, bool bilevel = false) {
  imaging::Image image;
  image.width = kWidth;
  image.height = kHeight;
  image.channels = channels;
  image.bilevel = bilevel;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const auto p = Rgba(x, y);
      if (channels == 1) {
        image.pixels.push_back(bilevel ? (White(x, y) ? 255 : 0) : Grey(x, y));
        continue;
      }
      image.pixels.insert(image.pixels.end(), {p[2], p[1], p[0]});
      if (channels == 4) image.pixels.push_back(p[3]);
    }
  return image;
}

inline PictureBytes KitEncoded(const imaging::Image& image, imaging::Format format) {
  PictureBytes out;
  if (!imaging::Encode(image, format, out)) out.clear();
  return out;
}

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
};

inline void PngWriteBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<PictureBytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
inline void PngNoFlush(png_structp) {}

// rows: the picture as PNG stores it (samples packed at the depth given, big-endian above 8 bits).
inline PictureBytes EncodePng(const std::vector<PictureBytes>& rows, const PngSettings& s) {
  PictureBytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, &PngWriteBytes, &PngNoFlush);
  png_set_IHDR(png, info, kWidth, kHeight, s.depth, s.colourType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.transparency.empty())
    png_set_tRNS(png, info, s.transparency.data(), static_cast<int>(s.transparency.size()), nullptr);
  if (s.pixelsPerMetre > 0) png_set_pHYs(png, info, s.pixelsPerMetre, s.pixelsPerMetre, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  for (const PictureBytes& row : rows) pointers.push_back(const_cast<png_bytep>(row.data()));
  png_write_image(png, pointers.data());  // all seven passes when interlaced
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline std::vector<PictureBytes> Rows(const PictureBytes& samples, std::size_t rowBytes) {
  std::vector<PictureBytes> rows;
  for (std::size_t at = 0; at + rowBytes <= samples.size(); at += rowBytes)
    rows.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(at),
                      samples.begin() + static_cast<std::ptrdiff_t>(at + rowBytes));
  return rows;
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
  int photometric = PHOTOMETRIC_RGB;
  int compression = COMPRESSION_NONE;
  int predictor = 0;
  int rowsPerStrip = 8;
  std::vector<std::uint16_t> colourMap{};  // red, green, blue entries one after the other
  float dpi = 300;
};

// rows: each row as TIFF stores it.
inline PictureBytes EncodeTiff(const std::vector<PictureBytes>& rows, const TiffSettings& s) {
  TiffSink sink;
  TIFF* tif = TIFFClientOpen("fixture", "w", &sink, &TiffSink::Read, &TiffSink::Write, &TiffSink::Seek,
                             &TiffSink::Close, &TiffSink::Size, &TiffSink::Map, &TiffSink::Unmap);
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(kWidth));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(kHeight));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(s.samples));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(s.bits));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(s.photometric));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(s.compression));
  if (s.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(s.predictor));
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(s.rowsPerStrip));
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, s.dpi);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, s.dpi);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, static_cast<std::uint16_t>(RESUNIT_INCH));
  if (!s.colourMap.empty()) {
    const std::size_t n = s.colourMap.size() / 3;
    TIFFSetField(tif, TIFFTAG_COLORMAP, s.colourMap.data(), s.colourMap.data() + n,
                 s.colourMap.data() + 2 * n);
  }
  bool ok = true;
  for (std::size_t y = 0; ok && y < rows.size(); ++y)
    ok = TIFFWriteScanline(tif, const_cast<std::uint8_t*>(rows[y].data()), static_cast<std::uint32_t>(y),
                           0) >= 0;
  TIFFClose(tif);
  if (!ok) return {};
  return sink.bytes;
}

// ---- BMP (by hand) ----

// BITMAPINFOHEADER, no compression; palette entries are blue, green, red. rows are top first and
// as stored, without the padding to four bytes.
inline PictureBytes EncodeBmp(const std::vector<PictureBytes>& rows, int bits, bool topDown,
                              const std::vector<std::array<std::uint8_t, 3>>& palette = {}) {
  const std::uint32_t rowBytes = ((kWidth * bits + 31) / 32) * 4;
  const std::uint32_t offset = 54 + 4 * static_cast<std::uint32_t>(palette.size());
  PictureBytes b = {'B', 'M'};
  Le32(b, offset + rowBytes * kHeight), Le32(b, 0), Le32(b, offset);
  Le32(b, 40), Le32(b, kWidth), Le32(b, static_cast<std::uint32_t>(topDown ? -kHeight : kHeight));
  Le16(b, 1), Le16(b, static_cast<std::uint32_t>(bits)), Le32(b, 0), Le32(b, rowBytes * kHeight);
  Le32(b, 3780), Le32(b, 3780);  // 96 dpi
  Le32(b, static_cast<std::uint32_t>(palette.size())), Le32(b, 0);
  for (const auto& c : palette) b.insert(b.end(), {c[0], c[1], c[2], 0});
  for (int r = 0; r < kHeight; ++r) {
    const PictureBytes& row = rows[static_cast<std::size_t>(topDown ? r : kHeight - 1 - r)];
    b.insert(b.end(), row.begin(), row.end());
    b.insert(b.end(), rowBytes - row.size(), 0);
  }
  return b;
}

// ---- JPEG 2000 (OpenJPEG) ----

struct OpjPlane {
  int dx = 1, dy = 1;  // sampling: the plane is ceil(width / dx) x ceil(height / dy)
  int precision = 8;
  std::vector<int> samples;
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

// Lossless, four resolution levels; a code stream (OPJ_CODEC_J2K) or a JP2 file naming the colour
// space.
inline PictureBytes EncodeOpenJpeg(const std::vector<OpjPlane>& planes, OPJ_COLOR_SPACE space,
                                   OPJ_CODEC_FORMAT format) {
  std::vector<opj_image_cmptparm_t> parameters(planes.size());
  for (std::size_t c = 0; c < planes.size(); ++c) {
    std::memset(&parameters[c], 0, sizeof parameters[c]);
    parameters[c].dx = static_cast<OPJ_UINT32>(planes[c].dx);
    parameters[c].dy = static_cast<OPJ_UINT32>(planes[c].dy);
    parameters[c].w = static_cast<OPJ_UINT32>((kWidth + planes[c].dx - 1) / planes[c].dx);
    parameters[c].h = static_cast<OPJ_UINT32>((kHeight + planes[c].dy - 1) / planes[c].dy);
    parameters[c].prec = static_cast<OPJ_UINT32>(planes[c].precision);
  }
  std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(
      opj_image_create(static_cast<OPJ_UINT32>(planes.size()), parameters.data(), space), &opj_image_destroy);
  if (!image) return {};
  image->x1 = kWidth;
  image->y1 = kHeight;
  for (std::size_t c = 0; c < planes.size(); ++c)
    std::copy(planes[c].samples.begin(), planes[c].samples.end(), image->comps[c].data);
  opj_cparameters_t coding;
  opj_set_default_encoder_parameters(&coding);
  coding.tcp_numlayers = 1;
  coding.tcp_rates[0] = 0;
  coding.cp_disto_alloc = 1;
  coding.numresolution = 4;
  coding.tcp_mct = 0;  // components of different sizes take no colour transform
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
OpjPlane Plane(int dx, int dy, int precision, Value value) {
  OpjPlane plane{dx, dy, precision, {}};
  for (int y = 0; y < kHeight; y += dy)
    for (int x = 0; x < kWidth; x += dx) plane.samples.push_back(value(x, y));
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
inline PictureBytes GifFrameOnScreen() {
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
      const auto c = PaletteColour(i);
      local->Colors[i] = {c[0], c[1], c[2]};
    }
    constexpr int left = 10, top = 8, width = 40, height = 30;
    EGifSetGifVersion(gif, true);
    const std::uint8_t control[4] = {0x01, 0, 0, 0xE0};  // transparent index 0xE0
    ok = EGifPutScreenDesc(gif, kWidth, kHeight, 8, 3, global) != GIF_ERROR &&
         EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR &&
         EGifPutImageDesc(gif, left, top, width, height, true, local) != GIF_ERROR;
    // giflib writes the rows in the order given: the four passes of the interlace.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; ok && pass < 4; ++pass)
      for (int row = kStart[pass]; ok && row < height; row += kStep[pass]) {
        GifPixelType line[width];
        for (int x = 0; x < width; ++x)
          line[x] = static_cast<GifPixelType>(PaletteIndex(left + x, top + row));
        ok = EGifPutLine(gif, line, width) != GIF_ERROR;
      }
  }
  GifFreeMapObject(global);
  GifFreeMapObject(local);
  int closeCode = 0;
  if (EGifCloseFile(gif, &closeCode) == GIF_ERROR) ok = false;
  return ok ? out : PictureBytes{};
}

// ---- Camera-sized pictures ----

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

inline std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace fixture_detail

// Every small fixture, named "<format>/<coding mode>"; a fixture whose bytes are empty failed to
// be made.
inline std::vector<PictureFixture> SmallPictureFixtures() {
  using namespace fixture_detail;
  std::vector<PictureFixture> all;
  auto add = [&](const std::string& name, PictureBytes bytes) { all.push_back({name, std::move(bytes)}); };
  const PictureBytes rgb = Samples(3), rgba = Samples(4), grey = Samples(1), greyAlpha = Samples(2);

  // JPEG
  // Ink as Adobe's programs store it in a JPEG: inverted, 255 for none.
  PictureBytes cmyk;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    const int k = 255 - std::max({rgb[i], rgb[i + 1], rgb[i + 2]});
    for (int c = 0; c < 3; ++c)
      cmyk.push_back(Clamp(255 - (k == 255 ? 0 : (255 - rgb[i + c] - k) * 255 / (255 - k))));
    cmyk.push_back(static_cast<std::uint8_t>(255 - k));
  }
  const auto jpeg = [&](const std::string& name, const JpegSettings& settings) {
    const PictureBytes& samples = settings.space == JCS_GRAYSCALE ? grey
                                  : settings.space == JCS_CMYK    ? cmyk
                                                                  : rgb;
    add("jpeg/" + name, EncodeJpeg(samples, kWidth, kHeight, settings));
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

  // PNG
  const std::size_t w = kWidth;
  const auto png = [&](const std::string& name, const PictureBytes& samples, std::size_t rowBytes,
                       PngSettings s) { add("png/" + name, EncodePng(Rows(samples, rowBytes), s)); };
  png("rgb-8", rgb, 3 * w, {.pixelsPerMetre = 11811});
  png("rgba-8", rgba, 4 * w, {.colourType = PNG_COLOR_TYPE_RGB_ALPHA});
  png("rgb-16", DeepSamples(3), 6 * w, {.depth = 16});
  png("rgba-16", DeepSamples(4), 8 * w, {.colourType = PNG_COLOR_TYPE_RGB_ALPHA, .depth = 16});
  {
    PngSettings s{.colourType = PNG_COLOR_TYPE_PALETTE};
    for (int i = 0; i < 256; ++i) {
      const auto c = PaletteColour(i);
      s.palette.push_back({c[0], c[1], c[2]});
    }
    for (int i = 0; i < 64; ++i) s.transparency.push_back(static_cast<png_byte>(i * 4));  // the darkest reds
    PictureBytes indices;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) indices.push_back(static_cast<std::uint8_t>(PaletteIndex(x, y)));
    png("palette-trns", indices, w, s);
  }
  png("grey-8", grey, w, {.colourType = PNG_COLOR_TYPE_GRAY});
  png("grey-alpha-8", greyAlpha, 2 * w, {.colourType = PNG_COLOR_TYPE_GRAY_ALPHA});
  png("grey-16", DeepSamples(1), 2 * w, {.colourType = PNG_COLOR_TYPE_GRAY, .depth = 16});
  {
    std::vector<PictureBytes> rows;
    for (int y = 0; y < kHeight; ++y) rows.push_back(PackedRow(y, false));
    add("png/grey-1", EncodePng(rows, {.colourType = PNG_COLOR_TYPE_GRAY, .depth = 1}));
  }
  png("rgb-8-interlaced", rgb, 3 * w, {.interlaced = true});

  // TIFF
  const auto tiff = [&](const std::string& name, const PictureBytes& samples, std::size_t rowBytes,
                        const TiffSettings& s) {
    add("tiff/" + name, EncodeTiff(Rows(samples, rowBytes), s));
  };
  tiff("rgb-uncompressed", rgb, 3 * w, {});
  tiff("rgb-deflate-predictor", rgb, 3 * w, {.compression = COMPRESSION_ADOBE_DEFLATE, .predictor = 2});
  tiff("grey-8-packbits", grey, w,
       {.samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .compression = COMPRESSION_PACKBITS});
  {
    std::vector<PictureBytes> white, black;
    for (int y = 0; y < kHeight; ++y) {
      white.push_back(PackedRow(y, false));
      black.push_back(PackedRow(y, true));
    }
    add("tiff/bilevel-uncompressed",
        EncodeTiff(white, {.samples = 1, .bits = 1, .photometric = PHOTOMETRIC_MINISBLACK, .dpi = 200}));
    add("tiff/bilevel-g4-miniswhite", EncodeTiff(black, {.samples = 1,
                                                         .bits = 1,
                                                         .photometric = PHOTOMETRIC_MINISWHITE,
                                                         .compression = COMPRESSION_CCITTFAX4,
                                                         .rowsPerStrip = kHeight,
                                                         .dpi = 200}));
  }
  {
    // TIFF keeps 16-bit samples in its own byte order: little-endian here.
    PictureBytes deep = DeepSamples(3);
    for (std::size_t i = 0; i < deep.size(); i += 2) std::swap(deep[i], deep[i + 1]);
    tiff("rgb-16", deep, 6 * w, {.bits = 16, .compression = COMPRESSION_LZW});
  }
  {
    TiffSettings s{.samples = 1, .photometric = PHOTOMETRIC_PALETTE};
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i)
        s.colourMap.push_back(static_cast<std::uint16_t>(PaletteColour(i)[c] * 257));
    PictureBytes indices;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) indices.push_back(static_cast<std::uint8_t>(PaletteIndex(x, y)));
    tiff("palette-8", indices, w, s);
  }
  add("tiff/rgb-lzw-kit", KitEncoded(KitImage(3), imaging::Format::kTiff));
  add("tiff/rgba-lzw-kit", KitEncoded(KitImage(4), imaging::Format::kTiff));

  // BMP: rows as stored (blue, green, red), top first.
  {
    std::vector<PictureBytes> bgr, bgra, greyRows, colourIndices, nibbles, bits;
    for (int y = 0; y < kHeight; ++y) {
      PictureBytes b3, b4, g, c, n((kWidth + 1) / 2, 0);
      for (int x = 0; x < kWidth; ++x) {
        const auto p = Rgba(x, y);
        b3.insert(b3.end(), {p[2], p[1], p[0]});
        b4.insert(b4.end(), {p[2], p[1], p[0], p[3]});
        g.push_back(Grey(x, y));
        c.push_back(static_cast<std::uint8_t>(PaletteIndex(x, y)));
        n[x / 2] |= static_cast<std::uint8_t>((Grey(x, y) >> 4) << (x % 2 ? 0 : 4));
      }
      bgr.push_back(b3);
      bgra.push_back(b4);
      greyRows.push_back(g);
      colourIndices.push_back(c);
      nibbles.push_back(n);
      bits.push_back(PackedRow(y, false));
    }
    std::vector<std::array<std::uint8_t, 3>> greys, colours, sixteen,
        blackWhite = {{0, 0, 0}, {255, 255, 255}};
    for (int i = 0; i < 256; ++i) {
      const auto c = PaletteColour(i);
      greys.push_back(
          {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)});
      colours.push_back({c[2], c[1], c[0]});
    }
    for (int i = 0; i < 16; ++i) {
      const auto v = static_cast<std::uint8_t>(i * 17);
      sixteen.push_back(
          {v, static_cast<std::uint8_t>(v / 2), static_cast<std::uint8_t>(255 - v)});  // not grey
    }
    add("bmp/palette-8-grey", EncodeBmp(greyRows, 8, false, greys));
    add("bmp/palette-8-colour", EncodeBmp(colourIndices, 8, false, colours));
    add("bmp/palette-4-colour", EncodeBmp(nibbles, 4, false, sixteen));
    add("bmp/rgb-24", EncodeBmp(bgr, 24, false));
    add("bmp/rgb-24-top-down", EncodeBmp(bgr, 24, true));
    add("bmp/rgba-32", EncodeBmp(bgra, 32, false));
    add("bmp/bilevel-1", EncodeBmp(bits, 1, false, blackWhite));
  }

  // PNM
  {
    const auto header = [](const std::string& magic, int maxval) {
      std::string h = magic + "\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
      if (maxval) h += std::to_string(maxval) + "\n";
      return h;
    };
    const auto text = [&](const std::string& magic, int maxval, const PictureBytes& samples, int perRow) {
      std::string t = header(magic, maxval);
      for (std::size_t i = 0; i < samples.size(); ++i)
        t += std::to_string(samples[i]) + ((i + 1) % static_cast<std::size_t>(perRow) ? " " : "\n");
      return PictureBytes(t.begin(), t.end());
    };
    PictureBytes blackBits, packed;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) blackBits.push_back(White(x, y) ? 0 : 1);  // PBM: 1 is black
      const PictureBytes row = PackedRow(y, true);
      packed.insert(packed.end(), row.begin(), row.end());
    }
    const auto binary = [&](const std::string& head, const PictureBytes& samples) {
      PictureBytes b(head.begin(), head.end());
      b.insert(b.end(), samples.begin(), samples.end());
      return b;
    };
    add("pnm/p1-bits-text", text("P1", 0, blackBits, kWidth));
    add("pnm/p2-grey-text", text("P2", 255, grey, kWidth));
    add("pnm/p3-rgb-text", text("P3", 255, rgb, 3 * kWidth));
    add("pnm/p4-bits", binary(header("P4", 0), packed));
    add("pnm/p5-grey", binary(header("P5", 255), grey));
    add("pnm/p6-rgb", binary(header("P6", 255), rgb));
    add("pnm/p5-grey-16", binary(header("P5", 65535), DeepSamples(1)));
    add("pnm/p6-rgb-16", binary(header("P6", 65535), DeepSamples(3)));
    PictureBytes tenBits;
    for (std::size_t i = 0; i < grey.size(); ++i) Be16(tenBits, grey[i] * 4 + static_cast<unsigned>(i % 4));
    add("pnm/p5-grey-maxval-1023", binary(header("P5", 1023), tenBits));
    add("pnm/p6-rgb-comments", binary("P6\n# made by the test\n" + std::to_string(kWidth) + " # width\n" +
                                          std::to_string(kHeight) + "\n# depth next\n255\n",
                                      rgb));
  }

  // Sun raster: eight big-endian words, a colour map (all reds, all greens, all blues), rows
  // padded to 16 bits.
  {
    const auto raster = [](int depth, int type, const std::vector<std::array<std::uint8_t, 3>>& map,
                           const std::vector<PictureBytes>& rows) {
      const std::size_t rowBytes = (rows[0].size() + 1) / 2 * 2;
      PictureBytes b;
      for (std::uint32_t word :
           {0x59A66A95u, std::uint32_t{kWidth}, std::uint32_t{kHeight}, static_cast<std::uint32_t>(depth),
            static_cast<std::uint32_t>(rowBytes * kHeight), static_cast<std::uint32_t>(type),
            map.empty() ? 0u : 1u, static_cast<std::uint32_t>(map.size() * 3)})
        Be32(b, word);
      for (int c = 0; c < 3; ++c)
        for (const auto& entry : map) b.push_back(entry[c]);
      for (const PictureBytes& row : rows) {
        b.insert(b.end(), row.begin(), row.end());
        b.insert(b.end(), rowBytes - row.size(), 0);
      }
      return b;
    };
    std::vector<PictureBytes> bgr, rgbRows, indices, greyRows;
    for (int y = 0; y < kHeight; ++y) {
      PictureBytes a, b, c, g;
      for (int x = 0; x < kWidth; ++x) {
        const auto p = Rgba(x, y);
        a.insert(a.end(), {p[2], p[1], p[0]});
        b.insert(b.end(), {p[0], p[1], p[2]});
        c.push_back(static_cast<std::uint8_t>(PaletteIndex(x, y)));
        g.push_back(Grey(x, y));
      }
      bgr.push_back(a);
      rgbRows.push_back(b);
      indices.push_back(c);
      greyRows.push_back(g);
    }
    std::vector<std::array<std::uint8_t, 3>> map;
    for (int i = 0; i < 256; ++i) map.push_back(PaletteColour(i));
    add("ras/rgb-24-standard", raster(24, 1, {}, bgr));
    add("ras/rgb-24-rgb-order", raster(24, 3, {}, rgbRows));
    add("ras/palette-8", raster(8, 1, map, indices));
    add("ras/grey-8", raster(8, 1, {}, greyRows));
  }

  // JPEG 2000
  {
    const PictureBytes colour = KitEncoded(KitImage(3), imaging::Format::kJ2k);
    add("j2k/rgb-kit", colour);
    add("j2k/grey-kit", KitEncoded(KitImage(1), imaging::Format::kJ2k));
    add("j2k/bilevel-kit", KitEncoded(KitImage(1, true), imaging::Format::kJ2k));
    add("j2k/grey-12",
        EncodeOpenJpeg({Plane(1, 1, 12, [](int x, int y) { return Grey(x, y) * 16 + (x + y) % 16; })},
                       OPJ_CLRSPC_GRAY, OPJ_CODEC_J2K));
    // Luma at full size, the two chroma planes at half size each way, as cameras write it.
    add("j2k/ycc-420",
        EncodeOpenJpeg({Plane(1, 1, 8, Grey),
                        Plane(2, 2, 8,
                              [](int x, int y) {
                                const auto p = Rgba(x, y);
                                return Clamp(128 + (-43 * p[0] - 85 * p[1] + 128 * p[2]) / 256);
                              }),
                        Plane(2, 2, 8,
                              [](int x, int y) {
                                const auto p = Rgba(x, y);
                                return Clamp(128 + (128 * p[0] - 107 * p[1] - 21 * p[2]) / 256);
                              })},
                       OPJ_CLRSPC_SYCC, OPJ_CODEC_J2K));
    add("jp2/rgb-boxed-kit", BoxedCodeStream(colour, kWidth, kHeight, 3));
    add("jp2/grey-openjpeg", EncodeOpenJpeg({Plane(1, 1, 8, Grey)}, OPJ_CLRSPC_GRAY, OPJ_CODEC_JP2));
  }

  // GIF
  add("gif/rgb-kit", KitEncoded(KitImage(3), imaging::Format::kGif));
  add("gif/grey-kit", KitEncoded(KitImage(1), imaging::Format::kGif));
  add("gif/interlaced-frame-on-screen", GifFrameOnScreen());

  // PGX
  add("pgx/grey-kit", KitEncoded(KitImage(1), imaging::Format::kPgx));
  add("pgx/bilevel-kit", KitEncoded(KitImage(1, true), imaging::Format::kPgx));
  {
    std::string head = "PG ML + 12 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
    PictureBytes b(head.begin(), head.end());
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        Be16(b, static_cast<std::uint32_t>(Grey(x, y) * 16 + (x * 3 + y) % 16));
    add("pgx/grey-12", b);
  }
  return all;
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
