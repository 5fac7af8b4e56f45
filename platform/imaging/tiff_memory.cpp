/*
 * Lets libtiff read from a span or a path and write to a ByteSink, and works out what a TIFF will
 * cost before it is decoded. libtiff calls back with the object's own pointer, and the callbacks
 * share one position, pos_, and the first error, error_. ReadTiffLayout comes first, as both cost
 * functions work from the layout it fills: TiffLibraryBytes estimates memory, and
 * TiffJpegBlockVisits estimates JPEG work by scanning the strips for markers. Costs saturate at
 * UINT64_MAX, which the work estimate also returns for strips it won't count.
 */
#include "platform/imaging/tiff_memory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "platform/imaging/jpeg_limits.h"

namespace imaging::detail {

// The span is not copied, so its bytes must outlive the object. The m in the mode turns off
// libtiff's memory mapping, so the file's bytes are fetched through Read.
TiffMemory::TiffMemory(std::span<const std::uint8_t> bytes, std::uint64_t maxSingleAllocation) : in_(bytes) {
  Open("rm", maxSingleAllocation);
}

TiffMemory::TiffMemory(ByteSink& out) : out_(&out) { Open("wm", kTiffMaxSingleAllocation); }

// libtiff does its own file access here; only the allocation limit and the message handlers are
// this class's.
TiffMemory::TiffMemory(const char* path, std::uint64_t maxSingleAllocation) {
  TIFFOpenOptions* options = Options(maxSingleAllocation);
  if (!options) return;
  tiff_ = TIFFOpenExt(path, "r", options);
  TIFFOpenOptionsFree(options);
}

// Drops Close's result, so a writer that needs to know whether its last bytes went out must call
// Close itself.
TiffMemory::~TiffMemory() { Close(); }

TIFFOpenOptions* TiffMemory::Options(std::uint64_t maxSingleAllocation) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  // At least a little: libtiff reads every directory entry through this limit too.
  const std::uint64_t limit = std::max<std::uint64_t>(std::min(maxSingleAllocation, kTiffMaxSingleAllocation), 1 << 16);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(limit));
  // libtiff keeps this pointer for as long as the file is open, so the object must stay at its
  // address.
  TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffMemory::OnError, this);
  TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffMemory::OnWarning, this);
  return options;
}

void TiffMemory::Open(const char* mode, std::uint64_t maxSingleAllocation) {
  TIFFOpenOptions* options = Options(maxSingleAllocation);
  if (!options) return;
  tiff_ = TIFFClientOpenExt("memory", mode, this, &Read, &Write, &Seek, &CloseProc, &Size, &Map,
                            &Unmap, options);
  TIFFOpenOptionsFree(options);
}

bool TiffMemory::Close() {
  if (tiff_) {
    // Closing can still write data and report errors, so error_ is looked at only afterwards. A
    // second call closes nothing and gives the recorded result again.
    TIFFClose(tiff_);
    tiff_ = nullptr;
  }
  return error_.empty();
}

tmsize_t TiffMemory::Read(thandle_t h, void* buffer, tmsize_t size) {
  auto* self = static_cast<TiffMemory*>(h);
  if (self->out_) return 0;
  // Seek may leave the position past the end; this test keeps the subtraction below from wrapping.
  // Near the end the read is short: at 90 of 100 bytes, a request for 20 gives 10.
  if (size <= 0 || self->pos_ >= self->in_.size()) return 0;
  const std::uint64_t room = self->in_.size() - self->pos_;
  const std::uint64_t n = std::min<std::uint64_t>(room, static_cast<std::uint64_t>(size));
  std::memcpy(buffer, self->in_.data() + self->pos_, n);
  self->pos_ += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t TiffMemory::Write(thandle_t h, void* buffer, tmsize_t size) {
  auto* self = static_cast<TiffMemory*>(h);
  if (!self->out_ || size < 0) return -1;
  // The position moves only after the sink took the bytes, so a failed write leaves it where it
  // was.
  if (!self->out_->WriteAt(self->pos_, buffer, static_cast<std::size_t>(size))) return -1;
  self->pos_ += static_cast<std::uint64_t>(size);
  return size;
}

toff_t TiffMemory::Seek(thandle_t h, toff_t offset, int whence) {
  auto* self = static_cast<TiffMemory*>(h);
  const std::uint64_t size = self->out_ ? self->out_->size() : self->in_.size();
  std::uint64_t base = whence == SEEK_CUR ? self->pos_ : whence == SEEK_END ? size : 0;
  // Offsets are unsigned, so a step back arrives as a huge number and the sum wraps to the right
  // place: 100 + (2^64 - 4) is 96. Nothing is checked against the size here.
  self->pos_ = base + offset;
  return self->pos_;
}

toff_t TiffMemory::Size(thandle_t h) {
  auto* self = static_cast<TiffMemory*>(h);
  return self->out_ ? self->out_->size() : self->in_.size();
}

int TiffMemory::OnError(TIFF*, void* self, const char* module, const char* fmt, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, args);
  auto* me = static_cast<TiffMemory*>(self);
  // Only the first message is kept, cut to 511 characters, as later ones tend to follow from it.
  // Returning 1 tells libtiff the message is dealt with, so its global handlers are not called.
  if (me->error_.empty()) me->error_ = std::string(module ? module : "tiff") + ": " + text;
  return 1;
}

