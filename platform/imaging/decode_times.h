#pragma once
// The processor time the kit's worker allows a picture (platform::confined::TimeAllowance): its
// fixed part, and for each format what its slowest ordinary coding takes a byte of the picture it
// decodes to, on this kind of machine (bench/decode_times_bench measures them; twice these is the
// limit, so ordinary pictures of every coding read and pictures that make their decoder do more
// than any ordinary one of their size are cut off).
#include "platform/confined/worker_limits.h"
#include "platform/imaging/image_kit.h"

namespace imaging::detail {

// TIFF's compressions differ tenfold in what they cost a byte: each is held to its own kind's
// slowest. The tag's values as libtiff names them.
enum class TiffCoding { kPlain, kFax, kJpeg, kZstd, kLzma };
constexpr TiffCoding TiffCodingOf(int compression) {
  switch (compression) {
    case 1: case 5: case 8: case 32773: case 32946: return TiffCoding::kPlain;  // none, LZW, deflate, PackBits
    case 2: case 3: case 4: return TiffCoding::kFax;                            // CCITT
    case 6: case 7: return TiffCoding::kJpeg;
    case 50000: return TiffCoding::kZstd;
    default: return TiffCoding::kLzma;  // LZMA, and every other: as the slowest
  }
}

// From bench/decode_times_bench on a shared 8-core virtual machine: each figure a byte is the
// largest of seven runs (beyond the fixed cost) and a quarter more, rounded up; the fixed part is
// three times the slowest small picture, a loaded machine's included.
inline constexpr platform::confined::TimeAllowance kKitTimes{
    .fixedSeconds = 0.3,   // 3 x the slowest small picture: TIFF, 65536 one-row strips (92 ms; 67 x 45: 32)
    .nsPerInputByte = 10,  // JPEG 2000, whose packets are walked before the size is known: 8 ns
    .margin = 2,
};

// Nanoseconds a byte of the picture as stored (rows x cols x channels x bytes a sample, of the
// picture handed out, as the reader says it) in the format's slowest ordinary coding (of TIFF, of
// the compression coding says), read as stored or in colour, beyond the fixed part. Measured at
// 2048 x 1536 and above; below that the fixed part and the margin cover what tiles and strips cost
// beside the pixels.
constexpr double KitNsPerPictureByte(Format format, int coding = 0) {
  switch (format) {
    // progressive 4:4:4 at quality 95, as stored: 20
    case Format::kJpeg: return 30;
    // a palette with transparency, as stored: 26
    case Format::kPng: return 35;
    case Format::kTiff:
      switch (TiffCodingOf(coding)) {
        case TiffCoding::kPlain: return 32;  // grey under PackBits, in colour: 25
        case TiffCoding::kFax: return 55;    // G3, in colour: 42
        case TiffCoding::kJpeg: return 11;   // YCbCr, in colour: 8.2
        case TiffCoding::kZstd: return 13;   // RGB with a predictor, in colour: 10
        case TiffCoding::kLzma: return 75;   // RGB with a predictor, in colour: 60
      }
      return 60;
    // RGB in five quality layers, or in tiles of 512 (and 16-bit grey), as stored: 138
    case Format::kJ2k:
    case Format::kJp2: return 170;
    // RGB: 10
    case Format::kGif: return 15;
    // black and white, in colour: 19
    case Format::kBmp: return 25;
    // P2 grey text, in colour: 27
    case Format::kPnm: return 35;
    // 8-bit grey, in colour: 17
    case Format::kSunRaster: return 22;
    // black and white, in colour: 26
    case Format::kPgx: return 35;
    case Format::kUnknown: break;
  }
  return 20;  // never decoded: an unknown format is refused first
}

}  // namespace imaging::detail
