// Encoders that write the resolution field each format has: JFIF density (libjpeg), pHYs
// (libpng), the BMP header's pixels per metre (our writer), the TIFF resolution tags (libtiff).
// GIF has no such field; giflib writes it with a quantised palette. A JPEG 2000 code stream
// (OpenJPEG) and PGX (our writer) have none either.
#include <gif_lib.h>
// jpeglib.h needs FILE declared first.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
#include <openjpeg.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/file_system.h"
#include "platform/imaging/byte_sink.h"
#include "platform/imaging/image_kit.h"
#include "platform/imaging/opj_messages.h"
#include "platform/imaging/tiff_memory.h"

namespace imaging {

namespace {

using detail::ByteSink;

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// The inverse of the decoder's conversion: 300 dpi gives 11811.02, stored as 11811, which reads
// back as 300. Zero or less becomes 0.
std::uint32_t PerMetre(int dpi) { return dpi > 0 ? static_cast<std::uint32_t>(std::lround(dpi / 0.0254)) : 0; }

// Rows are found by stride, which may exceed RowBytes when the view has padding or is cut from a
// larger picture.
const std::uint8_t* Row(const ImageView& image, int y) { return image.pixels + image.stride * y; }
std::size_t RowBytes(const ImageView& image) { return static_cast<std::size_t>(image.width) * image.channels; }

// The flag alone is not enough; the one-bit paths read one sample per pixel.
bool IsBilevel(const ImageView& image) { return image.bilevel && image.channels == 1; }
// 128 still counts as black and 129 is the first white.
bool IsWhite(std::uint8_t sample) { return sample > 128; }

// One row at one bit a pixel, the leftmost pixel in the highest bit, 1 for white.
void PackBits(const ImageView& image, int y, std::uint8_t* out) {
  const std::uint8_t* row = Row(image, y);
  // Clearing first means black pixels need no write and the unused bits of the last byte are 0. A
  // width of 10 takes 2 bytes, and pixel 9 is bit 0x40 of the second. The caller's buffer must
  // hold that many.
  std::memset(out, 0, (static_cast<std::size_t>(image.width) + 7) / 8);
  for (int x = 0; x < image.width; ++x)
    if (IsWhite(row[x])) out[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
}

// ---- JPEG ----

struct JpegError {
  // Must stay the first member: libjpeg hands back a pointer to it, which JpegErrorExit casts to
  // the whole struct.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, err->text);
  // libjpeg requires that error_exit does not return, so control goes back to the setjmp in
  // EncodeJpeg, with the text already formatted.
  std::longjmp(err->jump, 1);
}

// libjpeg's output through a small buffer into the sink.
struct JpegSink {
  // First member for the same reason as in JpegError: the three callbacks cast info->dest back to
  // JpegSink.
  jpeg_destination_mgr manager;
  ByteSink* sink;
  JOCTET buffer[1 << 16];
};

// Runs at the start of compression and again after each full buffer, marking the whole buffer as
// free.
void JpegSinkStart(j_compress_ptr info) {
  auto* dest = reinterpret_cast<JpegSink*>(info->dest);
  dest->manager.next_output_byte = dest->buffer;
  dest->manager.free_in_buffer = sizeof dest->buffer;
}
boolean JpegSinkFull(j_compress_ptr info) {
  auto* dest = reinterpret_cast<JpegSink*>(info->dest);
  // The whole buffer is written whatever free_in_buffer says, as libjpeg expects of this callback.
  // A failed write goes through ERREXIT to JpegErrorExit.
  if (!dest->sink->Append(dest->buffer, sizeof dest->buffer)) ERREXIT(info, JERR_FILE_WRITE);
  JpegSinkStart(info);
  // TRUE tells libjpeg that the buffer is empty again and it can go on.
  return TRUE;
}
void JpegSinkEnd(j_compress_ptr info) {
  auto* dest = reinterpret_cast<JpegSink*>(info->dest);
  // Called by jpeg_finish_compress for the remainder: with 65,000 of the 65,536 bytes still free,
  // the last 536 are written.
  const std::size_t used = sizeof dest->buffer - dest->manager.free_in_buffer;
  if (used > 0 && !dest->sink->Append(dest->buffer, used)) ERREXIT(info, JERR_FILE_WRITE);
}

// Plain C state only between setjmp and longjmp.
bool EncodeJpeg(const ImageView& image, int quality, ByteSink& out, std::string* error) {
  jpeg_compress_struct info;
  JpegError err;
  // Allocated before setjmp, so a longjmp back into this function does not skip its destructor;
  // the 64 KiB buffer also stays off the stack.
  auto dest = std::make_unique<JpegSink>();
  dest->manager.init_destination = &JpegSinkStart;
  dest->manager.empty_output_buffer = &JpegSinkFull;
  dest->manager.term_destination = &JpegSinkEnd;
  dest->sink = &out;
  // jpeg_std_error fills in the whole manager, so our error_exit has to be set after it, and both
  // before jpeg_create_compress, which can already report errors.
  info.err = jpeg_std_error(&err.manager);
  err.manager.error_exit = &JpegErrorExit;
  err.text[0] = '\0';
  // Errors raised by the libjpeg calls below, failed writes included, land here.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    return Fail(error, std::string("jpeg: ") + err.text);
  }
  jpeg_create_compress(&info);
  info.dest = &dest->manager;
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = image.channels;
  // The BGR orders are libjpeg-turbo's extensions, so rows go in without swapping; BGRX skips the
  // fourth byte, which leaves the alpha out.
  info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : image.channels == 3 ? JCS_EXT_BGR : JCS_EXT_BGRX;
  // Works from in_color_space, so that comes first, and resets quality and density, so those come
  // after.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
  info.write_JFIF_header = TRUE;
  // Written when both axes are known. The JFIF fields have 16 bits, so 70,000 is stored as 65,535
  // rather than wrapping.
  if (image.density.x > 0 && image.density.y > 0) {
    info.density_unit = 1;
    info.X_density = static_cast<UINT16>(std::min(image.density.x, 65535));
    info.Y_density = static_cast<UINT16>(std::min(image.density.y, 65535));
  }
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // libjpeg's row type is not const, but the compressor just reads the row.
    JSAMPROW row = const_cast<JSAMPROW>(Row(image, static_cast<int>(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// ---- PNG ----

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  // png_error does not return; it ends in PngError, which jumps back to EncodePng.
  if (!static_cast<ByteSink*>(png_get_io_ptr(png))->Append(data, length)) png_error(png, "cannot write");
}
// Given so that libpng does not fall back on its own flush, which expects a FILE.
void PngFlush(png_structp) {}
// The error pointer is the message string EncodePng passed when creating the struct; the text is
// stored before the jump because EncodePng builds its own message from it.
void PngError(png_structp png, png_const_charp text) {
  auto* message = static_cast<std::string*>(png_get_error_ptr(png));
  *message = text ? text : "error";
  png_longjmp(png, 1);
}
// Drops warnings, which libpng would otherwise print to stderr.
void PngWarning(png_structp, png_const_charp) {}

bool EncodePng(const ImageView& image, ByteSink& out, std::string* error) {
  std::string message;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, &PngError, &PngWarning);
  if (!png) return Fail(error, "png: no memory");
  png_infop info = png_create_info_struct(png);
  // One exit for a missing info struct and for every later libpng error; the destroy call accepts
  // a null info.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Fail(error, "png: " + message);
  }
  png_set_write_fn(png, &out, &PngWrite, &PngFlush);
  const bool bilevel = IsBilevel(image);
  // Black and white goes out as a one-bit palette with 0 black and 1 white, the same meaning
  // PackBits gives its bits. StoredAsOneBit in the decoder accepts this colour type, so it can be
  // read back as black and white.
  const int type = bilevel                ? PNG_COLOR_TYPE_PALETTE
                   : image.channels == 1 ? PNG_COLOR_TYPE_GRAY
                   : image.channels == 3 ? PNG_COLOR_TYPE_RGB
                                         : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
               bilevel ? 1 : 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color blackWhite[2] = {{0, 0, 0}, {255, 255, 255}};
  if (bilevel) png_set_PLTE(png, info, blackWhite, 2);
  // Has to be set before png_write_info, which writes the chunks that precede the image data.
  if (image.density.x > 0 && image.density.y > 0)
    png_set_pHYs(png, info, PerMetre(image.density.x), PerMetre(image.density.y), PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // The view holds blue first and PNG red first; libpng swaps them while writing each row.
  if (image.channels > 1) png_set_bgr(png);
  std::vector<std::uint8_t> packed(bilevel ? (static_cast<std::size_t>(image.width) + 7) / 8 : 0);
  for (int y = 0; y < image.height; ++y) {
    if (!bilevel) {
      png_write_row(png, const_cast<png_bytep>(Row(image, y)));
      continue;
    }
    PackBits(image, y, packed.data());
    png_write_row(png, packed.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// ---- BMP ----

void PutLe16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}

// Bottom-up BI_RGB: black and white as 1 bit with the palette black, white, grey as 8 bits with
// a grey palette, colour as 24 bits, with alpha as 32.
bool EncodeBmp(const ImageView& image, ByteSink& sink, std::string* error) {
  const bool bilevel = IsBilevel(image);
  const std::uint32_t bits = bilevel ? 1 : image.channels * 8;
  // Rows are padded to a multiple of 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 =
  // 8 words, so 32 bytes for 30 of data.
  const std::uint64_t rowBytes = ((static_cast<std::uint64_t>(image.width) * bits + 31) / 32) * 4;
  const std::uint32_t colours = bilevel ? 2 : image.channels == 1 ? 256 : 0;
  const std::uint32_t paletteBytes = colours * 4;
  const std::uint64_t pixelBytes = rowBytes * image.height;
  const std::uint64_t offset = 14 + 40 + paletteBytes;
  // The file size field has 32 bits; the sum is made in 64 so that it cannot wrap before this
  // check.
  if (offset + pixelBytes > 0xFFFFFFFFu) return Fail(error, "bmp: picture too large");
  sink.Reserve(offset + pixelBytes);
  std::vector<std::uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  PutLe32(out, static_cast<std::uint32_t>(offset + pixelBytes));
  PutLe32(out, 0);
  PutLe32(out, static_cast<std::uint32_t>(offset));
  PutLe32(out, 40);
  PutLe32(out, static_cast<std::uint32_t>(image.width));
  // A positive height means the bottom row is stored first, which is why the loop below runs from
  // the last row up.
  PutLe32(out, static_cast<std::uint32_t>(image.height));
  PutLe16(out, 1);
  PutLe16(out, bits);
  PutLe32(out, 0);  // BI_RGB
  PutLe32(out, static_cast<std::uint32_t>(pixelBytes));
  // PerMetre gives 0 for an unknown density, so unlike the other encoders no check is needed here.
  PutLe32(out, PerMetre(image.density.x));
  PutLe32(out, PerMetre(image.density.y));
  PutLe32(out, colours);
  PutLe32(out, 0);
  // Steps evenly from black to white: for 256 colours 0xFFFFFF / 255 = 0x010101, so entry 128 is
  // 0x808080; for 2 the step is 0xFFFFFF. With 0 colours the loop does not run. The fourth byte
  // stays 0.
  for (std::uint32_t i = 0; i < colours; ++i) PutLe32(out, i * (0xFFFFFFu / (colours - 1)));
  if (!sink.Append(out.data(), out.size())) return Fail(error, "bmp: cannot write");
  // Zeroed once: each row overwrites just its picture bytes, so the padding stays 0 throughout.
  // BMP stores blue first like the view, so a plain copy is enough.
  std::vector<std::uint8_t> row(rowBytes, 0);
  for (int y = image.height - 1; y >= 0; --y) {
    if (bilevel) PackBits(image, y, row.data());
    else std::memcpy(row.data(), Row(image, y), RowBytes(image));
    if (!sink.Append(row.data(), row.size())) return Fail(error, "bmp: cannot write");
  }
  return true;
}

// ---- GIF ----

int GifWrite(GifFileType* gif, const GifByteType* data, int length) {
  // giflib takes any count other than length as a failed write.
  return static_cast<ByteSink*>(gif->UserData)->Append(data, static_cast<std::size_t>(length)) ? length : 0;
}

bool EncodeGif(const ImageView& image, ByteSink& out, std::string* error) {
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  std::vector<GifByteType> indices(count);
  GifColorType colours[256];
  int colourCount = 256;
  if (image.channels == 1) {
    // With this palette index and sample are the same number, so grey pictures are copied as they
    // are and lose nothing.
    for (int i = 0; i < 256; ++i) colours[i] = {GifByteType(i), GifByteType(i), GifByteType(i)};
    for (int y = 0; y < image.height; ++y)
      std::memcpy(&indices[static_cast<std::size_t>(y) * image.width], Row(image, y), RowBytes(image));
  } else {
    // The quantiser wants separate colour planes. Rows may be padded, so each flat index is split
    // into row and column: at width 10, index 23 is row 2, column 3. A fourth channel is not read.
    std::vector<GifByteType> r(count), g(count), b(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* px = Row(image, static_cast<int>(i / image.width)) + (i % image.width) * image.channels;
      b[i] = px[0];
      g[i] = px[1];
      r[i] = px[2];
    }
    // colourCount goes in as the most colours allowed and comes back as the number used.
    if (GifQuantizeBuffer(static_cast<unsigned>(image.width), static_cast<unsigned>(image.height), &colourCount,
                          r.data(), g.data(), b.data(), indices.data(), colours) == GIF_ERROR)
      return Fail(error, "gif: cannot reduce the colours");
  }
  int code = 0;
  GifFileType* gif = EGifOpen(&out, &GifWrite, &code);
  if (!gif) return Fail(error, std::string("gif: ") + GifErrorString(code));
  // The palette size must be a power of two.
  int mapSize = 2;
  while (mapSize < colourCount) mapSize *= 2;
  // Five colours, for example, get a map of eight; the entries beyond colourCount are zeroed below
  // so that no uninitialised memory reaches the file.
  ColorMapObject* map = GifMakeMapObject(mapSize, nullptr);
  bool ok = map != nullptr;
  if (ok) {
    std::memset(map->Colors, 0, sizeof(GifColorType) * mapSize);
    std::memcpy(map->Colors, colours, sizeof(GifColorType) * std::min(colourCount, mapSize));
    ok = EGifPutScreenDesc(gif, image.width, image.height, 8, 0, map) != GIF_ERROR &&
         EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr) != GIF_ERROR;
    for (int y = 0; ok && y < image.height; ++y)
      ok = EGifPutLine(gif, &indices[static_cast<std::size_t>(y) * image.width], image.width) != GIF_ERROR;
    // giflib keeps its own copy of the screen's map, so ours is freed here on success and failure
    // alike.
    GifFreeMapObject(map);
  }
  // Must be read before the close, which frees gif.
  if (!ok) code = gif->Error;
  int closeCode = 0;
  // Closing also writes the trailer, so it can fail a picture that was fine until then; an earlier
  // error keeps its own code.
  if (EGifCloseFile(gif, &closeCode) == GIF_ERROR && ok) {
    ok = false;
    code = closeCode;
  }
  return ok ? true : Fail(error, std::string("gif: ") + GifErrorString(code));
}

// ---- TIFF ----

bool EncodeTiff(const ImageView& image, ByteSink& out, std::string* error) {
  detail::TiffMemory memory(out);
  TIFF* tif = memory.tiff();
  if (!tif) return Fail(error, "tiff: " + memory.error());
  const int c = image.channels;
  const bool bilevel = IsBilevel(image);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(c));
  // Black and white is TIFF's bilevel form: one bit, 0 black and 1 white.
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bilevel ? 1 : 8));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // MINISBLACK makes 0 black, which fits both the grey samples and PackBits' bits.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  if (c == 4) {
    // Declares the fourth sample as alpha not multiplied into the colours; without it the sample
    // would have no stated meaning.
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (image.density.x > 0 && image.density.y > 0) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(image.density.x));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(image.density.y));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  // The default is worked out from the row size, so the width, samples and bits must be set before
  // it.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  // A working copy, since the swap below must not touch the caller's pixels. For black and white
  // it is longer than PackBits needs.
  std::vector<std::uint8_t> row(RowBytes(image));
  for (int y = 0; y < image.height; ++y) {
    if (bilevel) PackBits(image, y, row.data());
    else std::memcpy(row.data(), Row(image, y), row.size());
    if (c >= 3)  // stored as red, green, blue
      for (std::size_t x = 0; x < row.size(); x += c) std::swap(row[x], row[x + 2]);
    if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
      return Fail(error, "tiff: " + memory.error());
  }
  // Closing can still fail after every row was accepted, so its result decides too.
  if (!memory.Close()) return Fail(error, "tiff: " + memory.error());
  return true;
}

