/*
 * Encodes small pictures held in memory into image files of several formats, so that tests can
 * feed readers known pixels. A picture, such as one from Pattern, is read row by row, repacked
 * into the layout the format wants and handed to an encoder. BMP and the EXIF segment are put
 * together byte by byte; the other formats go through their libraries. Results come back as Bytes,
 * except for TIFF, which goes straight to a path. PNG and JPEG 2000 failures throw, a TIFF failure
 * returns false, and libjpeg's standard error handler ends the process.
 */
#include "recognition/facematch/tests/picture_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <jpeglib.h>
#include <openjpeg.h>
#include <png.h>
#include <tiffio.h>

namespace facematch_test {

// Each channel is a different slope over x and y, cut to a byte. At (2, 1) the values are 2*40+3 =
// 83, 50+2 = 52, 200-14-11 = 175 and 255-18 = 237. Larger coordinates wrap modulo 256, so at x =
// 7, y = 0 the first channel is 280-256 = 24. At most four channels are possible, because v holds
// four values.
Rgb Pattern(int width, int height, int channels) {
  Rgb p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.pixels.resize(static_cast<std::size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char* px = &p.pixels[(static_cast<std::size_t>(y) * width + x) * channels];
      const unsigned char v[4] = {static_cast<unsigned char>(x * 40 + y * 3), static_cast<unsigned char>(y * 50 + x),
                                  static_cast<unsigned char>(200 - x * 7 - y * 11),
                                  static_cast<unsigned char>(255 - x * 9)};
      for (int c = 0; c < channels; ++c) px[c] = v[c];
    }
  return p;
}

namespace {

// Low byte first, as BMP stores its numbers. Put32 builds on it: 0x11223344 becomes 44 33 22 11.
void Put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

}  // namespace

Bytes MakeBmp(const Rgb& picture, const BmpOptions& o) {
  const int w = picture.width, h = picture.height;
  const std::uint32_t entries = static_cast<std::uint32_t>(o.palette.size());
  // Rows are padded to a multiple of 4 bytes. Five pixels at 24 bits are 120 bits, (120+31)/32 = 4
  // words, so 16 bytes with one of padding.
  const std::size_t rowBytes = ((static_cast<std::size_t>(o.bits) * w + 31) / 32) * 4;
  // 14 bytes of file header and 40 of info header make the 54; each palette entry adds 4. A
  // positive offsetAdjust is matched by as many zero bytes before the rows, while a negative one
  // changes only the declared offset.
  const std::uint32_t offset = 54 + 4 * entries + o.offsetAdjust;
  Bytes b = {'B', 'M'};
  Put32(b, static_cast<std::uint32_t>(offset + rowBytes * h));
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, 40);
  Put32(b, static_cast<std::uint32_t>(w));
  // The sign of the height carries the row order. The cast keeps the two's complement bits, so -2
  // is written as FE FF FF FF.
  Put32(b, static_cast<std::uint32_t>(o.topDown ? -h : h));
  Put16(b, 1);
  Put16(b, static_cast<unsigned>(o.bits));
  Put32(b, 0);
  Put32(b, static_cast<std::uint32_t>(rowBytes * h));
  Put32(b, static_cast<std::uint32_t>(o.pixelsPerMetre));
  Put32(b, static_cast<std::uint32_t>(o.pixelsPerMetre));
  Put32(b, entries);
  Put32(b, 0);
  for (std::uint32_t c : o.palette) Put32(b, c);
  for (int i = 0; i < o.offsetAdjust; ++i) b.push_back(0);
  for (int r = 0; r < h; ++r) {
    // r counts rows in file order and y in picture order. With h = 3 and bottom-up storage, the
    // file rows hold picture rows 2, 1, 0.
    const int y = o.topDown ? r : h - 1 - r;
    Bytes row(rowBytes, 0);
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = picture.at(x, y);
      const unsigned char red = p[0];
      // Pictures with fewer than three channels repeat their first value, which gives a grey BMP.
      const unsigned char green = picture.channels >= 3 ? p[1] : p[0];
      const unsigned char blue = picture.channels >= 3 ? p[2] : p[0];
      // Indices are addressed by picture position, not by file row, so the same list serves both
      // row orders. Without a list every pixel takes palette entry 0.
      const std::uint32_t index = o.indices.empty() ? 0 : o.indices[static_cast<std::size_t>(y) * w + x];
      switch (o.bits) {
        // The leftmost pixel is the highest bit: x = 10 lands in byte 1, shifted by 5. The OR
        // works because the row starts out as zeros.
        case 1: row[x / 8] |= static_cast<unsigned char>((index & 1) << (7 - x % 8)); break;
        case 4: row[x / 2] |= static_cast<unsigned char>((index & 15) << (x % 2 == 0 ? 4 : 0)); break;
        case 8: row[x] = static_cast<unsigned char>(index); break;
        case 16: {
          // Five bits per colour with the top bit clear. Red 255, green 128, blue 8 give 31<<10 |
          // 16<<5 | 1 = 0x7E01, stored as 01 7E.
          unsigned v = ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3);
          row[2 * x] = v & 0xFF;
          row[2 * x + 1] = static_cast<unsigned char>(v >> 8);
          break;
        }
        // 24 and 32 bits share the blue, green, red order. The fourth byte is the picture's alpha
        // if it has four channels, otherwise 255.
        default: {
          unsigned char* q = &row[static_cast<std::size_t>(x) * (o.bits / 8)];
          q[0] = blue;
          q[1] = green;
          q[2] = red;
          if (o.bits == 32) q[3] = picture.channels == 4 ? p[3] : 255;
        }
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

Bytes MakeJpeg(const Rgb& picture, const JpegOptions& o) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  // With a null buffer and size 0 libjpeg allocates the output itself and enlarges it as needed.
  // The memory then belongs to the caller, hence the free below.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = picture.channels == 2 ? 3 : picture.channels;
  info.in_color_space = picture.channels == 1 ? JCS_GRAYSCALE : picture.channels == 4 ? JCS_CMYK : JCS_RGB;
  // The defaults depend on the input colour space, so that has to be set before. They also reset
  // the JFIF flag and the density, so the values from the options must come after.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, o.quality, TRUE);
  // Density is stored in the JFIF header, so densityUnit and density leave no trace in the file
  // when keepJfif is false.
  info.write_JFIF_header = o.keepJfif ? TRUE : FALSE;
  info.density_unit = static_cast<UINT8>(o.densityUnit);
  info.X_density = static_cast<UINT16>(o.density);
  info.Y_density = static_cast<UINT16>(o.density);
  jpeg_start_compress(&info, TRUE);
  Bytes row(static_cast<std::size_t>(picture.width) * info.input_components);
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < picture.width; ++x)
      for (int c = 0; c < info.input_components; ++c) row[static_cast<std::size_t>(x) * info.input_components + c] = picture.at(x, y)[c];
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  // out and size get their final values here, so the copy can only be taken afterwards.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes jpeg(out, out + size);
  std::free(out);
  if (!o.segments.empty()) {
    // After SOI and, when present, the JFIF APP0 segment.
    std::size_t at = 2;
    // SOI is bytes 0 and 1, the APP0 marker 2 and 3, and its big-endian length 4 and 5. The length
    // counts itself but not the marker, hence the extra 2; a length of 16 gives at = 20.
    if (o.keepJfif) at += 2 + ((jpeg[4] << 8) | jpeg[5]);
    // Each segment goes in at the same position and pushes the earlier ones back, so walking the
    // list in reverse leaves the segments in the caller's order.
    for (auto it = o.segments.rbegin(); it != o.segments.rend(); ++it) jpeg.insert(jpeg.begin() + at, it->begin(), it->end());
  }
  return jpeg;
}

