#pragma once
// libpng set up for reading pictures from outside within a call's budget, shared by every reader
// that decodes PNG (the image kit's and facematch's). libpng reads the header itself; these are its
// own limits, the chunks it is told to leave unread, and what it holds while it decodes.
//
//   png_structp png = imaging::CreatePngReader(&message);
//   imaging::LimitPngRead(png, budget);
//   ... png_read_info, transformations, png_read_update_info ...
//   imaging::BudgetHold work(budget, imaging::PngDecoderBytes(png, info) + pictureBytes);
#include <png.h>

#include <cstdint>
#include <string>

#include "platform/imaging/picture_budget.h"

namespace imaging {

// The largest width or height libpng reads by default; the readers here read the same pictures.
inline constexpr std::uint32_t kPngMaxSide = 1000000;
// The largest chunk libpng buffers or inflates, its default: pixel data in chunks longer than this
// and than the picture's own data is an error, so it stays where OpenCV's libpng has it; the
// chunks libpng would buffer or inflate to this size are left unread anyway.
inline constexpr std::uint32_t kPngChunkMax = 8000000;
// Chunks kept in memory (text, palettes of suggestion, unknown chunks); none are kept here.
inline constexpr std::uint32_t kPngChunkCacheMax = 16;

// A read struct whose errors return to the caller's setjmp and whose warnings are silent; the
// last error's text goes to *message, which must outlive the struct. Null when out of memory.
png_structp CreatePngReader(std::string* message);

// libpng's limits from the budget (no side above the budget's pixels or libpng's default), and
// every chunk no reader here needs left unread: text (tEXt, zTXt, iTXt, which libpng would
// inflate and keep), profiles (iCCP), suggested palettes (sPLT), EXIF, calibration and scale
// (pCAL, sCAL) and unknown chunks. Read still: the palette and transparency, which make the
// pixels, and pHYs, which gives the resolution.
void LimitPngRead(png_structp png, const PictureBudget& budget);

// What libpng holds while it decodes the picture with the transformations set so far (after
// png_read_update_info): its row buffers (the widest row at eight bytes a pixel, twice, the row and
// the one before), the inflate state and window, and its structures.
std::uint64_t PngDecoderBytes(png_const_structp png, png_const_infop info);

}  // namespace imaging