// ---- JPEG 2000 code stream ----

struct OpjSink {
  ByteSink* out;
  // The write position, kept apart from the sink's size because the encoder may move back and
  // overwrite earlier bytes.
  std::uint64_t at = 0;
};

OPJ_SIZE_T OpjWrite(void* data, OPJ_SIZE_T count, void* user) {
  auto* sink = static_cast<OpjSink*>(user);
  // OpenJPEG takes (OPJ_SIZE_T)-1 as the sign of a failed write.
  if (!sink->out->WriteAt(sink->at, data, count)) return static_cast<OPJ_SIZE_T>(-1);
  sink->at += count;
  return count;
}
OPJ_OFF_T OpjSkip(OPJ_OFF_T count, void* user) {
  auto* sink = static_cast<OpjSink*>(user);
  // Stepping back is allowed as far as the start: from 10, -4 gives 6, while -12 is refused.
  if (count < 0 && static_cast<std::uint64_t>(-count) > sink->at) return -1;
  sink->at += count;
  // Moving past the end grows the output, so a later WriteAt starts within its size.
  if (sink->out->size() < sink->at && !sink->out->Resize(sink->at)) return -1;
  return count;
}
OPJ_BOOL OpjSeek(OPJ_OFF_T offset, void* user) {
  auto* sink = static_cast<OpjSink*>(user);
  if (offset < 0) return OPJ_FALSE;
  sink->at = static_cast<std::uint64_t>(offset);
  if (sink->out->size() < sink->at && !sink->out->Resize(sink->at)) return OPJ_FALSE;
  return OPJ_TRUE;
}