// Builds a tiny TIFF structure first, because its size has to be known for the segment length, and
// then wraps it in the APP1 marker, length and Exif signature. The chosen byte order applies only
// to the TIFF part; the segment length is big-endian either way.
Bytes ExifSegment(int orientation, bool little) {
  Bytes tiff;
  auto p16 = [&](unsigned v) {
    if (little) {
      tiff.push_back(v & 0xFF);
      tiff.push_back((v >> 8) & 0xFF);
    } else {
      tiff.push_back((v >> 8) & 0xFF);
      tiff.push_back(v & 0xFF);
    }
  };
  auto p32 = [&](std::uint32_t v) {
    if (little) {
      p16(v & 0xFFFF);
      p16(v >> 16);
    } else {
      p16(v >> 16);
      p16(v & 0xFFFF);
    }
  };
  tiff.push_back(little ? 'I' : 'M');
  tiff.push_back(little ? 'I' : 'M');
  p16(42);
  // The directory starts right after this 8-byte header.
  p32(8);
  p16(2);                      // two entries: a resolution tag, then the orientation
  // An entry is tag, type, count and value, 12 bytes in all. A rational does not fit in the 4
  // value bytes, so an offset stands there: 8 of header + 2 of entry count + 2*12 of entries + 4
  // of next-directory offset = 38. Adding an entry moves that offset by 12.
  p16(282); p16(5); p32(1); p32(38);
  // A 16-bit value fills the first two of the four value bytes in both byte orders, so the padding
  // zero follows it.
  p16(274); p16(3); p32(1); p16(static_cast<unsigned>(orientation)); p16(0);
  p32(0);
  for (int i = 0; i < 8; ++i) tiff.push_back(0);  // the rational the first entry points at
  Bytes seg = {0xFF, 0xE1};
  // The length covers its own 2 bytes, the 6 of the signature and the TIFF part: 2 + 6 + 46 = 54.
  const unsigned length = static_cast<unsigned>(2 + 6 + tiff.size());
  seg.push_back(static_cast<unsigned char>(length >> 8));
  seg.push_back(static_cast<unsigned char>(length & 0xFF));
  const char exif[6] = {'E', 'x', 'i', 'f', 0, 0};
  seg.insert(seg.end(), exif, exif + 6);
  seg.insert(seg.end(), tiff.begin(), tiff.end());
  return seg;
}

