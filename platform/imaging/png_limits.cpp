#include "platform/imaging/png_limits.h"

#include <algorithm>

namespace imaging {

namespace {

void KeepError(png_structp png, png_const_charp text) {
  if (auto* message = static_cast<std::string*>(png_get_error_ptr(png))) *message = text ? text : "";
  png_longjmp(png, 1);
}

void Silent(png_structp, png_const_charp) {}

// Ancillary chunks that no reader here uses, as libpng names them.
constexpr png_byte kUnread[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0pCAL\0sCAL\0hIST\0tIME\0oFFs\0bKGD\0gAMA\0cHRM\0sRGB\0sBIT\0";

// The inflate state and its 32 KiB window, libpng's structures, its buffer for compressed data and
// for the small chunks it still reads.
constexpr std::uint64_t kPngFixedBytes = std::uint64_t{128} << 10;

}  // namespace

png_structp CreatePngReader(std::string* message) {
  return png_create_read_struct(PNG_LIBPNG_VER_STRING, message, KeepError, Silent);
}

void LimitPngRead(png_structp png, const PictureBudget& budget) {
  const std::uint32_t side = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPngMaxSide, budget.maxPixels()));
  png_set_user_limits(png, side, side);
  png_set_chunk_malloc_max(png, kPngChunkMax);
  png_set_chunk_cache_max(png, kPngChunkCacheMax);
  // Unknown chunks by default, then the known ones listed, are skipped over (their checksums still
  // read) and never inflated or stored.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnread, static_cast<int>((sizeof kUnread - 1) / 5));
}

std::uint64_t PngDecoderBytes(png_const_structp png, png_const_infop info) {
  const std::uint64_t widestRow = 8 * (std::uint64_t{png_get_image_width(png, info)} + 8) + 64;
  return 2 * widestRow + kPngFixedBytes;
}

}  // namespace imaging
