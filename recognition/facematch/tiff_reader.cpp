// TIFF files through libtiff (the first directory, read as RGBA). libtiff opens the file with the
// call's limits; what reading it holds (the RGBA raster, libtiff's strip or tile buffers, the pixels
// handed out) is counted from libtiff's own reading of the directory and taken from the call's
// budget before the raster is allocated.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <tiffio.h>

#include "platform/imaging/tiff_memory.h"
#include "recognition/facematch/image_loader.h"
#include "recognition/facematch/image_readers.h"

namespace facematch {

bool ReadTiff(const char* path, const PictureOutputs& out, int request, imaging::PictureBudget& budget) {
  imaging::detail::TiffMemory file(path, budget.left());
  TIFF* tif = file.tiff();
  if (!tif) return false;
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, samples = 1, unit = RESUNIT_NONE;
  float xres = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  const bool haveRes = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) == 1;
  if (!haveRes) xres = 0;
  if (unit == RESUNIT_CENTIMETER) *out.dpi = ToDpi(xres * 100.0);
  else if (unit == RESUNIT_INCH) *out.dpi = static_cast<int>(xres);
  else *out.dpi = 0;
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
  if (!out.pixels) {
    *out.width = static_cast<int>(width);
    *out.height = static_cast<int>(height);
    *out.mode = bits * samples < 9 ? kModeGrey : kModeRgb;
    return true;
  }
  // The RGBA raster (4 bytes a pixel), libtiff's buffers for a strip or tile, and the pixels handed
  // out (3 bytes a pixel at most), all held at once.
  imaging::detail::TiffLayout layout;
  if (!imaging::detail::ReadTiffLayout(tif, layout) || !budget.PixelsFit(width, height) ||
      layout.chunks > imaging::detail::kMaxTiffChunks)
    return false;
  std::error_code failed;
  const std::uintmax_t fileBytes = std::filesystem::file_size(path, failed);
  if (failed) return false;
  const std::uint64_t pixelCount = std::uint64_t{width} * height;
  const std::uint64_t library = imaging::detail::TiffLibraryBytes(layout, fileBytes);
  if (library > budget.left() ||
      imaging::detail::TiffJpegBlockVisits(tif, layout, fileBytes) > imaging::detail::kMaxTiffJpegBlockVisits)
    return false;
  budget.SayCoding(layout.compression);
  budget.WillDecode(static_cast<int>(height), static_cast<int>(width), 4, bits > 8 ? 2 : 1);
  imaging::BudgetHold hold(budget, library + pixelCount * 4 + pixelCount * 3);
  if (!hold) return false;
  std::uint32_t* raster = reinterpret_cast<std::uint32_t*>(
      AllocatePixels(static_cast<int>(width), static_cast<int>(height), kModeBgra));
  if (!raster || !TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 1)) {
    std::free(raster);
    return false;
  }
  file.Close();
  const std::size_t count = static_cast<std::size_t>(width) * height;
  int mode = request;
  if (request < 0) {
    bool grey = true;
    for (std::size_t i = 0; i < count && grey; ++i)
      grey = TIFFGetR(raster[i]) == TIFFGetG(raster[i]) && TIFFGetR(raster[i]) == TIFFGetB(raster[i]);
    mode = grey ? kModeGrey : kModeRgb;
  }
  unsigned char* pixels = AllocatePixels(static_cast<int>(width), static_cast<int>(height), mode);
  if (!pixels) {
    std::free(raster);
    return false;
  }
  unsigned char* dst = pixels;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned r = TIFFGetR(raster[i]), g = TIFFGetG(raster[i]), b = TIFFGetB(raster[i]);
    if (mode == kModeRgb) PutPixel(dst, kModeRgb, r, g, b, 255);
    else if (mode == kModeGreen) *dst++ = static_cast<unsigned char>(g);
    else *dst++ = Luma(r, g, b);
  }
  std::free(raster);
  *out.pixels = pixels;
  *out.width = static_cast<int>(width);
  *out.height = static_cast<int>(height);
  *out.mode = mode;
  return true;
}

}  // namespace facematch
