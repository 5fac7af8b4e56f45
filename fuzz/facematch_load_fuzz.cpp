#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "recognition/facematch/image_loader.h"
#include "recognition/facematch/image_readers.h"
#include "recognition/facematch/wsq_decoder.h"

// Any bytes: the loader (as its decoding worker runs it) answers a picture of consistent size or nothing, and the WSQ decoder a
// picture or an error; neither may read or write outside its buffers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 22)) return 0;
  const int request = static_cast<int>(data[0] % 8) - 4;
  unsigned char* pixels = nullptr;
  int width = -1, height = -1, mode = -1, dpi = -1;
  // Headers first; pictures that only declare a huge size (a few bytes of JPEG may stand for
  // hundreds of megapixels of grey) are decoded slowly, not wrongly, and would only time out.
  imaging::PictureBudget report = facematch::LoaderBudget(false);
  if (facematch::LoadMemoryHere(nullptr, &width, &height, &mode, &dpi, request, data + 1, static_cast<int>(size - 1),
                                report) &&
      static_cast<long>(width) * height > (1L << 22))
    return 0;
  imaging::PictureBudget budget = facematch::LoaderBudget(true);
  const int format = facematch::LoadMemoryHere(&pixels, &width, &height, &mode, &dpi, request, data + 1,
                                               static_cast<int>(size - 1), budget);
  if (format) {
    const std::size_t bytes = static_cast<std::size_t>(width) * height * facematch::BytesPerPixel(mode);
    volatile unsigned char sink = pixels[0] ^ pixels[bytes - 1];
    (void)sink;
  } else if (pixels || width != 0 || height != 0) {
    std::abort();
  }
  facematch::free_image(&pixels);
  facematch::WsqPicture picture;
  if (facematch::ReadWsqHeader(data, size, picture) && static_cast<long>(picture.width) * picture.height > (1L << 22))
    return 0;
  if (facematch::DecodeWsq(data, size, picture) &&
      picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height)
    std::abort();
  return 0;
}
