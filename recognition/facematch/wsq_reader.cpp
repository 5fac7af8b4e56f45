// WSQ pictures for the loader: grey, or grey spread over R, G and B when mode 0 is asked for. The
// size reported and the size decoded are both the decoder's own: the last frame header.
#include <cstring>

#include "recognition/facematch/image_loader.h"
#include "recognition/facematch/image_readers.h"
#include "recognition/facematch/wsq_decoder.h"

namespace facematch {

namespace {
constexpr std::size_t kMaxWsqFile = 64u << 20;
}

bool ReadWsqPicture(const PictureSource& source, const PictureOutputs& out, int request,
                    imaging::PictureBudget& budget) {
  std::vector<unsigned char> file;
  const unsigned char* data = source.data;
  std::size_t size = source.size;
  if (source.path) {
    if (!ReadWholeFile(source.path, file, kMaxWsqFile)) return false;
    data = file.data();
    size = file.size();
  }
  imaging::BudgetHold bytes(budget, file.size());
  if (!bytes) return false;
  WsqPicture picture;
  if (!out.pixels) {
    if (!ReadWsqHeader(data, size, picture)) return false;
    *out.dpi = picture.ppi;
    *out.width = picture.width;
    *out.height = picture.height;
    *out.mode = kModeGrey;
    return true;
  }
  // The decoder checks the frame it decodes and takes its work and its picture from the budget.
  if (!DecodeWsq(data, size, picture, nullptr, &budget)) return false;
  const int mode = request == kModeRgb ? kModeRgb : kModeGrey;
  *out.dpi = picture.ppi;
  imaging::BudgetHold handed(budget, picture.pixels.size() * static_cast<std::size_t>(BytesPerPixel(mode)));
  if (!handed) return false;
  unsigned char* pixels = AllocatePixels(picture.width, picture.height, mode);
  if (!pixels) return false;
  if (mode == kModeGrey) {
    std::memcpy(pixels, picture.pixels.data(), picture.pixels.size());
  } else {
    unsigned char* dst = pixels;
    for (unsigned char v : picture.pixels) {
      dst[0] = dst[1] = dst[2] = v;
      dst += 3;
    }
  }
  *out.pixels = pixels;
  *out.width = picture.width;
  *out.height = picture.height;
  *out.mode = mode;
  return true;
}

}  // namespace facematch
