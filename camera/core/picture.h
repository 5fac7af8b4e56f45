#pragma once
// Pictures of the captures: top-down OpenCV matrices (1 channel grey, 3 blue-green-red, 4 with
// alpha) saved and loaded by the format numbers of the extension table, through the image kit
// where it has a writer (BMP, JPEG, PNG, TIFF with their resolution fields, the JPEG 2000 code
// stream and PGX), through OpenCV or our TGA writer for the rest.
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/imaging/picture_budget.h"

namespace capturekit {

// Format numbers of the extension table (FileFormatFromExtension).
inline constexpr int kFormatNone = 0;  // a picture made in memory
inline constexpr int kFormatBmp = 1;
inline constexpr int kFormatJpeg = 3;
inline constexpr int kFormatPng = 4;
inline constexpr int kFormatTiff = 6;
inline constexpr int kFormatTga = 7;
inline constexpr int kFormatJp2 = 11;
inline constexpr int kFormatJpc = 12;
inline constexpr int kFormatPgx = 13;
inline constexpr int kFormatPnm = 14;
inline constexpr int kFormatRas = 15;
inline constexpr int kFormatPdf = 136;

// The kit's own JPEG quality when a caller sets none.
inline constexpr int kDefaultJpegQuality = 90;

// The format of a path: the text after its last '.' (the whole path without one), without
// regard to case; JPEG for anything the table does not name.
int FileFormatFromExtension(const std::string& path);

struct Picture {
  cv::Mat pixels;  // top-down
  int dpi = 0;     // both directions; 0 writes none
  int format = kFormatNone;  // the format it was loaded in
  // Black and white (one channel of 0 and 255): written one bit a pixel with the palette black,
  // white where the format has that form (BMP, PNG, TIFF, JPEG 2000 code stream, PGX).
  bool bilevel = false;
  // A loaded picture's bytes in the budget of the call that loaded it, for as long as the picture
  // is kept; the budget must outlive the picture.
  imaging::BudgetHold hold{};
};

// Saves in a format number through a new file renamed over path, so a failed save leaves what
// was there; false for an empty picture, a format without a writer or a failed write. Formats
// with a resolution field (BMP, JPEG, PNG, TIFF) carry dpi. PGX holds one component: a colour
// picture is written as its grey. The kit's formats and TGA are written as they are encoded, from
// the picture's own pixels; what the writer holds beside the picture (SaveWorkBytes) is taken from
// budget (a call's own, where none is given), and a picture whose writing does not fit is refused.
bool SavePicture(const Picture& picture, const std::string& path, int format, int jpeg_quality = kDefaultJpegQuality,
                 imaging::PictureBudget* budget = nullptr);
bool EncodePicture(const Picture& picture, int format, std::vector<uint8_t>& out,
                   int jpeg_quality = kDefaultJpegQuality);
// What saving a picture of this size in a format holds beside the picture's own pixels: copies
// brought to the format's channels and the writer's own buffers (the whole encoding, for the
// formats written through OpenCV).
uint64_t SaveWorkBytes(int format, int width, int height, int channels);
// Loads a file with its format detected from the content; alpha is kept. The file's bytes while
// they are decoded, the decoder's work and the picture kept are taken from the call's budget: a
// file that does not fit in what is left is refused before its decoder allocates. False when it
// is not a picture, or does not fit.
bool LoadPicture(const std::string& path, Picture& out, imaging::PictureBudget& budget);

// A top-down picture of a bottom-up 24-bit frame.
cv::Mat FromBottomUp(const uint8_t* buffer, int width, int height);

// Both-direction helpers of the processing chain.
cv::Mat ToGrey(const cv::Mat& m);
cv::Mat ToBgr(const cv::Mat& m);
// Quarter turns: 1 clockwise, 2 half, 3 anticlockwise; other codes leave the picture.
void RotateQuarter(cv::Mat& m, int code);
// The preview angle (90, 180, 270 or -90) as a quarter-turn code.
int QuarterOfAngle(int degrees);

// Packed device-independent bitmap: 40-byte header then bottom-up 24-bit rows padded to 4 bytes.
std::vector<uint8_t> PackedDib(const cv::Mat& m);
// The picture of a packed DIB (24-bit); empty for a malformed one.
cv::Mat FromPackedDib(const uint8_t* dib, size_t length);

}  // namespace capturekit