Bytes App2Segment() {
  // 0x10 is 16: the two length bytes plus the 14 filler bytes, 'a' to 'n'.
  Bytes seg = {0xFF, 0xE2, 0x00, 0x10};
  for (int i = 0; i < 14; ++i) seg.push_back(static_cast<unsigned char>('a' + i));
  return seg;
}

namespace {
// libpng calls this for each piece of output; the I/O pointer is the Bytes registered in MakePng,
// which therefore has to outlive the writing.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Output goes straight into memory, so there is nothing to flush.
void PngFlush(png_structp) {}
}  // namespace

Bytes MakePng(const Rgb& picture, const PngOptions& o) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // No error handlers were passed above, so libpng reports a write error by jumping back here,
  // where the structs are freed and the error becomes an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png write failed");
  }
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
               o.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  if (o.colourType == 3) {
    // Each entry is unpacked from the top down: 0x102030 becomes red 16, green 32, blue 48. The
    // palette must be set before png_write_info, which writes it out.
    for (std::uint32_t c : o.palette)
      palette.push_back({static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  if (o.physical) png_set_pHYs(png, info, o.physicalX, o.physicalX, o.physicalUnit);
  png_write_info(png, info);
  // Must agree with the colour type in the header, since png_write_row takes that many bytes per
  // pixel from the row.
  const int channels = o.colourType == 0 || o.colourType == 3 ? 1 : o.colourType == 4 ? 2 : o.colourType == 2 ? 3 : 4;
  Bytes row(static_cast<std::size_t>(picture.width) * channels);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const unsigned char* p = picture.at(x, y);
      unsigned char* q = &row[static_cast<std::size_t>(x) * channels];
      if (o.colourType == 3) {
        // A paletted picture needs one index per pixel here; unlike in MakeBmp there is no
        // fallback to entry 0.
        q[0] = o.indices[static_cast<std::size_t>(y) * picture.width + x];
      } else if (o.colourType == 0) {
        q[0] = p[0];
      } else if (o.colourType == 4) {
        q[0] = p[0];
        q[1] = picture.channels == 4 ? p[3] : 255;
      } else {
        // Grey input is widened to three equal colours, and a missing alpha becomes opaque.
        for (int c = 0; c < 3; ++c) q[c] = picture.channels >= 3 ? p[c] : p[0];
        if (channels == 4) q[3] = picture.channels == 4 ? p[3] : 255;
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

bool WriteTiff(const std::string& path, const Rgb& picture, int resolutionUnit, float resolution) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(picture.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(picture.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, picture.channels);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, picture.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The whole picture forms a single strip.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, picture.height);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, resolutionUnit);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, resolution);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, resolution);
  for (int y = 0; y < picture.height; ++y) {
    // TIFFWriteScanline takes a non-const buffer, so each row is copied out of the const picture
    // first.
    Bytes row(picture.pixels.begin() + static_cast<std::ptrdiff_t>(y) * picture.width * picture.channels,
              picture.pixels.begin() + static_cast<std::ptrdiff_t>(y + 1) * picture.width * picture.channels);
    if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) < 0) {
      TIFFClose(tif);
      return false;
    }
  }
  TIFFClose(tif);
  return true;
}

