// GIF through giflib: the first picture on its logical screen. giflib reads the screen and then the
// picture's own descriptor; each size is taken from the budget as giflib reports it, before the
// buffer it sizes is made.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/imaging/decoders.h"

namespace imaging::detail {

namespace {

// The read position giflib's callback advances through the input. It never passes the end of
// bytes, so the subtraction in GifRead cannot wrap.
struct GifSource {
  Bytes bytes;
  std::size_t pos = 0;
};

// Gives giflib fewer bytes than it asked for at the end of the input: with 10 left and 16 wanted
// it returns 10, then 0, which giflib takes as a failed read.
int GifRead(GifFileType* gif, GifByteType* buffer, int size) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), src->bytes.size() - src->pos);
  std::memcpy(buffer, src->bytes.data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

// Closes the file on every return path, with the close's own error dropped.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

}  // namespace

bool DecodeGif(Bytes bytes, PictureBudget& budget, MatPicture& out, std::string* error) {
  GifSource src{bytes};
  int code = 0;
  // Opening already reads the screen descriptor, so SWidth and SHeight are set. The source is
  // declared before gif because giflib keeps a pointer to it.
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, &GifRead, &code));
  if (!gif) return Fail(error, std::string("gif: ") + GifErrorString(code));
  const int sw = gif->SWidth, sh = gif->SHeight;
  if (sw <= 0 || sh <= 0) return Fail(error, "gif: bad screen size");
  if (!budget.PixelsFit(sw, sh)) return Fail(error, "gif: picture too large");
  GifRecordType record;
  // Stops at the first picture or the end marker, so later pictures are never read. Extensions are
  // walked but not used, so a transparent index is painted like any other.
  do {
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return Fail(error, "gif: damaged");
    if (record == EXTENSION_RECORD_TYPE) {
      int ext = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &ext, &block) == GIF_ERROR) return Fail(error, "gif: damaged");
      // An extension's blocks must be read up to the null one, or the next record type would be
      // read from the middle of its data.
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return Fail(error, "gif: damaged");
      }
    }
  } while (record != IMAGE_DESC_RECORD_TYPE && record != TERMINATE_RECORD_TYPE);
  if (record != IMAGE_DESC_RECORD_TYPE) return Fail(error, "gif: no picture");
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return Fail(error, "gif: damaged");
  const GifImageDesc& desc = gif->Image;
  // The picture's own colour table wins over the screen's.
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!map || desc.Width <= 0 || desc.Height <= 0) return Fail(error, "gif: bad picture");
  // The picture's colour indices (the frame may be larger than the screen) and the screen in colour.
  const std::uint64_t frameBytes = std::uint64_t(desc.Width) * desc.Height;
  // Widened before multiplying: a 65535 x 65535 screen needs 12884508675 bytes, far beyond 32
  // bits.
  const std::uint64_t screenBytes = std::uint64_t(sw) * sh * 3;
  if (!budget.PixelsFit(desc.Width, desc.Height)) return Fail(error, "gif: picture too large");
  // One hold covers everything before either buffer is made. A 100 x 80 frame on a 120 x 90 screen
  // takes 8000 + 32400 bytes and the follow-on.
  BudgetHold hold(budget, frameBytes + screenBytes + budget.AfterDecode(sh, sw, CV_8UC3));
  if (!hold) return Fail(error, "gif: picture too large");

  std::vector<GifPixelType> indices(static_cast<std::size_t>(frameBytes));
  auto line = [&](int row) {
    return DGifGetLine(gif.get(), &indices[static_cast<std::size_t>(row) * desc.Width], desc.Width) != GIF_ERROR;
  };
  if (desc.Interlace) {
    // Rows arrive in four passes. For a height of 10 they are 0, 8; then 4; then 2, 6; then 1, 3,
    // 5, 7, 9.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int row = kStart[pass]; row < desc.Height; row += kStep[pass])
        if (!line(row)) return Fail(error, "gif: damaged");
  } else {
    for (int row = 0; row < desc.Height; ++row)
      if (!line(row)) return Fail(error, "gif: damaged");
  }

  cv::Mat screen(sh, sw, CV_8UC3, cv::Scalar(0, 0, 0));
  auto put = [&](std::uint8_t* px, int index) {
    // An index beyond the table leaves the pixel as it was: black during the background fill, the
    // background during the frame.
    if (index >= map->ColorCount) return;
    const GifColorType& c = map->Colors[index];
    px[0] = c.Blue;
    px[1] = c.Green;
    px[2] = c.Red;
  };
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) put(screen.ptr<std::uint8_t>(y) + 3 * x, gif->SBackGroundColor);
  for (int y = 0; y < desc.Height; ++y) {
    // The frame is clipped to the screen: at Left 90 and 20 wide on a 100-wide screen, only its
    // first 10 columns land.
    const int sy = desc.Top + y;
    if (sy < 0 || sy >= sh) continue;
    for (int x = 0; x < desc.Width; ++x) {
      const int sx = desc.Left + x;
      if (sx < 0 || sx >= sw) continue;
      put(screen.ptr<std::uint8_t>(sy) + 3 * sx, indices[static_cast<std::size_t>(y) * desc.Width + x]);
    }
  }
  out.pixels = screen;
  // Gives back the share of the indices and the follow-on, leaving the hold on out.pixels' bytes
  // alone.
  hold.Shrink(screenBytes);
  out.hold = std::move(hold);
  return true;
}

}  // namespace imaging::detail