namespace {
// Both helpers stop at UINT64_MAX instead of wrapping, so a huge product can't pass as a small
// cost: 2^40 times 2^30 gives UINT64_MAX.
std::uint64_t Mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }
std::uint64_t Add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }
}  // namespace

bool ReadTiffLayout(TIFF* tif, TiffLayout& layout) {
  layout = TiffLayout{};
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout.height))
    return false;
  // A plain get succeeds only when the tag is set. The defaulted get then fills in the TIFF
  // default, 1 for both bits and samples, while the Given flag still tells the two apart.
  layout.bitsGiven = TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits) == 1;
  if (!layout.bitsGiven) TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  layout.samplesGiven = TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples) == 1;
  if (!layout.samplesGiven) TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  layout.photometricGiven = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric) == 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &layout.compression);
  layout.tiled = TIFFIsTiled(tif) != 0;
  if (layout.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &layout.tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &layout.tileHeight);
    layout.chunks = TIFFNumberOfTiles(tif);
    layout.chunkBytes = TIFFTileSize64(tif);
  } else {
    // If the tag is not set the field keeps its reset value; the cost functions take 0 to mean the
    // whole height.
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &layout.rowsPerStrip);
    layout.chunks = TIFFNumberOfStrips(tif);
    layout.chunkBytes = TIFFStripSize64(tif);
  }
  return layout.width != 0 && layout.height != 0 && layout.chunks != 0 && layout.chunkBytes != 0;
}

std::uint64_t TiffLibraryBytes(const TiffLayout& layout, std::uint64_t fileBytes) {
  constexpr std::uint64_t kJpegCoefficientLimit = 100u << 20;
  const std::uint64_t planes = layout.planar == PLANARCONFIG_SEPARATE ? std::max<std::uint16_t>(layout.samples, 1) : 1;
  // With 3 separate planes, chunks of 1000 bytes, a 5000-byte file and 10 chunks this is 3000 +
  // 5000 + 160 = 8160.
  std::uint64_t bytes = Add(Add(Mul(layout.chunkBytes, planes), fileBytes), Mul(layout.chunks, 16));
  if (layout.compression == COMPRESSION_JPEG || layout.compression == COMPRESSION_OJPEG) {
    // Every sample of a strip or tile, two bytes a coefficient, while a progressive one is read.
    const std::uint64_t width = layout.tiled ? layout.tileWidth : layout.width;
    const std::uint64_t rows = layout.tiled ? layout.tileHeight : std::min(layout.rowsPerStrip ? layout.rowsPerStrip : layout.height, layout.height);
    // A 1024 x 1024 tile of 3 samples adds 6,291,456 bytes; a larger one adds at most 100 MiB.
    bytes = Add(bytes, std::min(Mul(Mul(width, rows), layout.samples * 2u), kJpegCoefficientLimit));
  }
  return bytes;
}

