/*
 * Turns picture files or bytes into pixel buffers, and converts bytes to and from Base64 text.
 * LoadFileHere and LoadMemoryHere release the caller's old buffer, name the format from the first
 * eight bytes and pass source, outputs and budget through Read to that format's reader. Finish
 * settles the outcome, so a failed load ends with no buffer and zero sizes. ReadBmp is the reader
 * written out here and takes its bytes from memory or file through one ByteSource pointer. Pixel
 * buffers come from malloc or realloc and must be released with free_image.
 */
#include "recognition/facematch/image_loader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "recognition/facematch/image_readers.h"

namespace facematch {

// ---- Byte sources ------------------------------------------------------------------------------

bool MemoryBytes::Read(void* out, std::size_t count) {
  // Subtracting from size_ cannot wrap, since Read and Seek keep at_ within size_, whereas at_ +
  // count could. A refused read leaves the position where it was.
  if (count > size_ - at_) return false;
  std::memcpy(out, data_ + at_, count);
  at_ += count;
  return true;
}

// The end itself is a valid position; the next read of one byte or more then fails.
bool MemoryBytes::Seek(std::size_t offset) {
  if (offset > size_) return false;
  at_ = offset;
  return true;
}

// Unlike the memory source, a read cut short has still moved the file position.
bool FileBytes::Read(void* out, std::size_t count) {
  return file_ && std::fread(out, 1, count, file_) == count;
}

bool FileBytes::Seek(std::size_t offset) {
  // fseek takes a long, so a larger offset would change value in the cast. A seek past the end of
  // a file can succeed, and the shortage then shows at the next Read.
  if (!file_ || offset > static_cast<std::size_t>(std::numeric_limits<long>::max())) return false;
  return std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0;
}

// The limit is tested before each chunk is appended, so out never grows past it; a file of exactly
// limit bytes is accepted. When the file cannot be opened out is untouched, but after a later
// failure it holds the chunks read so far.
bool ReadWholeFile(const char* path, std::vector<unsigned char>& out, std::size_t limit) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  out.clear();
  unsigned char chunk[65536];
  bool ok = true;
  for (;;) {
    std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    if (got == 0) break;
    if (out.size() + got > limit) {
      ok = false;
      break;
    }
    out.insert(out.end(), chunk, chunk + got);
  }
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
  if (std::ferror(file)) ok = false;
  std::fclose(file);
  return ok;
}

// ---- Buffers -----------------------------------------------------------------------------------

int BytesPerPixel(int mode) {
  if (mode >= 4) return 4;
  return mode == 0 ? 3 : 1;
}

namespace {

// width x height x bytes per pixel, or 0 when it is not a size we accept.
std::size_t PixelBytes(int width, int height, int mode) {
  if (width <= 0 || height <= 0) return 0;
  std::size_t bpp = static_cast<std::size_t>(BytesPerPixel(mode));
  std::size_t w = static_cast<std::size_t>(width);
  std::size_t h = static_cast<std::size_t>(height);
  // Dividing the limit keeps the products from overflowing, and the first test must pass before w
  // * bpp is used as a divisor. Were the limit 100 bytes, 7 x 5 pixels of 3 bytes would pass the
  // width test (7 <= 33) and fail the height test (5 > 100 / 21 = 4), as 105 bytes should.
  if (w > kMaxPixelBytes / bpp || h > kMaxPixelBytes / (w * bpp)) return 0;
  return w * h * bpp;
}

}  // namespace

bool PixelsFit(int width, int height, int mode) { return PixelBytes(width, height, mode) != 0; }

// The bytes are uninitialised and belong to the caller; null means a refused size or no memory.
unsigned char* AllocatePixels(int width, int height, int mode) {
  std::size_t bytes = PixelBytes(width, height, mode);
  if (bytes == 0) return nullptr;
  return static_cast<unsigned char*>(std::malloc(bytes));
}

// Halves round upwards: a product of 2.5 gives 3, and -2.5 gives -2.
int ToDpi(double value) { return static_cast<int>(std::floor(value * kDpiFactor + 0.5)); }

// Clearing the pointer makes a second call harmless. A null pixels is accepted because callers
// that want only the size pass none.
void free_image(unsigned char** pixels) {
  if (!pixels) return;
  std::free(*pixels);
  *pixels = nullptr;
}

