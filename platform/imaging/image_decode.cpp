// The kit's decoding: each format by its own reader (decoders.h), every picture within the call's
// budget, then brought to the channels asked for; and the resolution fields read straight from the
// file's headers.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <cerrno>
#include <exception>
#include <unistd.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/imaging/decoders.h"
#include "platform/imaging/image_kit.h"
#include "platform/imaging/picture_mat.h"
#include "platform/file_system.h"
#include "platform/imaging/tiff_memory.h"

namespace imaging {

namespace detail {

// Returns false whatever it is given, so a caller can set the message and leave with one "return
// Fail(...)"; a null error drops the text.
bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// The tag starts the "picture too large" messages. kUnknown breaks out of the switch to the
// neutral word at the end, so the result is never null.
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

}  // namespace detail

namespace {

using detail::Fail;

using Bytes = std::span<const std::uint8_t>;

std::uint32_t Be16(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }
std::uint32_t Be32(const std::uint8_t* p) {
  // The top byte is widened before the shift, because p[0] << 24 in plain int would run into the
  // sign bit for bytes of 0x80 and more.
  return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
// The result is signed, so a header field with its top bit set comes out negative and fails the
// callers' "< 40" and "> 0" tests.
std::int32_t Le32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | (p[1] << 8) | (p[2] << 16) |
                                   (std::uint32_t{p[3]} << 24));
}

int FromPerMetre(double perMetre) {
  // One inch is 0.0254 m: 11811 per metre gives 299.9994, rounded to 300. Zero and negative values
  // become 0, meaning no density.
  return perMetre > 0 ? static_cast<int>(std::lround(perMetre * 0.0254)) : 0;
}

Density JpegDensity(Bytes b) {
  // Segments up to the first scan; the JFIF APP0 segment carries the density.
  std::size_t i = 2;
  // i stands on a marker's 0xFF. Four bytes must remain, the marker and the length, before either
  // is read.
  while (i + 4 <= b.size() && b[i] == 0xFF) {
    const std::uint8_t marker = b[i + 1];
    // Start of scan or end of image: entropy-coded data or nothing follows, so there are no more
    // segments to step through.
    if (marker == 0xDA || marker == 0xD9) break;
    const std::size_t length = Be16(&b[i + 2]);
    // The length counts its own two bytes, so less than 2 is malformed; a segment running past the
    // buffer ends the walk before its body is touched.
    if (length < 2 || i + 2 + length > b.size()) break;
    const std::uint8_t* seg = &b[i + 4];
    // A length of 16 leaves 14 body bytes, enough for the reads up to seg[11].
    if (marker == 0xE0 && length >= 16 && std::memcmp(seg, "JFIF\0", 5) == 0) {
      const int unit = seg[7];
      const double x = Be16(seg + 8), y = Be16(seg + 10);
      // Unit 1 is dots per inch, taken as it is. Unit 2 is dots per centimetre: 118 * 2.54 =
      // 299.72, rounded to 300. With another unit the two numbers are just an aspect ratio, and no
      // density is returned.
      if (unit == 1) return {static_cast<int>(x), static_cast<int>(y)};
      if (unit == 2)
        return {static_cast<int>(std::lround(x * 2.54)), static_cast<int>(std::lround(y * 2.54))};
      return {};
    }
    // Two marker bytes plus the length: a segment of length 16 moves i on by 18.
    i += 2 + length;
  }
  return {};
}

Density PngDensity(Bytes b) {
  // Chunks start after the 8-byte signature. Each takes 12 bytes besides its data: length, type
  // and checksum.
  std::size_t i = 8;
  while (i + 12 <= b.size()) {
    const std::uint32_t length = Be32(&b[i]);
    const std::uint8_t* type = &b[i + 4];
    // The loop condition guarantees i + 12 <= b.size(), so the subtraction cannot wrap; adding
    // length to i instead would need its own overflow check.
    if (length > b.size() - i - 12) break;
    if (std::memcmp(type, "pHYs", 4) == 0 && length >= 9) {
      const std::uint8_t* d = &b[i + 8];
      if (d[8] != 1) return {};  // aspect ratio only
      return {FromPerMetre(Be32(d)), FromPerMetre(Be32(d + 4))};
    }
    // pHYs has to come before the image data, so the search ends at the first IDAT.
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
  // Both resolutions must be present; one alone gives no density.
  if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y))
    return {};
  // A file without the unit tag gets the standard's default, inches.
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
bool StoredAsOneBit(Bytes b, Format format) {
  switch (format) {
    // Bit count, a little-endian 16-bit value at offset 28; the header size is checked first,
    // since the old core header has other offsets.
    case Format::kBmp: return b.size() >= 30 && Le32(&b[14]) >= 40 && b[28] == 1 && b[29] == 0;
    // IHDR's data starts at offset 16 with width and height, so 24 is the bit depth and 25 the
    // colour type: 0 is grey, 3 a palette.
    case Format::kPng: return b.size() >= 26 && b[24] == 1 && (b[25] == 0 || b[25] == 3);
    case Format::kTiff: {
      detail::TiffMemory memory(b);
      TIFF* tif = memory.tiff();
      std::uint16_t bits = 0, samples = 0;
      // Unset tags take libtiff's defaults, so a file that leaves out both still counts as one bit
      // and one sample.
      return tif && TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) &&
             TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) && bits == 1 && samples == 1;
    }
    case Format::kJ2k:  // SIZ: one component (Csiz) of precision 1 (Ssiz)
      // The low seven bits of Ssiz hold the precision less one, so 0 means one bit; the mask drops
      // the sign flag.
      return b.size() >= 43 && Be16(&b[40]) == 1 && (b[42] & 0x7F) == 0;
    default: return false;
  }
}

