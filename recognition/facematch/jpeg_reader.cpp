// JPEG through libjpeg, turned upright by its EXIF orientation.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "platform/imaging/jpeg_limits.h"
#include "recognition/facematch/image_loader.h"
#include "recognition/facematch/image_readers.h"

namespace facematch {

namespace {

// libjpeg's errors jump back to the reader; what the read holds lives here, where libjpeg reaches
// it, so it is whole after the jump.
struct ErrorManager {
  // Must stay the first member: libjpeg keeps only a pointer to this base, and ErrorExit casts it
  // back to the whole ErrorManager.
  jpeg_error_mgr base;
  std::jmp_buf jump;
  imaging::jpeg_limits::ScanWatch watch;
  imaging::BudgetHold hold;
};

// libjpeg requires that its error_exit never returns; the jump lands at the setjmp in ReadJpeg,
// whose frame is still live during each library call.
void ErrorExit(j_common_ptr info) {
  ErrorManager* errors = reinterpret_cast<ErrorManager*>(info->err);
  std::longjmp(errors->jump, 1);
}

void QuietMessage(j_common_ptr, int) {}

bool ReadByte(ByteSource& bytes, unsigned char& c) { return bytes.Read(&c, 1); }

// Next marker code after one or more FF bytes.
bool NextMarker(ByteSource& bytes, unsigned char& marker) {
  // Fill bytes are legal before a marker, so FF FF E1 yields E1; a first byte other than FF fails.
  unsigned char c;
  if (!ReadByte(bytes, c) || c != 0xFF) return false;
  do {
    if (!ReadByte(bytes, c)) return false;
  } while (c == 0xFF);
  marker = c;
  return true;
}

bool ReadBe16(ByteSource& bytes, unsigned& value) {
  unsigned char b[2];
  if (!bytes.Read(b, 2)) return false;
  value = (b[0] << 8) | b[1];
  return true;
}

unsigned TiffWord(const unsigned char* p, bool little) {
  return little ? (p[0] | (p[1] << 8)) : ((p[0] << 8) | p[1]);
}
std::uint32_t TiffLong(const unsigned char* p, bool little) {
  // The top byte is widened before its shift, because a byte of 0x80 or more shifted by 24 as an
  // int would reach the sign bit.
  return little ? (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24))
                : ((static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
}

}  // namespace

// Walks the start of the stream in a fixed order: SOI, an optional APP0, then APP1 with the EXIF
// block. Another marker in between ends the search with 0.
int JpegExifOrientation(ByteSource& bytes) {
  unsigned char soi[2];
  if (!bytes.Read(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return 0;
  unsigned char marker;
  if (!NextMarker(bytes, marker)) return 0;
  if (marker == 0xE0) {
    unsigned length;
    // The length word counts its own two bytes, so length - 2 bytes remain to be skipped.
    if (!ReadBe16(bytes, length) || length < 16) return 0;
    std::vector<unsigned char> skip(length - 2);
    if (!bytes.Read(skip.data(), skip.size())) return 0;
    if (!NextMarker(bytes, marker)) return 0;
  }
  if (marker != 0xE1) return 0;
  unsigned length;
  // More than 33 leaves at least 26 bytes of TIFF data, which covers the fixed header reads below
  // and keeps the unsigned length - 10 and length - 20 from wrapping.
  if (!ReadBe16(bytes, length) || length <= 33) return 0;
  unsigned char exif[6];
  if (!bytes.Read(exif, 6) || std::memcmp(exif, "Exif\0\0", 6) != 0) return 0;
  // L1 - 8 bytes of TIFF data: everything after the length word and the six bytes.
  std::vector<unsigned char> tiff(length - 8);
  if (!bytes.Read(tiff.data(), tiff.size())) return 0;
  const std::size_t size = tiff.size();
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I') little = true;
  else if (tiff[0] == 'M' && tiff[1] == 'M') little = false;
  else return 0;
  if (TiffWord(&tiff[2], little) != 42) return 0;
  const std::uint32_t first = TiffLong(&tiff[4], little);
  // The directory offset counts from the start of the TIFF data. Its two-byte entry count must lie
  // inside: with length 34 the data has 26 bytes, so the offset can be at most 24.
  if ((first >> 16) != 0 || first > length - 10 || first + 2 > size) return 0;
  const unsigned count = TiffWord(&tiff[first], little);
  std::size_t entry = first + 2;
  // The stored count alone does not bound the loop; each 12-byte entry must also fit. With length
  // 34 and a directory at 8, the entry at 10 is read and the next, at 22, ends the loop.
  for (unsigned i = 0; i < count && entry <= length - 20 && entry + 12 <= size; ++i, entry += 12) {
    // Tag 274 is TIFF's Orientation. Its value follows the tag (2 bytes), type (2) and count (4),
    // hence the offset of 8.
    if (TiffWord(&tiff[entry], little) != 274) continue;
    const unsigned value = TiffWord(&tiff[entry + 8], little);
    return (value == 0 || value > 8) ? 0 : static_cast<int>(value);
  }
  return 0;
}

namespace {

// Turns pixels (mode 0..2) by an EXIF orientation; false when out of memory.
bool ApplyOrientation(const PictureOutputs& out, int orientation) {
  // Codes for rotate_image. Orientations 5 and 7 are transpositions, built from a quarter turn and
  // then a mirror or flip; the second step sees the width and height the first one swapped.
  int first = 0;
  int second = 0;  // 0: no second step
  switch (orientation) {
    case 2: first = -1000; break;
    case 3: first = 2; break;
    case 4: first = -1001; break;
    case 5: first = 1; second = -1000; break;
    case 6: first = 1; break;
    case 7: first = 1; second = -1001; break;
    case 8: first = 3; break;
    default: return true;
  }
  if (!rotate_image(*out.pixels, out.width, out.height, *out.mode, first, false)) return false;
  if (second && !rotate_image(*out.pixels, out.width, out.height, *out.mode, second, false)) return false;
  return true;
}

}  // namespace

bool ReadJpeg(const PictureSource& source, const PictureOutputs& out, int request, imaging::PictureBudget& budget) {
  if (!source.path && source.size < 8) return false;
  std::FILE* const file = source.path ? std::fopen(source.path, "rb") : nullptr;
  if (source.path && !file) return false;
  jpeg_decompress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = ErrorExit;
  errors.base.emit_message = QuietMessage;
  // Volatile because it is assigned after setjmp; otherwise its value would be indeterminate after
  // the jump and the free below could miss the row.
  unsigned char* volatile row = nullptr;
  // Errors raised by libjpeg from here on arrive here. A pixel buffer already stored in out is
  // left for the caller to free.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    std::free(row);
    if (file) std::fclose(file);
    return false;
  }
  jpeg_create_decompress(&info);
  if (file) jpeg_stdio_src(&info, file);
  else jpeg_mem_src(&info, source.data, static_cast<unsigned long>(source.size));
  jpeg_read_header(&info, TRUE);

  int mode = request;
  // JPEG carries no alpha, so all negative requests end up as the automatic choice.
  if (request < 0) mode = info.jpeg_color_space == JCS_GRAYSCALE ? kModeGrey : kModeRgb;
  // Unit 2 is dots per centimetre, so the factor 100 gives dots per metre: 118 becomes 11800, then
  // 300 dpi.
  if (info.density_unit == 2) *out.dpi = ToDpi(info.X_density * 100.0);
  else *out.dpi = info.X_density;

  bool ok = true;
  // Dimensions are unsigned in libjpeg; capping them before the cast keeps a huge one from turning
  // negative.
  const bool fits = out.pixels && budget.PixelsFit(info.image_width, info.image_height) &&
                    PixelsFit(static_cast<int>(std::min<JDIMENSION>(info.image_width, 0x7FFFFFFF)),
                              static_cast<int>(std::min<JDIMENSION>(info.image_height, 0x7FFFFFFF)), mode);
  if (fits) {
    budget.WillDecode(static_cast<int>(info.image_height), static_cast<int>(info.image_width),
                      std::max(info.num_components, BytesPerPixel(mode)), 1);
    // For 4000 x 3000 in RGB this takes the library's share, 16,000 bytes for the row and
    // 36,000,000 for the pixels.
    errors.hold = imaging::BudgetHold(budget, imaging::jpeg_limits::LibraryBytes(info) +
                                                  std::uint64_t{info.image_width} * 4 +
                                                  std::uint64_t{info.image_width} * info.image_height *
                                                      BytesPerPixel(mode));
  }
  if (!out.pixels) {
    *out.width = static_cast<int>(info.image_width);
    *out.height = static_cast<int>(info.image_height);
    *out.mode = mode;
  } else if (!fits || !errors.hold) {
    // Refused before the library sets up its own buffers for a picture of that size: what
    // libjpeg holds (a progressive picture's coefficients among it), a row of up to four
    // components and the pixels handed out.
    ok = false;
  } else {
    errors.watch.Install(info, imaging::jpeg_limits::LibraryBytes(info));
    jpeg_start_decompress(&info);
    const int components = info.output_components;
    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    unsigned char* pixels = nullptr;
    // Other component counts leave pixels null and are refused just below.
    if (components == 1 || components == 3 || components == 4) pixels = AllocatePixels(width, height, mode);
    if (pixels) row = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(width) * components));
    if (!pixels || !row) {
      std::free(pixels);
      ok = false;
      // Abort rather than finish, since finishing before all rows are read is itself a libjpeg
      // error.
      jpeg_abort_decompress(&info);
    } else {
      *out.pixels = pixels;
      *out.width = width;
      *out.height = height;
      *out.mode = mode;
      // The buffer is already in out, so a jump out of the row loop does not lose it.
      unsigned char* dst = pixels;
      while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&info, rows, 1);
        const unsigned char* p = row;
        for (int x = 0; x < width; ++x, p += components) {
          // Grey needs no conversion for the one-byte modes: Luma's weights add up to 16384, so
          // equal components give the same value back.
          if (components == 1) {
            if (mode == kModeRgb) {
              dst[0] = dst[1] = dst[2] = p[0];
              dst += 3;
            } else {
              *dst++ = p[0];
            }
            continue;
          }
          unsigned r = p[0], g = p[1], b = p[2];
          // The fourth component scales the other three: 200 with a fourth of 128 becomes 25600 /
          // 255 = 100.
          if (components == 4) {
            r = r * p[3] / 255;
            g = g * p[3] / 255;
            b = b * p[3] / 255;
          }
          if (mode == kModeRgb) PutPixel(dst, kModeRgb, r, g, b, 255);
          else if (mode == kModeGreen) *dst++ = static_cast<unsigned char>(g);
          else *dst++ = Luma(r, g, b);
        }
      }
      jpeg_finish_decompress(&info);
    }
  }
  jpeg_destroy_decompress(&info);
  std::free(row);
  if (file) std::fclose(file);
  if (!ok || !out.pixels) return ok;
  // The library's memory and the row are gone, so only the pixels stay counted; a turn then
  // doubles that figure, 36,000,000 to 72,000,000 in the example above.
  errors.hold.Shrink(static_cast<std::uint64_t>(*out.width) * *out.height * BytesPerPixel(*out.mode));

  // Decoding has consumed the stream, so the orientation is read by a second pass from the first
  // byte.
  int orientation = 0;
  if (source.path) {
    FileBytes again(source.path);
    orientation = JpegExifOrientation(again);
  } else {
    MemoryBytes again(source.data, source.size);
    orientation = JpegExifOrientation(again);
  }
  // A turn copies the pixels into a second buffer of their size.
  if (orientation >= 2 && orientation <= 8 && !errors.hold.Grow(errors.hold.bytes())) return false;
  // Orientations 0 and 1 change nothing and succeed.
  return ApplyOrientation(out, orientation);
}

}  // namespace facematch
