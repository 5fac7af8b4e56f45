// JPEG 2000 files (JP2) and codestreams (J2K) through OpenJPEG.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include <openjpeg.h>

#include "platform/imaging/jpeg2000_measure.h"
#include "platform/imaging/opj_memory.h"
#include "recognition/facematch/image_loader.h"
#include "recognition/facematch/image_readers.h"

namespace facematch {

namespace {

void Quiet(const char*, void*) {}

// A component sample as 8 bits: signed samples are lifted, deeper ones shifted down.
unsigned Sample(const opj_image_comp_t& c, std::size_t i) {
  int v = c.data[i];
  if (c.sgnd) v += 1 << (c.prec - 1);
  if (c.prec > 8) v >>= (c.prec - 8);
  return static_cast<unsigned>(std::clamp(v, 0, 255));
}

// One or three components of 8 bits are taken as they are; two, four or more, or another
// precision, are brought to 8-bit sRGB first.
bool NeedsSrgb(const opj_image_t& image) {
  if (image.numcomps == 2 || image.numcomps >= 4) return true;
  for (OPJ_UINT32 i = 0; i < image.numcomps; ++i)
    if (image.comps[i].prec != 8) return true;
  return false;
}

// Reads any component set as 8-bit R, G, B per pixel of component 0's grid: the colour
// channels (those not marked as alpha) are taken in the picture's colour space; a codestream
// names none, so three or more channels are RGB and fewer grey. Samples are scaled from their
// full range, and components sampled more coarsely are read at the nearest sample.
class SrgbConverter {
 public:
  SrgbConverter(const opj_image_t& image, int width, int height) : width_(width), height_(height) {
    for (OPJ_UINT32 i = 0; i < image.numcomps; ++i)
      if (!image.comps[i].alpha) colour_.push_back(&image.comps[i]);
    if (colour_.empty()) colour_.push_back(&image.comps[0]);
    const std::size_t n = colour_.size();
    switch (image.color_space) {
      case OPJ_CLRSPC_GRAY: space_ = kGrey; break;
      case OPJ_CLRSPC_SRGB: space_ = kRgb; break;
      case OPJ_CLRSPC_SYCC:
      case OPJ_CLRSPC_EYCC: space_ = kYcc; break;
      case OPJ_CLRSPC_CMYK: space_ = kCmyk; break;
      default: space_ = n >= 3 ? kRgb : kGrey; break;
    }
    if ((space_ == kCmyk && n < 4) || ((space_ == kRgb || space_ == kYcc) && n < 3)) space_ = kGrey;
  }

  void Pixel(int x, int y, unsigned rgb[3]) const {
    double r = 0, g = 0, b = 0;
    switch (space_) {
      case kGrey:
        r = g = b = Unit(0, x, y);
        break;
      case kRgb:
        r = Unit(0, x, y), g = Unit(1, x, y), b = Unit(2, x, y);
        break;
      case kYcc: {
        const double l = Unit(0, x, y), cb = Unit(1, x, y) - 0.5, cr = Unit(2, x, y) - 0.5;
        r = l + 1.402 * cr;
        g = l - 0.344136 * cb - 0.714136 * cr;
        b = l + 1.772 * cb;
        break;
      }
      case kCmyk: {
        const double k = 1 - Unit(3, x, y);
        r = (1 - Unit(0, x, y)) * k, g = (1 - Unit(1, x, y)) * k, b = (1 - Unit(2, x, y)) * k;
        break;
      }
    }
    rgb[0] = Byte(r), rgb[1] = Byte(g), rgb[2] = Byte(b);
  }

 private:
  enum Space { kGrey, kRgb, kYcc, kCmyk };

  double Unit(std::size_t channel, int x, int y) const {
    const opj_image_comp_t& c = *colour_[channel];
    const std::size_t cx = std::min<std::size_t>(c.w - 1, static_cast<std::size_t>(x) * c.w / width_);
    const std::size_t cy = std::min<std::size_t>(c.h - 1, static_cast<std::size_t>(y) * c.h / height_);
    double v = c.data[cy * c.w + cx];
    if (c.sgnd) v += std::ldexp(1.0, static_cast<int>(c.prec) - 1);
    return v / (std::ldexp(1.0, static_cast<int>(c.prec)) - 1);
  }
  static unsigned Byte(double unit) { return static_cast<unsigned>(std::lround(std::clamp(unit, 0.0, 1.0) * 255)); }

  int width_, height_;
  std::vector<const opj_image_comp_t*> colour_;
  Space space_ = kGrey;
};

// 1 to 64 components of 1 to 31 bits whose samples (four bytes each as decoded) stay within the
// pixel buffer limit. The loader bounded the header before the library read it; this checks what
// the library made of it.
bool HeaderFits(const opj_image_t& image) {
  if (image.numcomps == 0 || image.numcomps > 64 || !image.comps) return false;
  std::size_t samples = 0;
  for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
    const opj_image_comp_t& c = image.comps[i];
    if (c.prec < 1 || c.prec > 31 || c.w == 0 || c.h == 0 || c.w > 0x7FFFFFFF || c.h > 0x7FFFFFFF) return false;
    const std::size_t n = static_cast<std::size_t>(c.w) * c.h;
    if (n > kMaxPixelBytes / 4) return false;
    samples += n;
  }
  return samples <= kMaxPixelBytes / 4;
}

}  // namespace

