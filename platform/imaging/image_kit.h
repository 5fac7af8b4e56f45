#pragma once
// The image kit: pictures decoded from files or memory into packed 8-bit pixels, and encoded
// again as BMP, JPEG, PNG, GIF or TIFF with the resolution (DPI) field each format carries, or as
// a JPEG 2000 code stream or a PGX file, which carry none.
//
//   imaging::Image photo;
//   if (!imaging::DecodeFile("in.jpg", photo)) ...;
//   photo.density = {200, 200};
//   imaging::EncodeFile(photo, imaging::Format::kPng, "out.png");
//   imaging::ReadDensityFile("out.png");   // {200, 200}
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace imaging {

enum class Format {
  kUnknown,
  kBmp,
  kJpeg,
  kPng,
  kGif,
  kTiff,
  kJ2k,  // a bare JPEG 2000 code stream, written without loss
  kPgx,  // one grey component: "PG ML + <depth> <width> <height>\n", big-endian samples
  // Read only, through OpenCV:
  kJp2,        // a JPEG 2000 file (boxes around a code stream)
  kPnm,        // P1 to P6
  kSunRaster,
};

// Dots per inch; 0 where the picture carries no resolution (GIF has no field for it; JPEG's
// aspect-only JFIF unit counts as none).
struct Density {
  int x = 0;
  int y = 0;
  friend bool operator==(const Density&, const Density&) = default;
};

// Rows top to bottom, no padding; 1 channel (grey), 3 (blue, green, red) or 4 (blue, green, red,
// alpha).
struct Image {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint8_t> pixels;
  Density density;
  // Black and white: one channel written one bit a pixel (samples above 128 white) with the
  // palette black, white where the format has a 1-bit form (BMP, PNG, TIFF, JPEG 2000, PGX);
  // JPEG and GIF keep 8-bit grey. Decoding sets it for such files (Channels::kAsStored).
  bool bilevel = false;

  bool empty() const { return width <= 0 || height <= 0 || pixels.empty(); }
  std::size_t stride() const { return static_cast<std::size_t>(width) * channels; }
};

// Pixels the caller holds, laid out as Image's (rows top to bottom, 1, 3 or 4 channels) but with
// rows stride bytes apart, for encoding a picture where it lies (an OpenCV matrix) without a copy.
struct ImageView {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::size_t stride = 0;
  const std::uint8_t* pixels = nullptr;
  Density density;
  bool bilevel = false;  // as Image::bilevel
};

enum class Channels {
  kBgr,       // always 3 channels
  kAsStored,  // 1, 3 or 4 as the file holds them (deeper samples are scaled to 8 bits)
};

// The format by the file's leading bytes.
Format SniffFormat(std::span<const std::uint8_t> bytes);

// Decodes the first picture of the bytes and reads its resolution. False (and *error, when
// given) for bytes that hold no picture this kit reads, and for pictures that need more than it
// decodes, refused before their decoder allocates for them: 2^28 pixels, and 1 GiB for what the
// decoding library holds and the kit's own copy together (picture_budget.h). The decoding runs in
// a worker process under hard limits (picture_mat.h); a file must be a regular one.
bool Decode(std::span<const std::uint8_t> bytes, Image& out, Channels channels = Channels::kBgr,
            std::string* error = nullptr);
bool DecodeFile(const std::string& path, Image& out, Channels channels = Channels::kBgr,
                std::string* error = nullptr);

struct EncodeOptions {
  int jpegQuality = 75;  // 1..100; values outside are clamped
};

// Encodes the picture with its density (0 writes none). GIF keeps no density and at most 256
// colours (a colour picture is quantised); PGX takes a grey picture only. False for an empty
// picture, an unknown format or a failure of the codec.
bool Encode(const Image& image, Format format, std::vector<std::uint8_t>& out,
            const EncodeOptions& options = {}, std::string* error = nullptr);
bool Encode(const ImageView& image, Format format, std::vector<std::uint8_t>& out,
            const EncodeOptions& options = {}, std::string* error = nullptr);
// Writes to a new file beside path as the encoder produces the bytes (the encoding is never held
// whole) and renames it into place, so a failed write never leaves half a picture under the name
// (platform::ReplacingFile).
bool EncodeFile(const Image& image, Format format, const std::string& path,
                const EncodeOptions& options = {}, std::string* error = nullptr);
bool EncodeFile(const ImageView& image, Format format, const std::string& path,
                const EncodeOptions& options = {}, std::string* error = nullptr);

// The resolution stored in the bytes or file, without decoding the pixels.
Density ReadDensity(std::span<const std::uint8_t> bytes);
Density ReadDensityFile(const std::string& path);

// The whole of a regular file (anything else is refused at once); false when it cannot be read.
bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes);

}  // namespace imaging
