// PNG through libpng.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <png.h>

#include "recognition/facematch/image_loader.h"
#include "recognition/facematch/image_readers.h"

namespace facematch {

namespace {

struct MemoryReader {
  const unsigned char* data;
  std::size_t size;
  std::size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  MemoryReader* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (count > reader->size - reader->at) png_error(png, "pngReaderCallback failed");
  std::memcpy(out, reader->data + reader->at, count);
  reader->at += count;
}

void QuietWarning(png_structp, png_const_charp) {}

// Errors return to the reader without a word on stderr.
void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

int DpiOf(png_structp png, png_infop info) {
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (!png_get_pHYs(png, info, &x, &y, &unit)) return 0;
  if (unit == PNG_RESOLUTION_METER) return ToDpi(static_cast<double>(x));
  return static_cast<int>(x);
}

}  // namespace

bool ReadPng(const PictureSource& source, const PictureOutputs& out, int request, imaging::PictureBudget&) {
  if (!DeclaredSizeFits(source, out.pixels != nullptr)) return false;
  unsigned char signature[4];
  MemoryReader reader{source.data, source.size, 4};
  std::FILE* const file = source.path ? std::fopen(source.path, "rb") : nullptr;
  if (source.path) {
    if (!file) return false;
    if (std::fread(signature, 1, 4, file) != 4) {
      std::fclose(file);
      return false;
    }
  } else {
    if (source.size < 8) return false;
    std::memcpy(signature, source.data, 4);
  }
  if (png_sig_cmp(signature, 0, 4) != 0) {
    if (file) std::fclose(file);
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    if (file) std::fclose(file);
    return false;
  }
  unsigned char* volatile image = nullptr;
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(image);
    std::free(rows);
    if (file) std::fclose(file);
    return false;
  }
  if (file) png_init_io(png, file);
  else png_set_read_fn(png, &reader, ReadFromMemory);
  png_set_sig_bytes(png, 4);
  png_read_info(png, info);

  const int colourType = png_get_color_type(png, info);
  *out.dpi = DpiOf(png, info);
  bool ok = true;
  if (!out.pixels) {
    int mode = kModeRgb;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
      png_colorp palette = nullptr;
      int entries = 0;
      bool grey = true;
      if (png_get_PLTE(png, info, &palette, &entries))
        for (int i = 0; i < entries && grey; ++i)
          grey = palette[i].red == palette[i].green && palette[i].red == palette[i].blue;
      mode = grey ? kModeGrey : kModeRgb;
    } else if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
      mode = kModeGrey;
    }
    *out.width = static_cast<int>(png_get_image_width(png, info));
    *out.height = static_cast<int>(png_get_image_height(png, info));
    *out.mode = mode;
  } else {
    const bool keepAlpha = request == kRequestPremultiplied || request == kRequestBgra;
    png_set_strip_16(png);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_packing(png);
    if (!keepAlpha) png_set_strip_alpha(png);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int channels = png_get_channels(png, info);
    const int depth = png_get_bit_depth(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const std::size_t wanted = static_cast<std::size_t>(channels) * width;
    // The whole picture in 8-bit RGB or RGBA; the RGBA size bounds every output mode.
    if ((channels != 3 && channels != 4) || depth != 8 || width == 0 || height == 0 || width > 0x7FFFFFFF ||
        height > 0x7FFFFFFF || rowBytes != wanted) {
      ok = false;
    }
    if (ok) {
      // Bound by the same limit as the output buffer (4 bytes per pixel covers RGB and RGBA).
      image = AllocatePixels(static_cast<int>(width), static_cast<int>(height), kModeBgra);
      if (!image) ok = false;
    }
    if (ok) {
      rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
      if (!rows) ok = false;
    }
    if (ok) {
      for (png_uint_32 y = 0; y < height; ++y) rows[y] = image + y * rowBytes;
      png_read_image(png, rows);
      png_read_end(png, nullptr);
      int mode = request;
      if (channels == 4 && request == kRequestPremultiplied) {
        mode = kModePremultiplied;
      } else if (channels == 4 && request == kRequestBgra) {
        mode = kModeBgra;
      } else if (request < 0) {
        bool grey = true;
        for (png_uint_32 y = 0; y < height && grey; ++y)
          for (png_uint_32 x = 0; x < width && grey; ++x) {
            const unsigned char* p = rows[y] + x * channels;
            grey = p[0] == p[1] && p[0] == p[2];
          }
        mode = grey ? kModeGrey : kModeRgb;
      }
      unsigned char* pixels = AllocatePixels(static_cast<int>(width), static_cast<int>(height), mode);
      if (!pixels) {
        ok = false;
      } else {
        unsigned char* dst = pixels;
        for (png_uint_32 y = 0; y < height; ++y)
          for (png_uint_32 x = 0; x < width; ++x) {
            const unsigned char* p = rows[y] + x * channels;
            PutPixel(dst, mode, p[0], p[1], p[2], channels == 4 ? p[3] : 255);
          }
        *out.pixels = pixels;
        *out.width = static_cast<int>(width);
        *out.height = static_cast<int>(height);
        *out.mode = mode;
      }
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(image);
  std::free(rows);
  if (file) std::fclose(file);
  return ok;
}

}  // namespace facematch
