#pragma once
// The format readers behind load_image_file and load_image_memory. Each reader fills the caller's
// outputs and answers true, or answers false and leaves the freeing and zeroing to the caller.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/imaging/picture_budget.h"

namespace facematch {

// A picture's bytes: a file by path, or memory.
struct PictureSource {
  const char* path = nullptr;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

struct PictureOutputs {
  unsigned char** pixels;  // null: report only
  int* width;
  int* height;
  int* mode;
  int* dpi;
};

// Sequential reading from a file or from memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool Read(void* out, std::size_t count) = 0;
  virtual bool Seek(std::size_t offset) = 0;
};

class MemoryBytes final : public ByteSource {
 public:
  MemoryBytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  bool Read(void* out, std::size_t count) override;
  bool Seek(std::size_t offset) override;

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class FileBytes final : public ByteSource {
 public:
  explicit FileBytes(const char* path) : file_(std::fopen(path, "rb")) {}
  ~FileBytes() override {
    if (file_) std::fclose(file_);
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  bool ok() const { return file_ != nullptr; }
  bool Read(void* out, std::size_t count) override;
  bool Seek(std::size_t offset) override;

 private:
  std::FILE* file_;
};

// Reads a whole file; false when it cannot be read or exceeds limit bytes.
bool ReadWholeFile(const char* path, std::vector<unsigned char>& out, std::size_t limit);

inline std::uint8_t Luma(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint8_t>((4899 * r + 9617 * g + 1868 * b + 8192) >> 14);
}

// What the loader decodes at most in one call: 2^26 pixels, and 512 MiB for the input it holds,
// what the reader's library holds and the pixels handed out together. A report of the size alone
// (no pixels asked for) takes what reading the header costs, whatever size it declares.
inline constexpr imaging::PictureBudget kDecodeBudget{std::uint64_t{1} << 26, std::uint64_t{512} << 20};
inline constexpr imaging::PictureBudget kReportBudget{UINT64_MAX, std::uint64_t{512} << 20};
imaging::PictureBudget LoaderBudget(bool pixels);

// load_image_file and load_image_memory (image_loader.h) done in this process, with no limits but
// the budget: what the decoding worker (facedecode) runs.
int LoadFileHere(const char* path, unsigned char** pixels, int* width, int* height, int* colourMode, int* dpi,
                 int requestedMode, imaging::PictureBudget& budget);
int LoadMemoryHere(unsigned char** pixels, int* width, int* height, int* colourMode, int* dpi, int requestedMode,
                   const void* data, int length, imaging::PictureBudget& budget);
// The loader's first look at a picture: its format by the first 8 bytes (kFormatNone when none).
int FormatOfHead(const unsigned char* head);

// Whether width x height in mode stays within the pixel buffer limit.
bool PixelsFit(int width, int height, int mode);
// A pixel buffer for width x height in mode, or null (too large, or out of memory).
unsigned char* AllocatePixels(int width, int height, int mode);

// Writes one pixel from R, G, B, A in mode and advances out.
inline void PutPixel(unsigned char*& out, int mode, unsigned r, unsigned g, unsigned b, unsigned a) {
  switch (mode) {
    case 0:
      out[0] = static_cast<unsigned char>(r);
      out[1] = static_cast<unsigned char>(g);
      out[2] = static_cast<unsigned char>(b);
      out += 3;
      break;
    case 1:
      *out++ = static_cast<unsigned char>(g);
      break;
    case 4:
      out[0] = static_cast<unsigned char>(b * a / 255);
      out[1] = static_cast<unsigned char>(g * a / 255);
      out[2] = static_cast<unsigned char>(r * a / 255);
      out[3] = static_cast<unsigned char>(a);
      out += 4;
      break;
    case 5:
      out[0] = static_cast<unsigned char>(b);
      out[1] = static_cast<unsigned char>(g);
      out[2] = static_cast<unsigned char>(r);
      out[3] = static_cast<unsigned char>(a);
      out += 4;
      break;
    default:
      *out++ = Luma(r, g, b);
      break;
  }
}

// The resolution conversion: floor(value * factor + 0.5).
int ToDpi(double value);

// Each reader takes what its library will hold, and the pixels it hands out, from the call's
// budget before they are allocated (a report of the size alone takes only what reading the header
// costs).
bool ReadBmp(const PictureSource& source, const PictureOutputs& out, int request, imaging::PictureBudget& budget);
bool ReadJpeg(const PictureSource& source, const PictureOutputs& out, int request, imaging::PictureBudget& budget);
bool ReadPng(const PictureSource& source, const PictureOutputs& out, int request, imaging::PictureBudget& budget);
bool ReadTiff(const char* path, const PictureOutputs& out, int request, imaging::PictureBudget& budget);
bool ReadJpeg2000(const PictureSource& source, const PictureOutputs& out, int request, bool codestream,
                  imaging::PictureBudget& budget);
bool ReadWsqPicture(const PictureSource& source, const PictureOutputs& out, int request,
                    imaging::PictureBudget& budget);

// EXIF orientation of a JPEG read from its start (1..8), 0 when it has none or it cannot be read.
int JpegExifOrientation(ByteSource& bytes);

}  // namespace facematch