// Makes *pixels fit the new shape, keeping the buffer and its contents when the shape is
// unchanged. Otherwise the old bytes are not rearranged for the new row length, so the caller must
// fill the picture again.
bool alloc_image(unsigned char** pixels, int* width, int* height, int* colourMode, int newWidth,
                 int newHeight, int mode) {
  if (!pixels || !width || !height || !colourMode) return false;
  if (newWidth <= 0 || newHeight <= 0) return false;
  if (*pixels && *width == newWidth && *height == newHeight && *colourMode == mode) return true;
  std::size_t bytes = PixelBytes(newWidth, newHeight, mode);
  void* resized = bytes ? std::realloc(*pixels, bytes) : nullptr;
  // realloc leaves the old block allocated when it fails, and a refused size never reaches
  // realloc, so the block is freed here. *pixels is then null while width, height and mode keep
  // their old values.
  if (!resized) {
    free_image(pixels);
    return false;
  }
  *pixels = static_cast<unsigned char*>(resized);
  *width = newWidth;
  *height = newHeight;
  *colourMode = mode;
  return true;
}

// Codes from -999 up count clockwise quarter turns modulo 4, so -1 becomes 3; -1000 mirrors left
// to right and anything lower flips top to bottom. The result is the caller's own buffer, or with
// newBuffer a second one the caller must free. Null leaves pixels and sizes untouched.
unsigned char* rotate_image(unsigned char* pixels, int* width, int* height, int mode, int code, bool newBuffer) {
  if (!pixels || !width || !height || *width <= 0 || *height <= 0 || mode >= 4) return nullptr;
  const int bpp = mode == 0 ? 3 : 1;
  if (code >= -999) code = ((code % 4) + 4) % 4;
  const int w = *width;
  const int h = *height;
  const std::size_t bytes = PixelBytes(w, h, mode == 0 ? 0 : 2);
  if (bytes == 0) return nullptr;
  unsigned char* result = static_cast<unsigned char*>(std::malloc(bytes));
  if (!result) return nullptr;
  const bool quarter = code == 1 || code == 3;
  // The target row length is the old height after a quarter turn. In a 3 x 2 picture under code 1,
  // pixel (2, 0) goes to nx = 1, ny = 2, index 2 * 2 + 1 = 5, the bottom right corner.
  const int outW = quarter ? h : w;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int nx = x;
      int ny = y;
      switch (code) {
        case 1: nx = h - 1 - y; ny = x; break;
        case 2: nx = w - 1 - x; ny = h - 1 - y; break;
        case 3: nx = y; ny = w - 1 - x; break;
        case 0: break;
        default:
          if (code == -1000) nx = w - 1 - x;
          else ny = h - 1 - y;
          break;
      }
      std::memcpy(result + (static_cast<std::size_t>(ny) * outW + nx) * bpp,
                  pixels + (static_cast<std::size_t>(y) * w + x) * bpp, bpp);
    }
  }
  // With newBuffer the swapped sizes describe the returned buffer, no longer the one passed in.
  if (quarter) {
    *width = h;
    *height = w;
  }
  if (newBuffer) return result;
  // A turn keeps the byte count, so the result fits the caller's buffer exactly.
  std::memcpy(pixels, result, bytes);
  std::free(result);
  return pixels;
}

// ---- Dispatch ----------------------------------------------------------------------------------

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// What the readers see of a request: no buffer means automatic; out-of-range values are clamped.
int NormaliseRequest(int request, bool haveBuffer) {
  if (!haveBuffer) return kRequestAuto;
  if (request < -3) return -3;
  if (request > 2) return 0;
  return request;
}

// JPEG, TIFF, WSQ and JPEG 2000 have no alpha to honour.
int WithoutAlphaRequests(int request) { return request < -1 ? kRequestAuto : request; }

// Readers may store a buffer and still return false, as ReadBmp does on a missing row; the release
// here covers them. Colour mode and dpi are not reset, so they mean nothing after a failure.
int Finish(bool ok, int format, const PictureOutputs& out) {
  if (ok) return format;
  free_image(out.pixels);
  *out.width = 0;
  *out.height = 0;
  return kFormatNone;
}

