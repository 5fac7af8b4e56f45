// PNG through libpng, from a file or from memory, within the call's budget: libpng reads the
// header, and what it holds and what this reader makes are taken before they are allocated.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/imaging/png_limits.h"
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

int DpiOf(png_structp png, png_infop info) {
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (!png_get_pHYs(png, info, &x, &y, &unit)) return 0;
  if (unit == PNG_RESOLUTION_METER) return ToDpi(static_cast<double>(x));
  return static_cast<int>(x);
}

// Runs work with libpng's errors returning here: false when libpng gave up. Nothing in work owns
// memory across a libpng call; what it makes lives in the caller's objects.
template <typename Work>
bool Guarded(png_structp png, Work&& work) {
  if (setjmp(png_jmpbuf(png))) return false;
  return work();
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct PngStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngStructs() { png_destroy_read_struct(&png, &info, nullptr); }
};

// What the reader makes while it decodes: the picture in 8-bit RGB or RGBA with its row pointers,
// and the pixels handed out, all held in the call's budget.
struct PngWork {
  imaging::BudgetHold hold;
  unsigned char* image = nullptr;
  std::vector<png_bytep> rows;
  unsigned char* pixels = nullptr;  // handed out when the read succeeds
  PngWork() = default;
  PngWork(const PngWork&) = delete;
  PngWork& operator=(const PngWork&) = delete;
  ~PngWork() { std::free(image); }
};

bool ReadPicture(png_structp png, png_infop info, const PictureOutputs& out, int request,
                 imaging::PictureBudget& budget, PngWork& work) {
  png_read_info(png, info);
  const int colourType = png_get_color_type(png, info);
  *out.dpi = DpiOf(png, info);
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
    return true;
  }
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!budget.PixelsFit(width, height) || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
      !PixelsFit(static_cast<int>(width), static_cast<int>(height), kModeBgra))
    return false;
  // Before libpng sets up its rows: its buffers, the whole picture at four bytes a pixel (RGB or
  // RGBA), the row pointers and the pixels handed out in the widest mode the request may give.
  const bool keepAlpha = request == kRequestPremultiplied || request == kRequestBgra;
  const std::uint64_t pixelCount = std::uint64_t{width} * height;
  const int outBytes = request >= 0 ? BytesPerPixel(request) : keepAlpha ? 4 : 3;
  budget.WillDecode(static_cast<int>(height), static_cast<int>(width), 4, png_get_bit_depth(png, info) == 16 ? 2 : 1);
  work.hold = imaging::BudgetHold(budget, imaging::PngDecoderBytes(png, info) + pixelCount * 4 +
                                              std::uint64_t{height} * sizeof(png_bytep) + pixelCount * outBytes);
  if (!work.hold) return false;
  png_set_strip_16(png);
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_packing(png);
  if (!keepAlpha) png_set_strip_alpha(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const int depth = png_get_bit_depth(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  const std::size_t wanted = static_cast<std::size_t>(channels) * width;
  if ((channels != 3 && channels != 4) || depth != 8 || rowBytes != wanted) return false;
  // The RGBA size bounds every output mode.
  work.image = AllocatePixels(static_cast<int>(width), static_cast<int>(height), kModeBgra);
  if (!work.image) return false;
  work.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) work.rows[y] = work.image + y * rowBytes;
  png_read_image(png, work.rows.data());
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
        const unsigned char* p = work.rows[y] + x * channels;
        grey = p[0] == p[1] && p[0] == p[2];
      }
    mode = grey ? kModeGrey : kModeRgb;
  }
  work.pixels = AllocatePixels(static_cast<int>(width), static_cast<int>(height), mode);
  if (!work.pixels) return false;
  unsigned char* dst = work.pixels;
  for (png_uint_32 y = 0; y < height; ++y)
    for (png_uint_32 x = 0; x < width; ++x) {
      const unsigned char* p = work.rows[y] + x * channels;
      PutPixel(dst, mode, p[0], p[1], p[2], channels == 4 ? p[3] : 255);
    }
  *out.pixels = work.pixels;
  *out.width = static_cast<int>(width);
  *out.height = static_cast<int>(height);
  *out.mode = mode;
  return true;
}

}  // namespace

bool ReadPng(const PictureSource& source, const PictureOutputs& out, int request, imaging::PictureBudget& budget) {
  unsigned char signature[4];
  MemoryReader reader{source.data, source.size, 4};
  std::unique_ptr<std::FILE, FileCloser> file(source.path ? std::fopen(source.path, "rb") : nullptr);
  if (source.path) {
    if (!file || std::fread(signature, 1, 4, file.get()) != 4) return false;
  } else {
    if (source.size < 8) return false;
    std::memcpy(signature, source.data, 4);
  }
  if (png_sig_cmp(signature, 0, 4) != 0) return false;
  std::string message;
  PngStructs s;
  s.png = imaging::CreatePngReader(&message);
  s.info = s.png ? png_create_info_struct(s.png) : nullptr;
  if (!s.info) return false;
  if (file) png_init_io(s.png, file.get());
  else png_set_read_fn(s.png, &reader, ReadFromMemory);
  png_set_sig_bytes(s.png, 4);
  imaging::LimitPngRead(s.png, budget);
  PngWork work;
  const bool ok = Guarded(s.png, [&] { return ReadPicture(s.png, s.info, out, request, budget, work); });
  if (!ok) std::free(work.pixels);
  return ok;
}

}  // namespace facematch
