#pragma once
// libtiff over bytes in memory or a file (reading) or a byte sink (writing), with its messages kept
// to the handle (never the process-wide handlers, which other code may have set), and libtiff's own
// reading of a directory: what decoding it holds and works through, for the readers to take from
// their budget.
#include <tiffio.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/imaging/byte_sink.h"

namespace imaging::detail {

// A damaged file must not make libtiff ask for more than this in one piece (the readers pass what
// is left of their budget when that is less).
inline constexpr std::uint64_t kTiffMaxSingleAllocation = std::uint64_t{1} << 30;

class TiffMemory {
 public:
  // Reading from bytes the caller keeps alive; libtiff allocates at most maxSingleAllocation at once.
  explicit TiffMemory(std::span<const std::uint8_t> bytes,
                      std::uint64_t maxSingleAllocation = kTiffMaxSingleAllocation);
  // Writing into out, which the caller keeps alive.
  explicit TiffMemory(ByteSink& out);
  // Reading a file by path.
  TiffMemory(const char* path, std::uint64_t maxSingleAllocation);
  ~TiffMemory();
  TiffMemory(const TiffMemory&) = delete;
  TiffMemory& operator=(const TiffMemory&) = delete;

  TIFF* tiff() const { return tiff_; }
  // Closes the handle (writing flushes the directory); false when libtiff reported an error.
  bool Close();
  const std::string& error() const { return error_; }

 private:
  static tmsize_t Read(thandle_t, void*, tmsize_t);
  static tmsize_t Write(thandle_t, void*, tmsize_t);
  static toff_t Seek(thandle_t, toff_t, int);
  static int CloseProc(thandle_t) { return 0; }
  static toff_t Size(thandle_t);
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}
  static int OnError(TIFF*, void* self, const char* module, const char* fmt, va_list args);
  static int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
  TIFFOpenOptions* Options(std::uint64_t maxSingleAllocation);
  void Open(const char* mode, std::uint64_t maxSingleAllocation);

  std::span<const std::uint8_t> in_;
  ByteSink* out_ = nullptr;
  std::uint64_t pos_ = 0;
  TIFF* tiff_ = nullptr;
  std::string error_;
};

// The current directory as libtiff read it (the first entry of a tag given twice, its defaults,
// its strips as it cut them), and what decoding it costs in libtiff.
struct TiffLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 1;               // as read; bitsGiven false when the tag is absent
  bool bitsGiven = false;
  std::uint16_t samples = 1;            // as read; samplesGiven false when the tag is absent
  bool samplesGiven = false;
  std::uint16_t photometric = 0;
  bool photometricGiven = false;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t compression = COMPRESSION_NONE;
  bool tiled = false;
  std::uint32_t tileWidth = 0;          // tiled pictures
  std::uint32_t tileHeight = 0;
  std::uint32_t rowsPerStrip = 0;       // striped pictures, as read (0: the tag is absent)
  std::uint64_t chunks = 0;             // strips or tiles, every plane's
  std::uint64_t chunkBytes = 0;         // one strip or tile decoded (TIFFStripSize64 / TIFFTileSize64)
};

// False when the directory lacks a size or its strips or tiles cannot be counted.
bool ReadTiffLayout(TIFF* tif, TiffLayout& layout);

// Strips or tiles a picture may have: each costs a call and a setup in the decoders, so a picture
// cut into very many takes seconds however small it is.
inline constexpr std::uint64_t kMaxTiffChunks = std::uint64_t{1} << 16;

// What libtiff holds while a reader decodes the picture a strip or tile at a time: the strip or
// tile decoded (a buffer for every plane when the planes are stored apart), its coded bytes (at
// most the file), a JPEG strip's coefficients (libtiff refuses more than 100 MB of them), and the
// offsets and byte counts of every strip or tile.
std::uint64_t TiffLibraryBytes(const TiffLayout& layout, std::uint64_t fileBytes);

// A JPEG-coded strip or tile is decoded scan by scan, and every scan walks every block it covers,
// coded or not: a few bytes of empty scans cost seconds. libtiff stops a strip at its 100th scan;
// across all strips, the scans times the blocks they cover may be at most this many.
inline constexpr std::uint64_t kMaxTiffJpegBlockVisits = std::uint64_t{1} << 27;

// The scans of every JPEG-coded strip or tile times the blocks each covers, and its restarts as
// libjpeg's own watch charges them (jpeg_limits.h), each strip's bytes read once however many
// strips share them; UINT64_MAX when the strips cannot be read or overlap so much that reading
// them would cost more than the file. 0 for other compressions. The strips are read a piece at a
// time, never copied whole.
std::uint64_t TiffJpegBlockVisits(TIFF* tif, const TiffLayout& layout, std::uint64_t fileBytes);

}  // namespace imaging::detail