namespace {
// The user pointer is a pair of output buffer and write position. Writing may land inside data
// already there, as when the encoder goes back to fill in a length: with 100 bytes present and the
// position at 40, 8 bytes replace 40 to 47 and the size stays 100.
OPJ_SIZE_T OpjWrite(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* s = static_cast<std::pair<Bytes*, std::size_t>*>(user);
  Bytes& b = *s->first;
  if (b.size() < s->second + count) b.resize(s->second + count);
  std::memcpy(b.data() + s->second, buffer, count);
  s->second += count;
  return count;
}
OPJ_OFF_T OpjSkip(OPJ_OFF_T count, void* user) {
  auto* s = static_cast<std::pair<Bytes*, std::size_t>*>(user);
  s->second += static_cast<std::size_t>(count);
  // Growing the buffer fills the skipped gap with zeros.
  if (s->first->size() < s->second) s->first->resize(s->second);
  return count;
}
OPJ_BOOL OpjSeek(OPJ_OFF_T offset, void* user) {
  auto* s = static_cast<std::pair<Bytes*, std::size_t>*>(user);
  s->second = static_cast<std::size_t>(offset);
  if (s->first->size() < s->second) s->first->resize(s->second);
  return OPJ_TRUE;
}
}  // namespace

Bytes MakeJpeg2000(const Rgb& picture, bool codestream, int precision) {
  Jpeg2000Planes planes;
  planes.width = picture.width;
  planes.height = picture.height;
  planes.precision = precision;
  // Alpha is dropped: four channels give three planes.
  const int n = picture.channels == 1 ? 1 : 3;
  planes.colourSpace = n == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB;
  planes.planes.resize(static_cast<std::size_t>(n));
  for (int c = 0; c < n; ++c)
    for (int i = 0; i < picture.width * picture.height; ++i)
      planes.planes[c].push_back(picture.pixels[static_cast<std::size_t>(i) * picture.channels + c] << (precision - 8));
  return MakeJpeg2000Planes(planes, codestream);
}

Bytes MakeJpeg2000Planes(const Jpeg2000Planes& picture, bool codestream) {
  const std::size_t n = picture.planes.size();
  std::vector<opj_image_cmptparm_t> parms(n);
  for (auto& p : parms) {
    // Zeroing leaves the component origin at 0, 0; a step of 1 both ways means no subsampling.
    std::memset(&p, 0, sizeof p);
    p.dx = p.dy = 1;
    p.w = static_cast<OPJ_UINT32>(picture.width);
    p.h = static_cast<OPJ_UINT32>(picture.height);
    p.prec = static_cast<OPJ_UINT32>(picture.precision);
    p.sgnd = picture.isSigned ? 1 : 0;
  }
  opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(n), parms.data(),
                                        static_cast<OPJ_COLOR_SPACE>(picture.colourSpace));
  // opj_image_create sizes the components but not the image area, which the encoder needs as well.
  image->x1 = static_cast<OPJ_UINT32>(picture.width);
  image->y1 = static_cast<OPJ_UINT32>(picture.height);
  // A component has room for width * height samples, so a plane must not be longer than that.
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t i = 0; i < picture.planes[c].size(); ++i) image->comps[c].data[i] = picture.planes[c][i];
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.tcp_rates[0] = 0;  // lossless
  p.cp_disto_alloc = 1;
  p.numresolution = 2;
  opj_codec_t* codec = opj_create_compress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  opj_setup_encoder(codec, &p, image);
  Bytes out;
  // The callbacks share this pair. It lives on the stack, so the stream gets no function to free
  // it and must be destroyed before this function returns.
  std::pair<Bytes*, std::size_t> state{&out, 0};
  opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
  opj_stream_set_user_data(stream, &state, nullptr);
  opj_stream_set_write_function(stream, OpjWrite);
  opj_stream_set_skip_function(stream, OpjSkip);
  opj_stream_set_seek_function(stream, OpjSeek);
  // The chain stops at the first step that fails. The result is kept so that the library objects
  // are released before the throw.
  bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) throw std::runtime_error("jpeg 2000 write failed");
  // The library's writer names only some colour spaces in the colour box: name it here.
  const std::map<int, unsigned char> enumerated = {{OPJ_CLRSPC_SRGB, 16}, {OPJ_CLRSPC_GRAY, 17},
                                                   {OPJ_CLRSPC_SYCC, 18}, {OPJ_CLRSPC_EYCC, 24},
                                                   {OPJ_CLRSPC_CMYK, 12}};
  const auto named = enumerated.find(picture.colourSpace);
  const char colr[] = "colr";
  // The iterator points at the box type. After its 4 letters come the method, precedence and
  // approximation bytes, then a 4-byte big-endian colour number at 7 to 10. Method 1 means that
  // number is present. A raw codestream has no boxes and is left alone, as is a colour space not
  // in the map.
  const auto box = std::search(out.begin(), out.end(), colr, colr + 4);
  if (!codestream && named != enumerated.end() && box != out.end() && box + 11 <= out.end() && box[4] == 1) {
    box[7] = box[8] = box[9] = 0;
    box[10] = named->second;
  }
  return out;
}

Bytes ReadFile(const std::string& path) {
  // A file that can't be opened gives empty Bytes, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace facematch_test
