#pragma once
// Ordinary pictures of a given size, written by each format's own library, to hold a hostile
// picture's cost against: smooth shades with a little texture, as a scan or a photograph has.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/imaging/image_kit.h"
#include "testing/picture_fixtures.h"

namespace testing_support {

inline imaging::Image PatternPicture(int width, int height, int channels) {
  imaging::Image image;
  image.width = width, image.height = height, image.channels = channels;
  image.pixels.resize(static_cast<std::size_t>(width) * height * channels);
  std::uint8_t* p = image.pixels.data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        *p++ = static_cast<std::uint8_t>((x / 16 + y / 32 + 40 * c) ^ ((x ^ y) >> 5 & 0x03));
  return image;
}

// The pattern in a format the kit writes (a JPEG 2000 code stream without loss, a TIFF of
// uncompressed strips, ...); empty when it cannot be written.
inline std::vector<std::uint8_t> OrdinaryPicture(int width, int height, int channels, imaging::Format format) {
  std::vector<std::uint8_t> out;
  if (!imaging::Encode(PatternPicture(width, height, channels), format, out)) out.clear();
  return out;
}

// A grey TIFF of JPEG-coded strips of rows rows as libtiff writes it (its tables in the directory),
// of a photo, its sensor noise and all, at quality 95: the costliest an ordinary one decodes. Made
// through a file in folder.
inline std::vector<std::uint8_t> OrdinaryJpegTiff(int width, int height, int rows, const std::string& folder) {
  const std::string path = folder + "/ordinary.tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
  // A band of the photo as tall as a strip, over and over: the photo's whole height costs nothing
  // more to decode and much more to make.
  const int band = std::min(height, 256);
  const fixture_detail::Painting photo({width, band, fixture_detail::kPhotoNoise});
  std::vector<std::uint8_t> line(static_cast<std::size_t>(width));
  bool ok = true;
  for (int y = 0; y < height && ok; ++y) {
    for (int x = 0; x < width; ++x) line[static_cast<std::size_t>(x)] = photo.Grey(x, y % band);
    ok = TIFFWriteScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0) == 1;
  }
  TIFFClose(tif);
  std::vector<std::uint8_t> bytes;
  if (!ok || !imaging::ReadFileBytes(path, bytes)) bytes.clear();
  std::remove(path.c_str());
  return bytes;
}

// The slowest ordinary JPEG 2000 coding of a photo of that size and components (1 or 3), its
// sensor noise and all: as the kit writes it, every bit kept (the codings the calibration measures,
// quality layers and tiles included, cost as much a byte or less; a lossy one far less). What a
// hostile code stream's time is held against.
inline std::vector<std::uint8_t> SlowestOrdinaryJpeg2000(int width, int height, int components) {
  using namespace fixture_detail;
  return KitEncoded(KitImage(Painting({width, height, kPhotoNoise}), components), imaging::Format::kJ2k);
}

}  // namespace testing_support