// Reversible (lossless) coding: grey, black and white (1 bit) or red, green, blue; alpha is left
// out as in JPEG.
bool EncodeJ2k(const ImageView& image, ByteSink& out, std::string* error) {
  const bool bilevel = IsBilevel(image);
  const int components = image.channels == 1 ? 1 : 3;
  opj_image_cmptparm_t parameters[3];
  // Zero also means unsigned samples and no offset, so just the other fields are set.
  std::memset(parameters, 0, sizeof parameters);
  for (int c = 0; c < components; ++c) {
    parameters[c].dx = parameters[c].dy = 1;
    parameters[c].w = static_cast<OPJ_UINT32>(image.width);
    parameters[c].h = static_cast<OPJ_UINT32>(image.height);
    parameters[c].prec = bilevel ? 1 : 8;
  }
  std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> picture(
      opj_image_create(static_cast<OPJ_UINT32>(components), parameters,
                       components == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB),
      &opj_image_destroy);
  if (!picture) return Fail(error, "j2k: no memory");
  // The image's extent on the reference grid is not set by opj_image_create; with a spacing of 1
  // it equals the size in pixels.
  picture->x1 = static_cast<OPJ_UINT32>(image.width);
  picture->y1 = static_cast<OPJ_UINT32>(image.height);
  static constexpr int kFromBgr[3] = {2, 1, 0};  // components red, green, blue
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = Row(image, y);
    const std::size_t at = static_cast<std::size_t>(y) * image.width;
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* px = row + static_cast<std::size_t>(x) * image.channels;
      if (components == 1) {
        // OpenJPEG keeps one plane of 32-bit integers per component, without row padding, so at +
        // x addresses every plane.
        picture->comps[0].data[at + x] = bilevel ? (IsWhite(px[0]) ? 1 : 0) : px[0];
        continue;
      }
      for (int c = 0; c < 3; ++c) picture->comps[c].data[at + x] = px[kFromBgr[c]];
    }
  }
  opj_cparameters_t coding;
  opj_set_default_encoder_parameters(&coding);
  coding.tcp_numlayers = 1;
  coding.tcp_rates[0] = 0;  // no rate: every bit kept
  coding.cp_disto_alloc = 1;
  // The colour transform works on three components, so grey goes without it.
  coding.tcp_mct = components == 3 ? 1 : 0;
  // Each resolution level halves the picture; the smallest may not vanish.
  int levels = 1;
  while (levels < 6 && (std::min(image.width, image.height) >> levels) > 0) ++levels;
  // For a shorter side of 5: 5 >> 1 = 2 and 5 >> 2 = 1 are above 0, 5 >> 3 = 0 stops, giving 3
  // resolutions. A side of 1 gives 1, and from 32 up the limit of 6 applies.
  coding.numresolution = levels;
  std::string message;
  std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(opj_create_compress(OPJ_CODEC_J2K), &opj_destroy_codec);
  if (!codec) return Fail(error, "j2k: no codec");
  // Set before opj_setup_encoder so that its complaints reach message, which is declared before
  // the codec and so outlives it.
  opj_set_error_handler(codec.get(), &OpjError, &message);
  opj_set_warning_handler(codec.get(), &OpjQuiet, nullptr);
  opj_set_info_handler(codec.get(), &OpjQuiet, nullptr);
  if (!opj_setup_encoder(codec.get(), &coding, picture.get())) return Fail(error, "j2k: " + message);
  // Declared before the stream, which holds a pointer to it, so it is destroyed later; the null
  // passed with it below means the stream frees nothing.
  OpjSink sink{&out};
  std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(opj_stream_default_create(OPJ_FALSE),
                                                                &opj_stream_destroy);
  if (!stream) return Fail(error, "j2k: no memory");
  opj_stream_set_user_data(stream.get(), &sink, nullptr);
  opj_stream_set_write_function(stream.get(), &OpjWrite);
  opj_stream_set_skip_function(stream.get(), &OpjSkip);
  opj_stream_set_seek_function(stream.get(), &OpjSeek);
  // The order is fixed by OpenJPEG, and the first call to fail skips the rest.
  if (!opj_start_compress(codec.get(), picture.get(), stream.get()) || !opj_encode(codec.get(), stream.get()) ||
      !opj_end_compress(codec.get(), stream.get()))
    return Fail(error, "j2k: " + (message.empty() ? std::string("cannot encode") : message));
  // Makes the output's length match the final position, as seeks and skips can leave the two
  // different.
  if (out.size() != sink.at && !out.Resize(sink.at)) return Fail(error, "j2k: cannot write");
  return true;
}