// A one-bit picture as one channel of black and white (the decoders give grey, or colour for a
// palette); a palette of other colours stays as it is. False when the grey copy does not fit.
bool MarkBilevel(MatPicture& picture, PictureBudget& budget) {
  // Needs 8-bit samples, so DecodeToMatHere calls it after the depth conversion. Returning true
  // early means "not black and white, left as it is", which is no failure.
  cv::Mat& m = picture.pixels;
  if (m.channels() != 1 && m.channels() != 3) return true;
  for (int y = 0; y < m.rows; ++y) {
    const std::uint8_t* px = m.ptr<std::uint8_t>(y);
    for (int x = 0; x < m.cols; ++x, px += m.channels())
      if ((px[0] != 0 && px[0] != 255) || (m.channels() == 3 && (px[1] != px[0] || px[2] != px[0]))) return true;
  }
  if (m.channels() == 3) {
    // The grey copy is reserved while the colour picture's hold still stands, because both exist
    // until the assignment to m; then the new hold replaces the old one.
    BudgetHold grey(budget, m.total());
    if (!grey) return false;
    cv::Mat one;
    cv::extractChannel(m, one, 0);
    m = one;
    picture.hold = std::move(grey);
  }
  picture.bilevel = true;
  return true;
}

// Replaces the picture by what make gives, holding its bytes (bytes, known before) in place of the
// old picture's.
template <typename Make>
bool Convert(MatPicture& picture, PictureBudget& budget, std::uint64_t bytes, Make make) {
  // Taken before make runs, so a conversion that does not fit is refused without allocating, and
  // picture is left unchanged. Old and new pixels are both counted until the hold is moved over.
  BudgetHold hold(budget, bytes);
  if (!hold) return false;
  cv::Mat converted = make(picture.pixels);
  picture.pixels = converted;
  picture.hold = std::move(hold);
  // Brings the hold down to what the result really occupies, should bytes have been the larger.
  picture.hold.Shrink(converted.total() * converted.elemSize());
  return true;
}


}  // namespace

