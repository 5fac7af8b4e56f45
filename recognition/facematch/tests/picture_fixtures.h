#pragma once
// Small pictures made in the test, written through the format libraries (or by hand for BMP),
// so every reader meets a file it did not make itself.
#include <cstdint>
#include <string>
#include <vector>

namespace facematch_test {

using Bytes = std::vector<unsigned char>;

// RGB(A) pixels, rows from the top.
struct Rgb {
  int width = 0;
  int height = 0;
  int channels = 3;  // 1 grey, 3 RGB, 4 RGBA
  Bytes pixels;
  const unsigned char* at(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * width + x) * channels]; }
};

// A picture whose every pixel differs from its neighbours, so turns and mirrors show.
Rgb Pattern(int width, int height, int channels);

struct BmpOptions {
  int bits = 24;            // 1, 4, 8, 16, 24, 32
  bool topDown = false;     // negative height
  std::vector<std::uint32_t> palette;  // B | G << 8 | R << 16 for up to 8 bits
  int pixelsPerMetre = 0;
  int offsetAdjust = 0;     // added to the correct pixel-data offset
  std::vector<std::uint32_t> indices;  // palette indices per pixel (paletted) when given
};
Bytes MakeBmp(const Rgb& picture, const BmpOptions& options = {});

struct JpegOptions {
  int quality = 95;
  int densityUnit = 1;  // 1 dots per inch, 2 per centimetre
  int density = 72;
  std::vector<Bytes> segments;  // whole marker segments (FF Ex ...) placed right after SOI
  bool keepJfif = true;         // without it no APP0 is written
};
// Four channels are written as CMYK.
Bytes MakeJpeg(const Rgb& picture, const JpegOptions& options = {});
// An APP1 EXIF segment holding one orientation entry, in either byte order.
Bytes ExifSegment(int orientation, bool littleEndian = true);
// An APP2 segment of filler bytes.
Bytes App2Segment();

struct PngOptions {
  int colourType = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  bool physical = false;
  int physicalUnit = 1;  // 1 metre, 0 unknown
  unsigned physicalX = 0;
  std::vector<std::uint32_t> palette;  // R << 16 | G << 8 | B
  std::vector<unsigned char> indices;
};
Bytes MakePng(const Rgb& picture, const PngOptions& options = {});

// TIFF file; resolutionUnit 1 none, 2 inch, 3 centimetre.
bool WriteTiff(const std::string& path, const Rgb& picture, int resolutionUnit = 2, float resolution = 300);

// JPEG 2000 codestream (J2K) or file (JP2), lossless.
Bytes MakeJpeg2000(const Rgb& picture, bool codestream, int precision = 8);

// JPEG 2000 from component planes of equal size (samples as stored, precision bits each); a JP2
// carries the colour space (an OPJ_COLOR_SPACE value).
struct Jpeg2000Planes {
  int width = 0;
  int height = 0;
  int precision = 8;
  bool isSigned = false;
  int colourSpace = 0;
  std::vector<std::vector<int>> planes;
};
Bytes MakeJpeg2000Planes(const Jpeg2000Planes& picture, bool codestream);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace facematch_test