// ---- PGX ----

// One unsigned component of 8 bits (black and white: 1 bit, samples 0 and 1), a byte a sample.
bool EncodePgx(const ImageView& image, ByteSink& out, std::string* error) {
  // Colour is refused rather than reduced to grey.
  if (image.channels != 1) return Fail(error, "pgx: one grey component only");
  const bool bilevel = IsBilevel(image);
  // A 640 x 480 grey picture gives "PG ML + 8 640 480": ML for the most significant byte first, +
  // for unsigned.
  const std::string header = "PG ML + " + std::to_string(bilevel ? 1 : 8) + " " + std::to_string(image.width) + " " +
                             std::to_string(image.height) + "\n";
  out.Reserve(header.size() + static_cast<std::uint64_t>(image.width) * image.height);
  if (!out.Append(header.data(), header.size())) return Fail(error, "pgx: cannot write");
  std::vector<std::uint8_t> ones(bilevel ? image.width : 0);
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = Row(image, y);
    if (bilevel) {
      // Not PackBits: PGX keeps a whole byte for each sample, even at one bit.
      for (int x = 0; x < image.width; ++x) ones[x] = IsWhite(row[x]) ? 1 : 0;
      row = ones.data();
    }
    if (!out.Append(row, static_cast<std::size_t>(image.width))) return Fail(error, "pgx: cannot write");
  }
  return true;
}

