// TIFF files through libtiff (the first directory, read as RGBA).
#include <cstdint>
#include <cstdlib>

#include <tiffio.h>

#include "recognition/facematch/image_loader.h"
#include "recognition/facematch/image_readers.h"

namespace facematch {

bool ReadTiff(const char* path, const PictureOutputs& out, int request, imaging::PictureBudget&) {
  PictureSource source;
  source.path = path;
  if (!DeclaredSizeFits(source, out.pixels != nullptr)) return false;
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path, "r");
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
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
    TIFFClose(tif);
    return false;
  }
  if (!out.pixels) {
    *out.width = static_cast<int>(width);
    *out.height = static_cast<int>(height);
    *out.mode = bits * samples < 9 ? kModeGrey : kModeRgb;
    TIFFClose(tif);
    return true;
  }
  // The RGBA raster: 4 bytes a pixel, bounded like every pixel buffer.
  std::uint32_t* raster = reinterpret_cast<std::uint32_t*>(
      AllocatePixels(static_cast<int>(width), static_cast<int>(height), kModeBgra));
  if (!raster || !TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 1)) {
    std::free(raster);
    TIFFClose(tif);
    return false;
  }
  TIFFClose(tif);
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