Format SniffFormat(std::span<const std::uint8_t> b) {
  // The length is passed separately because some signatures contain a zero byte, as TIFF's do,
  // where a string comparison would stop early.
  auto starts = [&](const char* magic, std::size_t n) { return b.size() >= n && std::memcmp(b.data(), magic, n) == 0; };
  auto space = [](std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  if (starts("\xFF\xD8", 2)) return Format::kJpeg;
  if (starts("\x89PNG\r\n\x1A\n", 8)) return Format::kPng;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return Format::kGif;
  if (starts("BM", 2)) return Format::kBmp;
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return Format::kTiff;
  if (starts("\xFF\x4F", 2)) return Format::kJ2k;
  // A JP2 file opens with a box: four bytes of length, then this type, hence the offset.
  if (b.size() >= 8 && std::memcmp(b.data() + 4, "jP  ", 4) == 0) return Format::kJp2;
  if (starts("PG", 2) && b.size() > 2 && (b[2] == ' ' || b[2] == '\t')) return Format::kPgx;
  // P1 to P6 followed by white space; P7 is not matched and ends as kUnknown.
  if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' && space(b[2])) return Format::kPnm;
  if (starts("\x59\xA6\x6A\x95", 4)) return Format::kSunRaster;
  return Format::kUnknown;
}

namespace {

// The format's reader as OpenCV's imdecode would read it, for the formats OpenCV reads.
bool DecodeLikeOpenCv(Format format, Bytes bytes, detail::CvRead read, PictureBudget& budget, MatPicture& out,
                      std::string* error) {
  switch (format) {
    case Format::kJpeg: return detail::DecodeJpeg(bytes, read, budget, out, error);
    case Format::kPng: return detail::DecodePng(bytes, read, budget, out, error);
    case Format::kTiff: return detail::DecodeTiff(bytes, read, budget, out, error);
    // From DecodeToMatHere just JP2 arrives here, since it sends bare code streams to DecodeJ2k;
    // DecodeLikeOpenCvColourHere sends both.
    case Format::kJ2k:
    case Format::kJp2: return detail::DecodeJpeg2000(bytes, read, budget, out, error);
    case Format::kBmp:
    case Format::kPnm:
    case Format::kSunRaster: return detail::DecodeOpenCvOwn(bytes, read, budget, out, error);
    default: return Fail(error, "not a picture this kit reads");
  }
}

bool Refuse(MatPicture& out, std::string* error, const std::string& text) {
  // Dropping the picture leaves the caller nothing half converted after a failure.
  out = MatPicture{};
  return Fail(error, text);
}

// What DecodeToMat takes after its reader, for the conversions below and then what its caller
// takes of the converted picture.
struct Conversions {
  const FollowOnScope* scope = nullptr;
  Channels channels;
  bool mayBeBilevel;
};

std::uint64_t AfterConversions(const void* context, int rows, int cols, int type) {
  // Foretells the bytes DecodeToMatHere's conversions will take for a picture of this size and
  // type, so its steps must stay in the same order as the ones there. A 100 x 100 grey picture of
  // 16 bits asked for as kBgr adds 10,000 for the 8-bit copy and 30,000 for the colour copy.
  const auto& c = *static_cast<const Conversions*>(context);
  const std::uint64_t pixels = std::uint64_t(rows) * cols;
  int channels = CV_MAT_CN(type);
  std::uint64_t bytes = 0;
  if (CV_MAT_DEPTH(type) != CV_8U) bytes += pixels * channels;
  if (channels == 2) bytes += pixels, channels = 1;
  // Worst case: whether a one-bit palette is really black and white is known just after decoding,
  // so the grey copy is counted whenever it may be needed.
  if (c.mayBeBilevel && channels == 3) bytes += pixels, channels = 1;
  if (c.channels == Channels::kBgr && channels != 3) bytes += pixels * 3, channels = 3;
  // What the caller will take is reckoned from the converted type, not from the reader's.
  return bytes + c.scope->outer(rows, cols, CV_8UC(channels));
}

}  // namespace

bool detail::DecodeToMatHere(Bytes bytes, Channels channels, PictureBudget& budget, MatPicture& out,
                             std::string* error) {
  out = MatPicture{};
  const Format format = SniffFormat(bytes);
  if (format == Format::kUnknown) return Fail(error, "not a picture this kit reads");
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return Fail(error, "picture file too large");
  const std::string tooLarge = std::string(detail::FormatTag(format)) + ": picture too large";
  // Only a read as stored keeps one bit a pixel as black and white (TIFF asks libtiff again).
  Conversions conversions{nullptr, channels, channels == Channels::kAsStored && StoredAsOneBit(bytes, format)};
  const FollowOnScope followOn(budget, &AfterConversions, &conversions);
  // The scope needs the conversions' address and they need the scope's, so the pointer is filled
  // in afterwards; it must be set before a reader starts, as AfterConversions dereferences it.
  conversions.scope = &followOn;
  try {
    bool ok = false;
    if (format == Format::kGif) ok = detail::DecodeGif(bytes, budget, out, error);
    else if (format == Format::kPgx) ok = detail::DecodePgx(bytes, budget, out, error);
    else if (format == Format::kJ2k) ok = detail::DecodeJ2k(bytes, budget, out, error);
    else
      ok = DecodeLikeOpenCv(format, bytes,
                            channels == Channels::kBgr ? detail::CvRead::kColour : detail::CvRead::kUnchanged, budget,
                            out, error);
    // The null error keeps the message the reader has already written.
    if (!ok) return Refuse(out, nullptr, "");
    // A reference to out.pixels itself, so after each Convert it shows the new picture.
    cv::Mat& m = out.pixels;
    // Deeper samples scaled to 8 bits, grey and alpha to grey.
    if (m.depth() != CV_8U) {
      // 65535 / 257 = 255, so the full 16-bit range maps exactly onto 8 bits. Other depths keep
      // their values, and convertTo saturates those outside 0 to 255.
      const double scale = m.depth() == CV_16U ? 1.0 / 257.0 : 1.0;
      if (!Convert(out, budget, m.total() * m.channels(), [scale](const cv::Mat& from) {
            cv::Mat eight;
            from.convertTo(eight, CV_8U, scale);
            return eight;
          }))
        return Refuse(out, error, tooLarge);
    }
    // Channel 0 is the grey one; the alpha is dropped.
    if (m.channels() == 2 && !Convert(out, budget, m.total(), [](const cv::Mat& from) {
          cv::Mat grey;
          cv::extractChannel(from, grey, 0);
          return grey;
        }))
      return Refuse(out, error, tooLarge);
    // Every reader's picture, checked before anything works on its pixels.
    if (m.empty() || (m.channels() != 1 && m.channels() != 3 && m.channels() != 4) || !m.isContinuous())
      return Refuse(out, error, "not a picture");
    if (conversions.mayBeBilevel && !MarkBilevel(out, budget))
      return Refuse(out, error, tooLarge);
    if (channels == Channels::kBgr) {
      // The flag goes with one channel, and the result here has three.
      out.bilevel = false;
      if (m.channels() != 3 && !Convert(out, budget, m.total() * 3, [](const cv::Mat& from) {
            cv::Mat bgr;
            cv::cvtColor(from, bgr, from.channels() == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
            return bgr;
          }))
        return Refuse(out, error, tooLarge);
    }
  } catch (const std::exception& e) {  // OpenCV's failures, and memory running out
    return Refuse(out, error, e.what());
  }
  // Read from the file's headers, so it does not depend on which reader made the pixels.
  out.density = ReadDensity(bytes);
  out.format = format;
  return true;
}

// Unlike DecodeToMatHere it converts nothing and leaves the density unset: the reader must itself
// give 8-bit BGR, or the picture is refused. GIF and PGX are turned away first, having no case in
// DecodeLikeOpenCv.
bool detail::DecodeLikeOpenCvColourHere(Bytes bytes, PictureBudget& budget, MatPicture& out, std::string* error) {
  out = MatPicture{};
  const Format format = SniffFormat(bytes);
  if (format == Format::kUnknown || format == Format::kGif || format == Format::kPgx)
    return Fail(error, "not a picture this kit reads");
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return Fail(error, "picture file too large");
  try {
    if (!DecodeLikeOpenCv(format, bytes, detail::CvRead::kColour, budget, out, error)) return Refuse(out, nullptr, "");
  } catch (const std::exception& e) {
    return Refuse(out, error, e.what());
  }
  if (out.pixels.type() != CV_8UC3 || !out.pixels.isContinuous()) return Refuse(out, error, "not a picture");
  out.format = format;
  return true;
}

namespace {

// The kit's own copy of a decoded picture, counted with it before it is decoded.
std::uint64_t KitCopy(const void*, int rows, int cols, int type) { return std::uint64_t(rows) * cols * CV_ELEM_SIZE(type); }

bool CopyOut(const MatPicture& picture, PictureBudget& budget, Image& out, std::string* error) {
  const cv::Mat& m = picture.pixels;
  const std::uint64_t size = m.total() * m.elemSize();
  // The Mat is still held while its copy is made, so the budget has to cover both.
  BudgetHold held(budget, size);
  if (!held) return Fail(error, std::string(detail::FormatTag(picture.format)) + ": picture too large");
  try {
    out.pixels.resize(size);
    // Rows are written without padding, so the Image's stride is width times channels.
    const std::size_t row = static_cast<std::size_t>(m.cols) * m.elemSize();
    for (int y = 0; y < m.rows; ++y) std::memcpy(out.pixels.data() + row * y, m.ptr(y), row);
  } catch (const std::exception& e) {
    out = Image{};
    return Fail(error, e.what());
  }
  out.width = m.cols;
  out.height = m.rows;
  out.channels = m.channels();
  out.bilevel = picture.bilevel;
  out.density = picture.density;
  return true;
}

}  // namespace

bool Decode(std::span<const std::uint8_t> bytes, Image& out, Channels channels, std::string* error) {
  out = Image{};
  // A copy of the kit's budget, so each call starts with the full allowance. It is declared before
  // the scope and the picture that use it and is therefore destroyed after them.
  PictureBudget budget = kKitBudget;
  const FollowOnScope copy(budget, &KitCopy, nullptr);
  MatPicture picture;
  return DecodeToMat(bytes, channels, budget, picture, error) && CopyOut(picture, budget, out, error);
}

// Same order as in Decode: the scope for the final copy is in place before any decoding starts.
bool DecodeFile(const std::string& path, Image& out, Channels channels, std::string* error) {
  out = Image{};
  PictureBudget budget = kKitBudget;
  const FollowOnScope copy(budget, &KitCopy, nullptr);
  MatPicture picture;
  return DecodeFileToMat(path, channels, budget, picture, error) && CopyOut(picture, budget, out, error);
}

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::uint64_t size = 0;
  const int fd = platform::OpenRegularFile(path, &size);
  if (fd < 0) return false;
  bool ok = true;
  try {
    // The size found on opening bounds the read; bytes added to the file later are not taken. The
    // try makes sure the descriptor is closed even when this allocation throws.
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t have = 0;
    while (have < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
      // A read broken off by a signal is repeated; short reads are added up in have.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);  // a file cut short while read
  } catch (const std::exception&) {
    ok = false;
  }
  ::close(fd);
  return ok;
}

Density ReadDensity(std::span<const std::uint8_t> bytes) {
  switch (SniffFormat(bytes)) {
    case Format::kJpeg: return JpegDensity(bytes);
    case Format::kPng: return PngDensity(bytes);
    case Format::kBmp: return BmpDensity(bytes);
    case Format::kTiff: return TiffDensity(bytes);
    // Formats without a case have no density read for them and give the empty value.
    default: return {};
  }
}

Density ReadDensityFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  // An unreadable file looks the same to the caller as one without a density.
  if (!ReadFileBytes(path, bytes)) return {};
  return ReadDensity(bytes);
}

}  // namespace imaging