bool EncodeTo(const ImageView& image, Format format, ByteSink& out, const EncodeOptions& options,
              std::string* error) {
  // The encoders rely on these checks and do not repeat them: a positive size, 1, 3 or 4 channels,
  // and a stride that covers a full row. The empty view from ViewOf is refused here.
  if (image.width <= 0 || image.height <= 0 || !image.pixels ||
      (image.channels != 1 && image.channels != 3 && image.channels != 4) || image.stride < RowBytes(image))
    return Fail(error, "no picture to encode");
  switch (format) {
    case Format::kJpeg: return EncodeJpeg(image, options.jpegQuality, out, error);
    case Format::kPng: return EncodePng(image, out, error);
    case Format::kBmp: return EncodeBmp(image, out, error);
    case Format::kGif: return EncodeGif(image, out, error);
    case Format::kTiff: return EncodeTiff(image, out, error);
    case Format::kJ2k: return EncodeJ2k(image, out, error);
    case Format::kPgx: return EncodePgx(image, out, error);
    default: return Fail(error, "unknown picture format");
  }
}

// An Image's pixels as a view; none when they are fewer than its size says.
ImageView ViewOf(const Image& image) {
  // Without this test an encoder would read past the end of a pixel vector shorter than its stated
  // size.
  if (image.empty() || image.pixels.size() < image.stride() * image.height) return {};
  return {image.width, image.height, image.channels, image.stride(), image.pixels.data(), image.density, image.bilevel};
}

}  // namespace