int Read(int format, const PictureSource& source, const PictureOutputs& out, int request, imaging::PictureBudget& budget) {
  switch (format) {
    case kFormatBmp: return Finish(ReadBmp(source, out, request, budget), format, out);
    case kFormatTiff:
      // The TIFF reader takes only a path, so a source without one fails before the call.
      return Finish(source.path && ReadTiff(source.path, out, WithoutAlphaRequests(request), budget), format, out);
    case kFormatJpeg: return Finish(ReadJpeg(source, out, WithoutAlphaRequests(request), budget), format, out);
    case kFormatPng: return Finish(ReadPng(source, out, request, budget), format, out);
    case kFormatWsq: return Finish(ReadWsqPicture(source, out, WithoutAlphaRequests(request), budget), format, out);
    case kFormatJ2k:
    case kFormatJp2:
      return Finish(ReadJpeg2000(source, out, WithoutAlphaRequests(request), format == kFormatJ2k, budget), format, out);
    default: return Finish(false, 0, out);
  }
}

}  // namespace

imaging::PictureBudget LoaderBudget(bool pixels) { return pixels ? kDecodeBudget : kReportBudget; }

// Looks at head[0] to head[7], so callers must supply eight bytes. The three formats starting with
// 0xFF are told apart by their second byte.
int FormatOfHead(const unsigned char* head) {
  if (head[0] == 'B' && head[1] == 'M') return kFormatBmp;
  if (((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M')) && head[2] == 0x2A) return kFormatTiff;
  if (head[0] == 0xFF && head[1] == 0xD8) return kFormatJpeg;
  if (std::memcmp(head, kPngSignature, 8) == 0) return kFormatPng;
  if (head[0] == 0xFF && head[1] == 0xA0) return kFormatWsq;
  if (head[0] == 0xFF && head[1] == 0x4F) return kFormatJ2k;
  if (head[4] == 0x6A && head[5] == 0x50 && head[6] == 0x20 && head[7] == 0x20) return kFormatJp2;
  return kFormatNone;
}

// A null pixels asks for size, mode and dpi only. Apart from null report pointers, which return at
// once, every failure also releases the buffer the caller passed in.
int LoadFileHere(const char* path, unsigned char** pixels, int* width, int* height, int* colourMode, int* dpi,
                 int requestedMode, imaging::PictureBudget& budget) {
  if (!width || !height || !colourMode || !dpi) return kFormatNone;
  PictureOutputs out{pixels, width, height, colourMode, dpi};
  if (!path) return Finish(false, 0, out);
  unsigned char head[8];
  {
    // This file object serves only the eight head bytes; the reader gets the path and starts again
    // from the beginning.
    FileBytes file(path);
    if (!file.ok() || !file.Read(head, sizeof head)) return Finish(false, 0, out);
  }
  // Readers overwrite *pixels without freeing it, so an old buffer left here would leak.
  free_image(pixels);
  PictureSource source;
  source.path = path;
  return Read(FormatOfHead(head), source, out, NormaliseRequest(requestedMode, pixels != nullptr), budget);
}

// data must not lie inside the *pixels buffer, which is freed before data is read.
int LoadMemoryHere(unsigned char** pixels, int* width, int* height, int* colourMode, int* dpi, int requestedMode,
                   const void* data, int length, imaging::PictureBudget& budget) {
  if (!width || !height || !colourMode || !dpi) return kFormatNone;
  PictureOutputs out{pixels, width, height, colourMode, dpi};
  if (!data || length <= 8) return Finish(false, 0, out);
  free_image(pixels);
  const unsigned char* head = static_cast<const unsigned char*>(data);
  int format = FormatOfHead(head);
  // TIFF cannot be read from memory here. Setting kFormatNone sends the request to the default
  // case of Read, which clears the outputs.
  if (format == kFormatTiff || ((format == kFormatJ2k || format == kFormatJp2) && length < 10)) format = kFormatNone;
  PictureSource source;
  source.data = head;
  source.size = static_cast<std::size_t>(length);
  return Read(format, source, out, NormaliseRequest(requestedMode, pixels != nullptr), budget);
}

// ---- BMP ---------------------------------------------------------------------------------------

namespace {

std::uint32_t Le32(const unsigned char* p) {
  // The top byte is made unsigned before the shift, because 128 or more shifted by 24 would not
  // fit a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

bool ReadBmp(const PictureSource& source, const PictureOutputs& out, int request, imaging::PictureBudget& budget) {
  MemoryBytes memory(source.data, source.size);
  FileBytes file(source.path ? source.path : "");
  ByteSource* bytes = &memory;
  if (source.path) {
    if (!file.ok()) return false;
    bytes = &file;
  }
  unsigned char header[54];
  if (!bytes->Read(header, sizeof header)) return false;
  if (header[0] != 'B' || header[1] != 'M') return false;
  const std::uint32_t offset = Le32(header + 10);
  if (Le32(header + 14) != 40) return false;
  const std::int32_t width = static_cast<std::int32_t>(Le32(header + 18));
  const std::int32_t rawHeight = static_cast<std::int32_t>(Le32(header + 22));
  const int planes = Le16(header + 26);
  const int bits = Le16(header + 28);
  const std::uint32_t compression = Le32(header + 30);
  const std::int32_t xPerMetre = static_cast<std::int32_t>(Le32(header + 38));
  const std::uint32_t coloursUsed = Le32(header + 46);
  // The smallest 32-bit value is refused because its negation below would overflow.
  if (width <= 0 || rawHeight == 0 || rawHeight == std::numeric_limits<std::int32_t>::min() || planes != 1 ||
      compression != 0)
    return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  // A negative height marks rows stored from the top down.
  const int height = rawHeight < 0 ? -rawHeight : rawHeight;
  const bool bottomUp = rawHeight > 0;

  std::uint32_t entries = 0;
  if (bits <= 8) {
    const std::uint32_t full = 1u << bits;
    entries = (coloursUsed == 0 || coloursUsed > full) ? full : coloursUsed;
  }
  // The pixels must follow the palette directly, since the rows are read on from there without a
  // seek. An 8-bit picture with coloursUsed 0 has 256 entries and needs offset 54 + 1024 = 1078; a
  // 24-bit one needs 54.
  if (offset != 54 + 4 * entries) return false;
  unsigned char palette[256 * 4];
  if (entries && !bytes->Read(palette, 4 * entries)) return false;

  int mode = request;
  // Alpha requests count only for 32-bit pixels; with other depths they fall to the automatic
  // choice, which is grey when every palette entry has equal parts and RGB otherwise. A request of
  // 0 or more is used as the mode itself.
  if ((request == kRequestPremultiplied || request == kRequestBgra) && bits == 32) {
    mode = request == kRequestPremultiplied ? kModePremultiplied : kModeBgra;
  } else if (request < 0) {
    mode = kModeRgb;
    if (entries) {
      bool grey = true;
      for (std::uint32_t i = 0; i < entries && grey; ++i)
        grey = palette[4 * i] == palette[4 * i + 1] && palette[4 * i] == palette[4 * i + 2];
      if (grey) mode = kModeGrey;
    }
  }
  *out.dpi = ToDpi(xPerMetre);
  *out.width = width;
  *out.height = height;
  *out.mode = mode;
  // A size query ends here, before the budget is charged or a row is read.
  if (!out.pixels) return true;

  // The pixels handed out and one stored row, from the call's budget before either is allocated.
  const std::size_t rowBytes = ((static_cast<std::size_t>(bits) * width + 31) / 32) * 4;
  if (!budget.PixelsFit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) return false;
  budget.WillDecode(height, width, BytesPerPixel(mode), 1);
  imaging::BudgetHold hold(budget, static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
                                           static_cast<std::uint64_t>(BytesPerPixel(mode)) + rowBytes);
  if (!hold) return false;
  unsigned char* pixels = AllocatePixels(width, height, mode);
  if (!pixels) return false;
  *out.pixels = pixels;
  std::vector<unsigned char> row(rowBytes);
  const std::size_t outRow = static_cast<std::size_t>(width) * BytesPerPixel(mode);
  for (int r = 0; r < height; ++r) {
    // Stored rows are filled up to a multiple of four bytes: five 24-bit pixels use 15, and
    // rowBytes is (120 + 31) / 32 * 4 = 16. Reading whole rows steps over the fill.
    if (!bytes->Read(row.data(), rowBytes)) return false;
    const int y = bottomUp ? height - 1 - r : r;
    unsigned char* dst = pixels + static_cast<std::size_t>(y) * outRow;
    for (int x = 0; x < width; ++x) {
      unsigned b = 0, g = 0, rr = 0, a = 255;
      if (bits <= 8) {
        unsigned index;
        // The leftmost pixel sits in the highest bits: x = 10 reads row[1] shifted right by 5.
        if (bits == 1) index = (row[x / 8] >> (7 - x % 8)) & 1;
        else if (bits == 4) index = (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 15;
        else index = row[x];
        if (index >= entries) index = 0;  // a palette shorter than the index refers to
        b = palette[4 * index];
        g = palette[4 * index + 1];
        rr = palette[4 * index + 2];
      } else if (bits == 16) {
        unsigned v = Le16(&row[2 * x]);
        // Each colour has five bits, blue lowest, and the top bit is ignored. The shift by 3 maps
        // 31 to 248.
        b = (v & 31) << 3;
        g = ((v >> 5) & 31) << 3;
        rr = ((v >> 10) & 31) << 3;
      } else {
        const unsigned char* p = &row[static_cast<std::size_t>(x) * (bits / 8)];
        b = p[0];
        g = p[1];
        rr = p[2];
        if (bits == 32) a = p[3];
      }
      PutPixel(dst, mode, rr, g, b, a);
    }
  }
  return true;
}

// ---- Base64 ------------------------------------------------------------------------------------

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// '=' gives -1 too, so the decoder must test for it before calling this.
int Sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// out must hold 4 * ceil(length / 3) + 1 characters; the result leaves out the closing NUL. Four
// bytes give 8 characters and need 9; length 0 gives an empty text and 0.
int base64_encode(char* out, const void* data, int length) {
  if (!out || !data || length < 0) return kBase64BadArguments;
  const unsigned char* in = static_cast<const unsigned char*>(data);
  char* o = out;
  int i = 0;
  for (; i + 3 <= length; i += 3) {
    // Three bytes form 24 bits, cut into four sextets: 77, 97, 110 give 19, 22, 5, 46, which is
    // "TWFu".
    unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (length - i == 1) {
    // The missing low bits are zero: a single 77 gives sextets 19 and 16, "TQ==".
    unsigned v = in[i] << 16;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (length - i == 2) {
    unsigned v = (in[i] << 16) | (in[i + 1] << 8);
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
  *o = '\0';
  return static_cast<int>(o - out);
}

namespace {

// The characters the decoder reads: leading blanks and tabs are skipped, and trailing blanks,
// tabs, line ends and '-' dropped while at least 4 characters remain.
void Base64Span(const unsigned char* t, int length, int* start, int* end) {
  *start = 0;
  while (*start < length && (t[*start] == ' ' || t[*start] == '\t')) ++*start;
  *end = length;
  // Only the ends are trimmed; a line break inside the text stays and makes the decoding fail.
  while (*end - *start >= 4) {
    unsigned char c = t[*end - 1];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '-') break;
    --*end;
  }
}

}  // namespace

// Counts the characters left after trimming without checking that they are Base64.
int base64_text_length(const char* text, int length) {
  if (!text || length < 0) return kBase64DecodeBadArguments;
  int start = 0, end = 0;
  Base64Span(reinterpret_cast<const unsigned char*>(text), length, &start, &end);
  return end - start;
}

// With a null out the result is the room needed, an upper bound that counts fill as data: "TQ=="
// answers 3 and decodes to 1 byte. After a bad character out may already hold the groups before
// it.
int base64_decode(const char* text, int length, void* out) {
  if (!text || length < 0) return kBase64DecodeBadArguments;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  int start = 0, end = 0;
  Base64Span(t, length, &start, &end);
  for (int i = start; i < length; ++i)
    if (t[i] > 127) return kBase64DecodeBadText;
  const int n = end - start;
  // This test and the one for bytes above 127 also guard the size answer; other bad characters are
  // found only while decoding.
  if (n % 4 != 0) return kBase64DecodeBadText;
  if (!out) return (n / 4) * 3;
  unsigned char* o = static_cast<unsigned char*>(out);
  int written = 0;
  for (int g = start; g < end; g += 4) {
    int v[4];
    for (int k = 0; k < 4; ++k) {
      if (t[g + k] == '=') {
        // One sextet holds 6 bits, too few for a byte, so fill cannot start before the third
        // character.
        if (k < 2) return kBase64DecodeBadText;
        // v[2] is set only when the fill is the fourth character. "TWE=" gives 77 and 97, "TQ=="
        // just 77. The first '=' ends the decoding, and the return value is then the bytes
        // written.
        unsigned bits = (v[0] << 18) | (v[1] << 12) | (k == 3 ? v[2] << 6 : 0);
        o[written++] = static_cast<unsigned char>(bits >> 16);
        if (k == 3) o[written++] = static_cast<unsigned char>(bits >> 8);
        return written;
      }
      v[k] = Sextet(t[g + k]);
      if (v[k] < 0) return kBase64DecodeBadText;
    }
    unsigned bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    o[written++] = static_cast<unsigned char>(bits >> 16);
    o[written++] = static_cast<unsigned char>(bits >> 8);
    o[written++] = static_cast<unsigned char>(bits);
  }
  return (n / 4) * 3;
}

}  // namespace facematch