bool ReadJpeg2000(const PictureSource& source, const PictureOutputs& out, int request, bool codestream,
                  imaging::PictureBudget& budget) {
  // The bytes in memory, so that what is measured is what the library reads.
  std::vector<unsigned char> file;
  imaging::BudgetHold fileHold;
  imaging::OpjMemory memory{{source.data, source.size}};
  if (source.path) {
    if (!ReadWholeFile(source.path, file, budget.left() / 2)) return false;
    fileHold = imaging::BudgetHold(budget, file.capacity());
    if (!fileHold) return false;
    memory = imaging::OpjMemory{{file.data(), file.size()}};
  }
  const std::span<const std::uint8_t> bytes = memory.bytes;
  // The tile grid bounds what reading the header sets up.
  if (imaging::Jpeg2000TilesFit(bytes) != imaging::Jpeg2000Check::kFits) return false;
  opj_codec_t* codec = opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  if (!codec) return false;
  opj_set_info_handler(codec, Quiet, nullptr);
  opj_set_warning_handler(codec, Quiet, nullptr);
  opj_set_error_handler(codec, Quiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_stream_t* stream = imaging::OpenOpjMemoryStream(memory);
  opj_image_t* image = nullptr;
  bool ok = stream && opj_setup_decoder(codec, &parameters) && opj_read_header(stream, codec, &image);
  if (ok) ok = HeaderFits(*image);
  // What OpenJPEG holds to decode it, and the pixels handed out (up to three bytes a pixel).
  imaging::BudgetHold work;
  if (ok && out.pixels) {
    imaging::Jpeg2000Cost cost;
    ok = imaging::MeasureJpeg2000(bytes, codec, *image, cost) == imaging::Jpeg2000Check::kFits &&
         budget.PixelsFit(image->comps[0].w, image->comps[0].h);
    if (ok) {
      budget.WillDecode(static_cast<int>(image->comps[0].h), static_cast<int>(image->comps[0].w),
                        static_cast<int>(image->numcomps), image->comps[0].prec > 8 ? 2 : 1);
      work = imaging::BudgetHold(
          budget, cost.libraryBytes + std::uint64_t{image->comps[0].w} * image->comps[0].h * 3);
    }
    ok = ok && work;
  }
  if (ok && out.pixels) ok = opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
  if (stream) opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  if (ok && out.pixels) {
    for (OPJ_UINT32 i = 0; i < image->numcomps && ok; ++i) ok = image->comps[i].data != nullptr;
  }
  if (!ok) {
    if (image) opj_image_destroy(image);
    return false;
  }
  const opj_image_comp_t* c = image->comps;
  const bool srgb = NeedsSrgb(*image);
  // Colour when three components agree in size and precision (sRGB always does); otherwise the
  // first component is the grey picture.
  const bool colour = srgb || (image->numcomps == 3 && c[1].w == c[0].w && c[2].w == c[0].w &&
                               c[1].h == c[0].h && c[2].h == c[0].h && c[1].prec == c[0].prec &&
                               c[2].prec == c[0].prec);
  const int width = static_cast<int>(c[0].w);
  const int height = static_cast<int>(c[0].h);
  *out.dpi = 0;
  int mode = request;
  if (request < 0) mode = colour ? kModeRgb : kModeGrey;
  if (!out.pixels) {
    *out.width = width;
    *out.height = height;
    *out.mode = colour ? kModeRgb : kModeGrey;
    opj_image_destroy(image);
    return true;
  }
  unsigned char* pixels = AllocatePixels(width, height, mode);
  if (!pixels) {
    opj_image_destroy(image);
    return false;
  }
  unsigned char* dst = pixels;
  const std::size_t count = static_cast<std::size_t>(width) * height;
  if (srgb) {
    const SrgbConverter converter(*image, width, height);
    unsigned rgb[3];
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        converter.Pixel(x, y, rgb);
        if (mode == kModeRgb) PutPixel(dst, kModeRgb, rgb[0], rgb[1], rgb[2], 255);
        else if (mode == kModeGreen) *dst++ = static_cast<unsigned char>(rgb[1]);
        else *dst++ = Luma(rgb[0], rgb[1], rgb[2]);
      }
  }
  for (std::size_t i = 0; i < count && !srgb; ++i) {
    if (colour) {
      const unsigned r = Sample(c[0], i), g = Sample(c[1], i), b = Sample(c[2], i);
      if (mode == kModeRgb) PutPixel(dst, kModeRgb, r, g, b, 255);
      else if (mode == kModeGreen) *dst++ = static_cast<unsigned char>(g);
      else *dst++ = Luma(r, g, b);
    } else {
      const unsigned v = Sample(c[0], i);
      if (mode == kModeRgb) {
        dst[0] = dst[1] = dst[2] = static_cast<unsigned char>(v);
        dst += 3;
      } else {
        *dst++ = static_cast<unsigned char>(v);
      }
    }
  }
  opj_image_destroy(image);
  *out.pixels = pixels;
  *out.width = width;
  *out.height = height;
  *out.mode = mode;
  return true;
}

}  // namespace facematch
