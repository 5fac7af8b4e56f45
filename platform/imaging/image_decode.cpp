// Decoding through OpenCV's codecs (GIF, which OpenCV 4.6 lacks, through giflib; a JPEG 2000 code
// stream, which OpenCV reads only in part, through OpenJPEG; PGX through our reader) and reading
// the resolution fields straight from the file's headers. Every picture's header is checked
// against the kit's bound before any of them sees the bytes.
#include <gif_lib.h>
#include <openjpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/imaging/image_kit.h"
#include "platform/imaging/picture_bounds.h"
#include "platform/imaging/opj_messages.h"
#include "platform/imaging/tiff_memory.h"

namespace imaging {

namespace {

// Larger pictures are refused before any pixel memory is asked for (and checked again where a
// reader learns a size the header did not give).
constexpr std::uint64_t kMaxPixels = kKitBound.maxPixels;

using Bytes = std::span<const std::uint8_t>;

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

std::uint32_t Be16(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }
std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
std::int32_t Le32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | (p[1] << 8) | (p[2] << 16) |
                                   (std::uint32_t{p[3]} << 24));
}

int FromPerMetre(double perMetre) {
  return perMetre > 0 ? static_cast<int>(std::lround(perMetre * 0.0254)) : 0;
}

Density JpegDensity(Bytes b) {
  // Segments up to the first scan; the JFIF APP0 segment carries the density.
  std::size_t i = 2;
  while (i + 4 <= b.size() && b[i] == 0xFF) {
    const std::uint8_t marker = b[i + 1];
    if (marker == 0xDA || marker == 0xD9) break;
    const std::size_t length = Be16(&b[i + 2]);
    if (length < 2 || i + 2 + length > b.size()) break;
    const std::uint8_t* seg = &b[i + 4];
    if (marker == 0xE0 && length >= 16 && std::memcmp(seg, "JFIF\0", 5) == 0) {
      const int unit = seg[7];
      const double x = Be16(seg + 8), y = Be16(seg + 10);
      if (unit == 1) return {static_cast<int>(x), static_cast<int>(y)};
      if (unit == 2)
        return {static_cast<int>(std::lround(x * 2.54)), static_cast<int>(std::lround(y * 2.54))};
      return {};
    }
    i += 2 + length;
  }
  return {};
}

Density PngDensity(Bytes b) {
  std::size_t i = 8;
  while (i + 12 <= b.size()) {
    const std::uint32_t length = Be32(&b[i]);
    const std::uint8_t* type = &b[i + 4];
    if (length > b.size() - i - 12) break;
    if (std::memcmp(type, "pHYs", 4) == 0 && length >= 9) {
      const std::uint8_t* d = &b[i + 8];
      if (d[8] != 1) return {};  // aspect ratio only
      return {FromPerMetre(Be32(d)), FromPerMetre(Be32(d + 4))};
    }
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
    i += 12 + length;
  }
  return {};
}

Density BmpDensity(Bytes b) {
  // BITMAPINFOHEADER and its successors carry pixels per metre; the old core header does not.
  if (b.size() < 14 + 40 || Le32(&b[14]) < 40) return {};
  return {FromPerMetre(Le32(&b[38])), FromPerMetre(Le32(&b[42]))};
}

Density TiffDensity(Bytes b) {
  detail::TiffMemory memory(b);
  TIFF* tif = memory.tiff();
  if (!tif) return {};
  float x = 0, y = 0;
  std::uint16_t unit = RESUNIT_INCH;
  if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y))
    return {};
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (unit == RESUNIT_CENTIMETER) {
    x *= 2.54f;
    y *= 2.54f;
  } else if (unit != RESUNIT_INCH) {
    return {};
  }
  return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

// giflib reading from memory.
struct GifSource {
  Bytes bytes;
  std::size_t pos = 0;
};