namespace {

// What a JPEG stream makes libjpeg do, as its markers say: markers stand outside the coded data,
// where 0xFF is followed by 0x00 or a restart marker. Only the scans libtiff reads count, and the
// restarts within them.
struct JpegMarks {
  std::uint64_t scans = 0;
  std::uint64_t restarts = 0;
};

// The strip's marks, read in pieces through libtiff's own reading of the file (never the strip
// whole: a strip may be as large as the file).
bool ReadJpegMarks(TIFF* tif, std::uint64_t offset, std::uint64_t bytes, std::uint64_t scansRead, JpegMarks& marks) {
  marks = JpegMarks{};
  TIFFReadWriteProc read = TIFFGetReadProc(tif);
  TIFFSeekProc seek = TIFFGetSeekProc(tif);
  thandle_t file = TIFFClientdata(tif);
  // With nothing to read through, or an empty strip, the marks stay zero and the strip costs
  // nothing.
  if (!read || !seek || bytes == 0) return true;
  if (seek(file, offset, SEEK_SET) != offset) return false;
  std::uint8_t piece[1 << 16];
  // Kept across pieces, so a marker whose 0xFF ends one piece and whose code starts the next is
  // still counted.
  bool afterFf = false;
  for (std::uint64_t left = bytes; left > 0 && marks.scans <= scansRead;) {
    const tmsize_t want = static_cast<tmsize_t>(std::min<std::uint64_t>(left, sizeof piece));
    const tmsize_t got = read(file, piece, want);
    if (got <= 0) break;  // the strip runs past the file: libtiff reads no more either
    for (tmsize_t i = 0; i < got; ++i) {
      if (afterFf) {
        // 0xDA starts a scan and 0xD0 to 0xD7 are restarts. FF DA, FF 00, FF D3 gives one scan and
        // one restart, the FF 00 being coded data.
        if (piece[i] == 0xDA) ++marks.scans;
        else if (piece[i] >= 0xD0 && piece[i] <= 0xD7 && marks.scans > 0 && marks.scans <= scansRead) ++marks.restarts;
      }
      afterFf = piece[i] == 0xFF;
    }
    left -= static_cast<std::uint64_t>(got);
  }
  // The loop stops only after seeing one scan too many, so the count is brought back to the limit.
  marks.scans = std::min(marks.scans, scansRead);
  return true;
}

}  // namespace

std::uint64_t TiffJpegBlockVisits(TIFF* tif, const TiffLayout& layout, std::uint64_t fileBytes) {
  if (layout.compression != COMPRESSION_JPEG) return 0;
  // libtiff refuses a strip's 100th scan: 99 at most count.
  constexpr std::uint64_t kScansLibtiffReads = 99;
  const std::uint64_t width = layout.tiled ? layout.tileWidth : layout.width;
  const std::uint64_t rows = layout.tiled ? layout.tileHeight
                                          : std::min<std::uint64_t>(layout.rowsPerStrip ? layout.rowsPerStrip : layout.height,
                                                                    layout.height);
  // Separate planes have strips of their own, so each strip then holds a single sample.
  const std::uint64_t samples = layout.planar == PLANARCONFIG_SEPARATE ? 1 : std::max<std::uint16_t>(layout.samples, 1);
  // Partial blocks count as whole: 100 x 20 pixels of 3 samples are 13 * 3 * 3 = 117 blocks, and
  // two scans without restarts make 234 visits.
  const std::uint64_t blocks = Mul(Mul((width + 7) / 8, (rows + 7) / 8), samples);
  // Strips that share their bytes are read once: a strip is its offset and its byte count.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> workOf;
  std::uint64_t read = 0, visits = 0;
  for (std::uint64_t chunk = 0; chunk < layout.chunks; ++chunk) {
    const std::uint32_t strile = static_cast<std::uint32_t>(chunk);
    const std::pair<std::uint64_t, std::uint64_t> strip{TIFFGetStrileOffset(tif, strile),
                                                        TIFFGetStrileByteCount(tif, strile)};
    auto known = workOf.find(strip);
    if (known == workOf.end()) {
      read = Add(read, strip.second);
      // Distinct strips adding up to more than the file must overlap or run past its end. Stopping
      // here bounds the scan by the file's size: in a file of 1000 bytes, two different strips of
      // 600 are refused at the second, before it is read.
      if (read > fileBytes) return UINT64_MAX;
      JpegMarks marks;
      if (!ReadJpegMarks(tif, strip.first, strip.second, kScansLibtiffReads, marks)) return UINT64_MAX;
      // Each scan walks every block of the strip; each restart of an arithmetic-coded scan costs
      // as libjpeg's own watch charges it.
      known = workOf.emplace(strip, Add(Mul(marks.scans, blocks), Mul(marks.restarts, jpeg_limits::kRestartWork))).first;
    }
    // Added for each chunk, even one whose bytes were scanned before: a thousand chunks sharing
    // one strip are scanned once but charged a thousand times.
    visits = Add(visits, known->second);
  }
  return visits;
}

}  // namespace imaging::detail