bool Encode(const ImageView& image, Format format, std::vector<std::uint8_t>& out, const EncodeOptions& options,
            std::string* error) {
  detail::VectorSink sink(out);
  if (EncodeTo(image, format, sink, options, error)) return true;
  // A failed encoder may have written part of the file, which must not be taken for a picture.
  out.clear();
  return false;
}

bool Encode(const Image& image, Format format, std::vector<std::uint8_t>& out, const EncodeOptions& options,
            std::string* error) {
  return Encode(ViewOf(image), format, out, options, error);
}

bool EncodeFile(const ImageView& image, Format format, const std::string& path, const EncodeOptions& options,
                std::string* error) {
  platform::ReplacingFile file(path);
  if (!file.IsOpen()) return Fail(error, file.error());
  detail::FileSink sink(file);
  if (!EncodeTo(image, format, sink, options, error)) {
    // The file's own error, when there is one, says more than the encoder's general "cannot
    // write".
    if (error && !file.error().empty()) *error = file.error();
    return false;
  }
  // Reached after the encoder has succeeded; on every earlier return Commit is not called.
  return file.Commit(error);
}

bool EncodeFile(const Image& image, Format format, const std::string& path, const EncodeOptions& options,
                std::string* error) {
  return EncodeFile(ViewOf(image), format, path, options, error);
}

}  // namespace imaging
