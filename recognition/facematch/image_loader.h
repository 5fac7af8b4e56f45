#pragma once
// facematch's picture reader: recognises BMP, JPEG, TIFF, PNG, WSQ and JPEG 2000 by their first
// bytes and decodes them into a pixel buffer (rows from the top, no gaps) in one colour mode,
// with width, height and resolution. Also the Base64 coder of feature texts.
#include <cstddef>

namespace facematch {

// Colour modes, handed on to the face engine as they are.
enum ColourMode : int {
  kModeRgb = 0,            // R, G, B
  kModeGreen = 1,          // the green component
  kModeGrey = 2,           // luma
  kModePremultiplied = 4,  // B, G, R multiplied by A/255, then A
  kModeBgra = 5,           // B, G, R, A as stored
};

// Requested modes below 0.
inline constexpr int kRequestAuto = -1;
inline constexpr int kRequestPremultiplied = -2;  // mode 4 for a picture with alpha, else automatic
inline constexpr int kRequestBgra = -3;           // mode 5 likewise

// Results of the two load functions.
enum ImageFormat : int {
  kFormatNone = 0,
  kFormatBmp = 1,
  kFormatJpeg = 2,
  kFormatTiff = 3,
  kFormatPng = 4,
  kFormatWsq = 5,
  kFormatJp2 = 6,
  kFormatJ2k = 7,
};

// Inches per metre as the resolution conversions use it; a conversion rounds half up.
inline constexpr double kDpiFactor = 0.025399999179999997;

// Largest pixel buffer a picture may need (256 MB, some 89 megapixels in colour); larger
// headers are refused rather than allocated.
inline constexpr std::size_t kMaxPixelBytes = std::size_t{1} << 28;

int BytesPerPixel(int mode);

// Decodes a picture file. pixels may be null: then only width, height, mode and dpi are
// reported. Returns an ImageFormat, 0 on failure (pixels freed, width and height 0).
int load_image_file(const char* path, unsigned char** pixels, int* width, int* height, int* colourMode,
                    int* dpi, int requestedMode);
// The same for a picture in memory (no TIFF); length must exceed 8.
int load_image_memory(unsigned char** pixels, int* width, int* height, int* colourMode, int* dpi,
                      int requestedMode, const void* data, int length);
void free_image(unsigned char** pixels);
// Keeps the buffer when size and mode are unchanged, else resizes it; false (buffer freed when a
// resize failed) for a width or height <= 0.
bool alloc_image(unsigned char** pixels, int* width, int* height, int* colourMode, int newWidth,
                 int newHeight, int mode);
// Turns a picture of mode 0..3: code 0 none, 1 quarter turn clockwise, 2 half turn, 3 quarter
// turn counter-clockwise (codes from -999 up are taken modulo 4), -1000 mirror left-right, below
// -1000 flip upside down. Quarter turns swap width and height. With newBuffer the result is a
// new buffer (C allocator); otherwise it is copied back over pixels, which is returned.
unsigned char* rotate_image(unsigned char* pixels, int* width, int* height, int mode, int code, bool newBuffer);

inline constexpr int kBase64BadArguments = -1003;
inline constexpr int kBase64DecodeBadArguments = -1;
inline constexpr int kBase64DecodeBadText = -2;

// Characters written (the text is NUL-ended), or -1003.
int base64_encode(char* out, const void* data, int length);
// Bytes written (or that would be, when out is null), -1 for bad arguments, -2 for a bad text.
int base64_decode(const char* text, int length, void* out);
// The characters of text that base64_decode reads (blanks and line ends around it left out), or
// -1 for bad arguments.
int base64_text_length(const char* text, int length);

}  // namespace facematch
