// PNG through libpng, asked for the same transformations as OpenCV's imdecode asks for, so the
// pixels are the ones imdecode gives. libpng reads the header; the picture and libpng's own buffers
// are taken from the budget before anything is allocated for them.
#include <csetjmp>
#include <cstring>
#include <vector>

#include "platform/imaging/decoders.h"
#include "platform/imaging/png_limits.h"

namespace imaging::detail {

namespace {

struct MemorySource {
  Bytes bytes;
  std::size_t at = 0;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (count > source->bytes.size() - source->at) png_error(png, "data cut short");
  std::memcpy(out, source->bytes.data() + source->at, count);
  source->at += count;
}

// Runs work with libpng's errors returning here: false when libpng gave up. Nothing in work may
// own memory across a libpng call; what it makes lives in the caller's objects.
template <typename Work>
bool Guarded(png_structp png, Work&& work) {
  if (setjmp(png_jmpbuf(png))) return false;
  return work();
}

struct PngStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop endInfo = nullptr;
  ~PngStructs() { png_destroy_read_struct(&png, &info, &endInfo); }
};

// The matrix imdecode makes for the picture: blue, green, red at 8 bits for a colour read; as
// stored otherwise (grey, or colour with alpha where the picture has alpha or transparency for
// colour samples, at 8 or 16 bits).
int MatTypeFor(png_structp png, png_infop info, CvRead read) {
  if (read == CvRead::kColour) return CV_8UC3;
  int channels = 1;
  switch (png_get_color_type(png, info)) {
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_PALETTE: {
      png_bytep alpha = nullptr;
      int entries = 0;
      png_color_16p colour = nullptr;
      png_get_tRNS(png, info, &alpha, &entries, &colour);
      channels = entries > 0 ? 4 : 3;
      break;
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: break;  // grey, its transparency left aside
  }
  return CV_MAKETYPE(png_get_bit_depth(png, info) == 16 ? CV_16U : CV_8U, channels);
}

// The transformations to that matrix: 16-bit samples cut to 8 for an 8-bit matrix or put in the
// machine's order, alpha dropped below four channels and made from transparency at four, palettes
// and grey of fewer than 8 bits spread to 8, colour as blue, green, red and grey copied to colour
// where the matrix has colour.
void SetTransformations(png_structp png, png_infop info, int type) {
  const int colourType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (CV_MAT_DEPTH(type) == CV_8U && depth == 16) png_set_strip_16(png);
  else png_set_swap(png);
  if (CV_MAT_CN(type) < 4) png_set_strip_alpha(png);
  else png_set_tRNS_to_alpha(png);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  const bool colourStored = (colourType & PNG_COLOR_MASK_COLOR) != 0;
  if (!colourStored && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (CV_MAT_CN(type) > 1) {
    if (colourStored) png_set_bgr(png);
    else png_set_gray_to_rgb(png);
  } else {
    png_set_rgb_to_gray(png, 1, 0.299, 0.587);
  }
  png_set_interlace_handling(png);
}

}  // namespace

bool DecodePng(Bytes bytes, CvRead read, PictureBudget& budget, MatPicture& out, std::string* error) {
  std::string message;
  PngStructs s;
  s.png = CreatePngReader(&message);
  if (!s.png) return Fail(error, "png: out of memory");
  s.info = png_create_info_struct(s.png);
  s.endInfo = png_create_info_struct(s.png);
  if (!s.info || !s.endInfo) return Fail(error, "png: out of memory");
  MemorySource source{bytes};
  png_set_read_fn(s.png, &source, ReadFromMemory);
  LimitPngRead(s.png, budget);

  cv::Mat pixels;
  BudgetHold hold;
  std::vector<png_bytep> rows;
  bool tooLarge = false;
  const bool done = Guarded(s.png, [&] {
    png_read_info(s.png, s.info);
    const png_uint_32 width = png_get_image_width(s.png, s.info);
    const png_uint_32 height = png_get_image_height(s.png, s.info);
    if (!budget.PixelsFit(width, height)) return !(tooLarge = true);
    const int type = MatTypeFor(s.png, s.info, read);
    budget.WillDecode(static_cast<int>(height), static_cast<int>(width), png_get_channels(s.png, s.info),
                      png_get_bit_depth(s.png, s.info) == 16 ? 2 : 1);
    const std::uint64_t pictureBytes = std::uint64_t{width} * height * CV_ELEM_SIZE(type);
    hold = BudgetHold(budget, pictureBytes + height * sizeof(png_bytep) + PngDecoderBytes(s.png, s.info) +
                                  budget.AfterDecode(static_cast<int>(height), static_cast<int>(width), type));
    if (!hold) return !(tooLarge = true);
    SetTransformations(s.png, s.info, type);
    png_read_update_info(s.png, s.info);
    if (png_get_rowbytes(s.png, s.info) != std::uint64_t{width} * CV_ELEM_SIZE(type)) {
      message = "unexpected row size";
      return false;
    }
    pixels.create(static_cast<int>(height), static_cast<int>(width), type);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.ptr<png_byte>(static_cast<int>(y));
    png_read_image(s.png, rows.data());
    png_read_end(s.png, s.endInfo);
    return true;
  });
  if (tooLarge) return Fail(error, "png: picture too large");
  if (!done) return Fail(error, "png: " + (message.empty() ? std::string("damaged") : message));
  hold.Shrink(pixels.total() * pixels.elemSize());
  out.pixels = pixels;
  out.hold = std::move(hold);
  return true;
}

}  // namespace imaging::detail