int GifRead(GifFileType* gif, GifByteType* buffer, int size) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), src->bytes.size() - src->pos);
  std::memcpy(buffer, src->bytes.data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// The first picture of a GIF on its logical screen, as BGR.
bool DecodeGif(Bytes bytes, Image& out, std::string* error) {
  GifSource src{bytes};
  int code = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, &GifRead, &code));
  if (!gif) return Fail(error, std::string("gif: ") + GifErrorString(code));
  const int sw = gif->SWidth, sh = gif->SHeight;
  if (sw <= 0 || sh <= 0 || std::uint64_t(sw) * sh > kMaxPixels) return Fail(error, "gif: bad screen size");
  GifRecordType record;
  do {
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return Fail(error, "gif: damaged");
    if (record == EXTENSION_RECORD_TYPE) {
      int ext = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &ext, &block) == GIF_ERROR) return Fail(error, "gif: damaged");
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return Fail(error, "gif: damaged");
      }
    }
  } while (record != IMAGE_DESC_RECORD_TYPE && record != TERMINATE_RECORD_TYPE);
  if (record != IMAGE_DESC_RECORD_TYPE) return Fail(error, "gif: no picture");
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return Fail(error, "gif: damaged");
  const GifImageDesc& desc = gif->Image;
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!map || desc.Width <= 0 || desc.Height <= 0 || std::uint64_t(desc.Width) * desc.Height > kMaxPixels)
    return Fail(error, "gif: bad picture");

  std::vector<GifPixelType> indices(static_cast<std::size_t>(desc.Width) * desc.Height);
  auto line = [&](int row) {
    return DGifGetLine(gif.get(), &indices[static_cast<std::size_t>(row) * desc.Width], desc.Width) != GIF_ERROR;
  };
  if (desc.Interlace) {
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int row = kStart[pass]; row < desc.Height; row += kStep[pass])
        if (!line(row)) return Fail(error, "gif: damaged");
  } else {
    for (int row = 0; row < desc.Height; ++row)
      if (!line(row)) return Fail(error, "gif: damaged");
  }

  out = Image{};
  out.width = sw;
  out.height = sh;
  out.channels = 3;
  out.pixels.assign(static_cast<std::size_t>(sw) * sh * 3, 0);
  auto put = [&](std::uint8_t* px, int index) {
    if (index >= map->ColorCount) return;
    const GifColorType& c = map->Colors[index];
    px[0] = c.Blue;
    px[1] = c.Green;
    px[2] = c.Red;
  };
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) put(&out.pixels[(static_cast<std::size_t>(y) * sw + x) * 3], gif->SBackGroundColor);
  for (int y = 0; y < desc.Height; ++y) {
    const int sy = desc.Top + y;
    if (sy < 0 || sy >= sh) continue;
    for (int x = 0; x < desc.Width; ++x) {
      const int sx = desc.Left + x;
      if (sx < 0 || sx >= sw) continue;
      put(&out.pixels[(static_cast<std::size_t>(sy) * sw + sx) * 3],
          indices[static_cast<std::size_t>(y) * desc.Width + x]);
    }
  }
  return true;
}

bool FromMat(cv::Mat mat, Image& out, std::string* error) {
  if (mat.empty()) return Fail(error, "not a picture");
  if (mat.depth() == CV_16U) {
    cv::Mat eight;
    mat.convertTo(eight, CV_8U, 1.0 / 257.0);
    mat = eight;
  } else if (mat.depth() != CV_8U) {
    cv::Mat eight;
    mat.convertTo(eight, CV_8U);
    mat = eight;
  }
  if (mat.channels() == 2) {
    cv::Mat grey;
    cv::extractChannel(mat, grey, 0);
    mat = grey;
  }
  if (!mat.isContinuous()) mat = mat.clone();
  out = Image{};
  out.width = mat.cols;
  out.height = mat.rows;
  out.channels = mat.channels();
  out.pixels.assign(mat.data, mat.data + mat.total() * mat.elemSize());
  return true;
}

