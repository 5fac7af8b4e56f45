// The formats OpenCV reads with code of its own (BMP, PNM, Sun raster). There is no library to ask
// for their headers, so they are read here exactly as OpenCV 4.6's readers read them (the same
// fields, checks and text rules), to count the picture imdecode makes and the row buffers its reader
// keeps before imdecode allocates them.
#include <cctype>
#include <opencv2/imgcodecs.hpp>

#include "platform/imaging/decoders.h"
#include "platform/imaging/opencv_codecs.h"

namespace imaging::detail {

namespace {

// imdecode's own limits on a picture's sides and pixels.
constexpr std::int64_t kCvMaxSide = std::int64_t{1} << 20;
constexpr std::int64_t kCvMaxPixels = std::int64_t{1} << 30;

// Reading as OpenCV's byte stream reads: a read past the end ends the header (OpenCV throws).
class Stream {
 public:
  explicit Stream(Bytes bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }
  int Byte() {
    if (at_ >= bytes_.size()) {
      ok_ = false;
      return -1;
    }
    return bytes_[at_++];
  }
  void Skip(std::int64_t count) { at_ = count < 0 ? at_ : at_ + static_cast<std::size_t>(count); }
  std::int32_t Word16Le() {  // unsigned, as OpenCV's getWord
    const int a = Byte(), b = Byte();
    return ok_ ? a | (b << 8) : 0;
  }
  std::int32_t DWordLe() {
    const int a = Byte(), b = Byte(), c = Byte(), d = Byte();
    return ok_ ? static_cast<std::int32_t>(std::uint32_t(a) | (std::uint32_t(b) << 8) | (std::uint32_t(c) << 16) |
                                           (std::uint32_t(d) << 24))
               : 0;
  }
  std::int32_t DWordBe() {
    const int a = Byte(), b = Byte(), c = Byte(), d = Byte();
    return ok_ ? static_cast<std::int32_t>((std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) |
                                           (std::uint32_t(c) << 8) | std::uint32_t(d))
               : 0;
  }
  bool Get(std::size_t count) {  // reads count bytes it does not keep
    if (count > bytes_.size() - std::min(at_, bytes_.size())) return ok_ = false;
    at_ += count;
    return true;
  }
  const std::uint8_t* here() const { return bytes_.data() + at_; }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// A palette of colours other than greys, as OpenCV decides it (the first 1 << bits entries, four
// bytes each: blue, green, red, unused).
bool ColourPalette(const std::uint8_t* palette, int bits) {
  const int count = 1 << bits;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* p = palette + 4 * i;
    if (p[0] != p[1] || p[1] != p[2]) return true;
  }
  return false;
}

bool ReadBmpHeader(Bytes bytes, OpenCvOwnHeader& h) {
  constexpr std::int32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3;
  Stream s(bytes);
  s.Skip(10);
  s.DWordLe();  // the pixels' offset
  const std::int32_t size = s.DWordLe();
  if (!s.ok() || size <= 0) return false;
  std::int64_t width = 0, height = 0;
  int bits = 0;
  bool colour = false, result = false;
  std::int32_t compression = kRgb;
  std::uint8_t palette[256 * 4] = {};
  if (size >= 36) {
    width = s.DWordLe();
    height = s.DWordLe();
    bits = s.DWordLe() >> 16;
    compression = s.DWordLe();
    if (!s.ok() || compression < 0 || compression > kBitfields) return false;
    s.Skip(12);
    const std::int32_t used = s.DWordLe();
    s.Skip(std::int64_t{size} - 36);
    if (!s.ok()) return false;
    if (width > 0 && height != 0 &&
        (((bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32) && compression == kRgb) ||
         ((bits == 16 || bits == 32) && (compression == kRgb || compression == kBitfields)) ||
         (bits == 4 && compression == kRle4) || (bits == 8 && compression == kRle8))) {
      colour = result = true;
      if (bits <= 8) {
        if (used < 0 || used > 256) return false;
        const std::size_t entries = used == 0 ? std::size_t{1} << bits : static_cast<std::size_t>(used);
        const std::uint8_t* from = s.here();
        if (!s.Get(entries * 4)) return false;
        std::copy(from, from + entries * 4, palette);
        colour = ColourPalette(palette, bits);
      } else if (bits == 16 && compression == kBitfields) {
        const std::int32_t red = s.DWordLe(), green = s.DWordLe(), blue = s.DWordLe();
        if (!s.ok()) return false;
        const bool known = blue == 0x1f && ((green == 0x3e0 && red == 0x7c00) || (green == 0x7e0 && red == 0xf800));
        if (!known) result = false;
      }
    }
  } else if (size == 12) {
    width = s.Word16Le();
    height = s.Word16Le();
    bits = s.DWordLe() >> 16;
    if (!s.ok()) return false;
    if (width > 0 && height != 0 && (bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32)) {
      if (bits <= 8 && !s.Get((std::size_t{1} << bits) * 3)) return false;
      result = true;
    }
  }
  if (!result || height == INT32_MIN) return false;
  h.width = width;
  h.height = height < 0 ? -height : height;
  h.channels = colour ? (bits == 32 && compression != kRgb ? 4 : 3) : 1;
  h.sampleBytes = 1;
  // The row as stored and a row of colour for a grey read.
  h.rowBuffers = static_cast<std::uint64_t>((width * (bits == 16 ? 16 : bits) + 7) / 8 + 3 + 32) + width * 3 + 32;
  return true;
}

// A decimal number as OpenCV's PNM reader takes it: white space and comments before it (a comment
// runs from '#' to a carriage return or a line feed), then digits up to a byte that is not one,
// which is read too; no more than INT_MAX.
bool PnmNumber(Stream& s, std::int64_t& value) {
  int code = s.Byte();
  while (s.ok() && !std::isdigit(code)) {
    if (code == '#') {
      do code = s.Byte();
      while (s.ok() && code != '\n' && code != '\r');
      code = s.Byte();
    } else if (std::isspace(code)) {
      while (s.ok() && std::isspace(code)) code = s.Byte();
    } else {
      return false;
    }
  }
  if (!s.ok()) return false;
  value = 0;
  do {
    value = value * 10 + (code - '0');
    if (value > INT32_MAX) return false;
    code = s.Byte();
  } while (s.ok() && std::isdigit(code));
  return s.ok();
}

bool ReadPnmHeader(Bytes bytes, OpenCvOwnHeader& h) {
  Stream s(bytes);
  if (s.Byte() != 'P') return false;
  const int kind = s.Byte();
  if (kind < '1' || kind > '6') return false;
  const int bits = kind == '1' || kind == '4' ? 1 : kind == '2' || kind == '5' ? 8 : 24;
  std::int64_t width = 0, height = 0, top = 1;
  if (!PnmNumber(s, width) || !PnmNumber(s, height)) return false;
  if (bits != 1 && !PnmNumber(s, top)) return false;
  if (top > 65535 || width <= 0 || height <= 0 || top <= 0) return false;
  h.width = width;
  h.height = height;
  h.channels = bits == 24 ? 3 : 1;
  h.sampleBytes = top > 255 ? 2 : 1;
  // A row as read (two bytes a sample at most) and a row of digits for a bitmap in text.
  h.rowBuffers = static_cast<std::uint64_t>(width) * 3 * 2 + static_cast<std::uint64_t>(width);
  return true;
}

bool ReadSunRasterHeader(Bytes bytes, OpenCvOwnHeader& h) {
  constexpr std::int32_t kOld = 0, kStandard = 1, kNoMap = 0, kRgbMap = 1;
  Stream s(bytes);
  s.Skip(4);
  const std::int64_t width = s.DWordBe(), height = s.DWordBe();
  const std::int32_t bits = s.DWordBe();
  s.Skip(4);
  const std::int32_t encoding = s.DWordBe(), mapType = s.DWordBe(), mapLength = s.DWordBe();
  if (!s.ok()) return false;
  const std::int64_t paletteBytes = bits >= 0 && bits <= 8 ? 3 << bits : 3;
  if (!(width > 0 && height > 0 && (bits == 1 || bits == 8 || bits == 24 || bits == 32) &&
        (encoding == kOld || encoding == kStandard) &&
        ((mapType == kNoMap && mapLength == 0) ||
         (mapType == kRgbMap && mapLength <= paletteBytes && mapLength > 0 && bits <= 8))))
    return false;
  bool colour = bits > 8;
  if (mapLength != 0) {
    const std::uint8_t* map = s.here();
    if (!s.Get(static_cast<std::size_t>(mapLength))) return false;
    const int entries = mapLength / 3;
    std::uint8_t palette[256 * 4] = {};
    for (int i = 0; i < entries; ++i) {
      palette[4 * i] = map[i + 2 * entries];
      palette[4 * i + 1] = map[i + entries];
      palette[4 * i + 2] = map[i];
    }
    colour = ColourPalette(palette, bits);
  }
  h.width = width;
  h.height = height;
  h.channels = colour ? 3 : 1;
  h.sampleBytes = 1;
  h.rowBuffers = static_cast<std::uint64_t>((width * bits + 7) / 8 + 1 + 32) + width * 3 + 32;
  return true;
}

}  // namespace

bool ReadOpenCvOwnHeader(Bytes bytes, OpenCvOwnHeader& header) {
  header = OpenCvOwnHeader{};
  switch (SniffFormat(bytes)) {
    case Format::kBmp: return ReadBmpHeader(bytes, header);
    case Format::kPnm: return ReadPnmHeader(bytes, header);
    case Format::kSunRaster: return ReadSunRasterHeader(bytes, header);
    default: return false;
  }
}

bool DecodeOpenCvOwn(Bytes bytes, CvRead read, PictureBudget& budget, MatPicture& out, std::string* error) {
  const std::string tag = FormatTag(SniffFormat(bytes));
  OpenCvOwnHeader header;
  if (!ReadOpenCvOwnHeader(bytes, header)) return Fail(error, tag + ": bad header");
  if (!budget.PixelsFit(header.width, header.height) || header.width > kCvMaxSide || header.height > kCvMaxSide ||
      header.width * header.height > kCvMaxPixels)
    return Fail(error, tag + ": picture too large");
  budget.WillDecode(static_cast<int>(header.height), static_cast<int>(header.width), header.channels,
                    header.sampleBytes);
  const std::uint64_t pixelBytes = read == CvRead::kColour ? 3 : header.channels * header.sampleBytes;
  const int type = read == CvRead::kColour ? CV_8UC3 : CvTypeOf(header.sampleBytes, header.channels);
  BudgetHold hold(budget, header.width * header.height * pixelBytes + header.rowBuffers +
                              budget.AfterDecode(static_cast<int>(header.height), static_cast<int>(header.width), type));
  if (!hold) return Fail(error, tag + ": picture too large");
  const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8U, const_cast<std::uint8_t*>(bytes.data()));
  const int flags = read == CvRead::kColour ? cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION : cv::IMREAD_UNCHANGED;
  cv::Mat pixels = CvImdecode(raw, flags);
  if (pixels.empty()) return Fail(error, tag + ": not a picture OpenCV reads");
  hold.Shrink(pixels.total() * pixels.elemSize());
  out.pixels = pixels;
  out.hold = std::move(hold);
  return true;
}

}  // namespace imaging::detail