// PGX: "PG", the byte order ("ML" big-endian, "LM" little-endian), an optional sign, the depth,
// the width and the height, one white-space character, then the samples (a byte each up to 8
// bits deep, two above), scaled here to 8 bits.
bool DecodePgx(Bytes b, Image& out, std::string* error) {
  std::size_t i = 2;
  auto space = [&] {
    const std::size_t from = i;
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
    return i > from;
  };
  auto number = [&](std::uint64_t& value) {
    const std::size_t from = i;
    value = 0;
    while (i < b.size() && b[i] >= '0' && b[i] <= '9' && i - from < 10) value = value * 10 + (b[i++] - '0');
    return i > from && (i == b.size() || b[i] < '0' || b[i] > '9');
  };
  if (!space() || i + 2 > b.size()) return Fail(error, "pgx: bad header");
  const bool bigEndian = b[i] == 'M' && b[i + 1] == 'L';
  if (!bigEndian && !(b[i] == 'L' && b[i + 1] == 'M')) return Fail(error, "pgx: bad byte order");
  i += 2;
  space();
  bool isSigned = false;
  if (i < b.size() && (b[i] == '+' || b[i] == '-')) isSigned = b[i++] == '-';
  space();
  std::uint64_t depth = 0, width = 0, height = 0;
  if (!number(depth) || !space() || !number(width) || !space() || !number(height) || i >= b.size())
    return Fail(error, "pgx: bad header");
  ++i;  // the one character that ends the header
  // Each side is bounded before the product is taken: ten digits each would wrap it.
  if (depth < 1 || depth > 16 || width < 1 || height < 1 || width > kMaxPixels || height > kMaxPixels ||
      width * height > kMaxPixels)
    return Fail(error, "pgx: bad size");
  const std::size_t sampleBytes = depth > 8 ? 2 : 1;
  if ((b.size() - i) / sampleBytes < width * height) return Fail(error, "pgx: too short");
  out = Image{};
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.channels = 1;
  out.pixels.resize(width * height);
  const std::uint32_t top = (1u << depth) - 1, offset = isSigned ? 1u << (depth - 1) : 0;
  for (std::size_t p = 0; p < out.pixels.size(); ++p, i += sampleBytes) {
    std::uint32_t v = sampleBytes == 1 ? b[i] : bigEndian ? (b[i] << 8) | b[i + 1] : (b[i + 1] << 8) | b[i];
    v = ((v & top) + offset) & top;
    out.pixels[p] = static_cast<std::uint8_t>(v * 255 / top);
  }
  out.bilevel = depth == 1;
  return true;
}

struct OpjSource {
  Bytes bytes;
  std::size_t at = 0;
};

OPJ_SIZE_T OpjRead(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* src = static_cast<OpjSource*>(user);
  if (src->at >= src->bytes.size()) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t n = std::min<std::size_t>(count, src->bytes.size() - src->at);
  std::memcpy(buffer, src->bytes.data() + src->at, n);
  src->at += n;
  return n;
}
OPJ_OFF_T OpjSkip(OPJ_OFF_T count, void* user) {
  auto* src = static_cast<OpjSource*>(user);
  if (count < 0) return -1;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), src->bytes.size() - src->at);
  src->at += n;
  return static_cast<OPJ_OFF_T>(n);
}
OPJ_BOOL OpjSeek(OPJ_OFF_T offset, void* user) {
  auto* src = static_cast<OpjSource*>(user);
  if (offset < 0 || static_cast<std::uint64_t>(offset) > src->bytes.size()) return OPJ_FALSE;
  src->at = static_cast<std::size_t>(offset);
  return OPJ_TRUE;
}

// A code stream of one (grey), three (red, green, blue) or four components, each sample scaled
// to 8 bits; other component counts, and subsampled components, are refused.
bool DecodeJ2k(Bytes bytes, Image& out, std::string* error) {
  std::string message;
  std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(opj_create_decompress(OPJ_CODEC_J2K), &opj_destroy_codec);
  std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(opj_stream_default_create(OPJ_TRUE),
                                                                &opj_stream_destroy);
  if (!codec || !stream) return Fail(error, "j2k: no memory");
  opj_set_error_handler(codec.get(), &OpjError, &message);
  opj_set_warning_handler(codec.get(), &OpjQuiet, nullptr);
  opj_set_info_handler(codec.get(), &OpjQuiet, nullptr);
  OpjSource source{bytes};
  opj_stream_set_user_data(stream.get(), &source, nullptr);
  opj_stream_set_user_data_length(stream.get(), bytes.size());
  opj_stream_set_read_function(stream.get(), &OpjRead);
  opj_stream_set_skip_function(stream.get(), &OpjSkip);
  opj_stream_set_seek_function(stream.get(), &OpjSeek);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_image_t* raw = nullptr;
  if (!opj_setup_decoder(codec.get(), &parameters) || !opj_read_header(stream.get(), codec.get(), &raw))
    return Fail(error, "j2k: " + (message.empty() ? std::string("bad header") : message));
  std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> picture(raw, &opj_image_destroy);
  const OPJ_UINT32 n = picture->numcomps;
  if (n != 1 && n != 3 && n != 4) return Fail(error, "j2k: unsupported components");
  const OPJ_UINT32 w = picture->x1 - picture->x0, h = picture->y1 - picture->y0;
  if (picture->x1 <= picture->x0 || picture->y1 <= picture->y0 || std::uint64_t(w) * h > kMaxPixels)
    return Fail(error, "j2k: bad size");
  for (OPJ_UINT32 c = 0; c < n; ++c)
    if (picture->comps[c].dx != 1 || picture->comps[c].dy != 1 || picture->comps[c].prec < 1 ||
        picture->comps[c].prec > 16)
      return Fail(error, "j2k: unsupported components");
  if (!opj_decode(codec.get(), stream.get(), picture.get()) || !opj_end_decompress(codec.get(), stream.get()))
    return Fail(error, "j2k: " + (message.empty() ? std::string("cannot decode") : message));
  for (OPJ_UINT32 c = 0; c < n; ++c)
    if (!picture->comps[c].data || picture->comps[c].w != w || picture->comps[c].h != h)
      return Fail(error, "j2k: damaged");
  out = Image{};
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.channels = static_cast<int>(n);
  out.pixels.resize(std::size_t{w} * h * n);
  static constexpr int kToBgr[4] = {2, 1, 0, 3};  // red, green, blue, alpha into blue, green, red, alpha
  for (OPJ_UINT32 c = 0; c < n; ++c) {
    const opj_image_comp_t& comp = picture->comps[c];
    const std::int64_t top = (std::int64_t{1} << comp.prec) - 1, offset = comp.sgnd ? top / 2 + 1 : 0;
    const std::size_t slot = n == 1 ? 0 : static_cast<std::size_t>(kToBgr[c]);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
      const std::int64_t v = std::clamp<std::int64_t>(comp.data[i] + offset, 0, top);
      out.pixels[i * n + slot] = static_cast<std::uint8_t>(v * 255 / top);
    }
  }
  return true;
}

// True when the file keeps one sample of one bit a pixel (black and white, or a two-colour
// palette, which the caller checks against the decoded pixels).
bool StoredAsOneBit(Bytes b, Format format) {
  switch (format) {
    case Format::kBmp: return b.size() >= 30 && Le32(&b[14]) >= 40 && b[28] == 1 && b[29] == 0;
    case Format::kPng: return b.size() >= 26 && b[24] == 1 && (b[25] == 0 || b[25] == 3);
    case Format::kTiff: {
      detail::TiffMemory memory(b);
      TIFF* tif = memory.tiff();
      std::uint16_t bits = 0, samples = 0;
      return tif && TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) &&
             TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) && bits == 1 && samples == 1;
    }
    case Format::kJ2k:  // SIZ: one component (Csiz) of precision 1 (Ssiz)
      return b.size() >= 43 && Be16(&b[40]) == 1 && (b[42] & 0x7F) == 0;
    default: return false;
  }
}

// A one-bit picture as one channel of black and white (the decoders give grey, or colour for a
// palette); a palette of other colours stays as it is.
void MarkBilevel(Image& image) {
  if (image.channels != 1 && image.channels != 3) return;
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  std::vector<std::uint8_t> grey(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* px = &image.pixels[i * image.channels];
    if ((px[0] != 0 && px[0] != 255) || (image.channels == 3 && (px[1] != px[0] || px[2] != px[0]))) return;
    grey[i] = px[0];
  }
  image.pixels = std::move(grey);
  image.channels = 1;
  image.bilevel = true;
}

const char* FormatTag(Format format) {
  switch (format) {
    case Format::kBmp: return "bmp";
    case Format::kJpeg: return "jpeg";
    case Format::kPng: return "png";
    case Format::kGif: return "gif";
    case Format::kTiff: return "tiff";
    case Format::kJ2k: return "j2k";
    case Format::kPgx: return "pgx";
    case Format::kJp2: return "jp2";
    case Format::kPnm: return "pnm";
    case Format::kSunRaster: return "ras";
    case Format::kUnknown: break;
  }
  return "picture";
}

}  // namespace

Format SniffFormat(std::span<const std::uint8_t> b) {
  switch (SniffHeaderFormat(b)) {
    case HeaderFormat::kBmp: return Format::kBmp;
    case HeaderFormat::kJpeg: return Format::kJpeg;
    case HeaderFormat::kPng: return Format::kPng;
    case HeaderFormat::kGif: return Format::kGif;
    case HeaderFormat::kTiff: return Format::kTiff;
    case HeaderFormat::kJ2k: return Format::kJ2k;
    case HeaderFormat::kJp2: return Format::kJp2;
    case HeaderFormat::kPgx: return Format::kPgx;
    case HeaderFormat::kPnm: return Format::kPnm;
    case HeaderFormat::kSunRaster: return Format::kSunRaster;
    case HeaderFormat::kWsq:  // facematch's alone
    case HeaderFormat::kUnknown: break;
  }
  return Format::kUnknown;
}

bool Decode(std::span<const std::uint8_t> bytes, Image& out, Channels channels, std::string* error) {
  const Format format = SniffFormat(bytes);
  if (format == Format::kUnknown) return Fail(error, "not a picture this kit reads");
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return Fail(error, "picture file too large");
  PictureBound bound = kKitBound;
  bound.outputChannels = channels == Channels::kBgr ? 3 : 0;
  const HeaderCheck check = CheckPictureBytes(bytes, bound);
  if (check != HeaderCheck::kFits) return Fail(error, std::string(FormatTag(format)) + ": " + HeaderCheckText(check));
  try {
    bool ok = false;
    if (format == Format::kGif) {
      ok = DecodeGif(bytes, out, error);
    } else if (format == Format::kPgx) {
      ok = DecodePgx(bytes, out, error);
    } else if (format == Format::kJ2k) {
      ok = DecodeJ2k(bytes, out, error);
    } else {
      const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8U, const_cast<std::uint8_t*>(bytes.data()));
      const int flags = channels == Channels::kBgr ? cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION
                                                   : cv::IMREAD_UNCHANGED;
      ok = FromMat(cv::imdecode(raw, flags), out, error);
    }
    if (!ok) return false;
    // Every reader's picture, checked before anything works on its pixels.
    if (out.empty() || (out.channels != 1 && out.channels != 3 && out.channels != 4) ||
        out.pixels.size() != out.stride() * static_cast<std::size_t>(out.height)) {
      out = Image{};
      return Fail(error, "not a picture");
    }
    if (channels == Channels::kAsStored && StoredAsOneBit(bytes, format)) MarkBilevel(out);
    if (channels == Channels::kBgr && out.channels != 3) {
      cv::Mat src(out.height, out.width, CV_8UC(out.channels), out.pixels.data()), bgr;
      cv::cvtColor(src, bgr, out.channels == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
      out.pixels.assign(bgr.data, bgr.data + bgr.total() * bgr.elemSize());
      out.channels = 3;
      out.bilevel = false;
    }
  } catch (const std::exception& e) {  // OpenCV's failures, and memory running out
    out = Image{};
    return Fail(error, e.what());
  }
  out.density = ReadDensity(bytes);
  return true;
}

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

bool DecodeFile(const std::string& path, Image& out, Channels channels, std::string* error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadFileBytes(path, bytes)) return Fail(error, "cannot read " + path);
  return Decode(bytes, out, channels, error);
}

Density ReadDensity(std::span<const std::uint8_t> bytes) {
  switch (SniffFormat(bytes)) {
    case Format::kJpeg: return JpegDensity(bytes);
    case Format::kPng: return PngDensity(bytes);
    case Format::kBmp: return BmpDensity(bytes);
    case Format::kTiff:  // libtiff reads the whole first directory
      return CheckPictureBytes(bytes, kKitBound) == HeaderCheck::kFits ? TiffDensity(bytes) : Density{};
    default: return {};
  }
}

Density ReadDensityFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (!ReadFileBytes(path, bytes)) return {};
  return ReadDensity(bytes);
}

}  // namespace imaging
