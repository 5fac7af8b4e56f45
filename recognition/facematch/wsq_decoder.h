#pragma once
// Decoder of WSQ grey-scale fingerprint pictures (wavelet scalar quantisation): markers and
// tables, Huffman-coded quantised coefficients in three blocks, dequantisation, and the inverse
// wavelet transform over the 64-subband decomposition with symmetric extension.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/picture_budget.h"

namespace facematch {

struct WsqPicture {
  int width = 0;
  int height = 0;
  int ppi = 0;  // from the "PPI" line of a NIST comment segment; 0 when the picture has none
  std::vector<std::uint8_t> pixels;  // width x height grey bytes, rows from the top
};

// Largest picture side the decoder accepts.
inline constexpr int kWsqMaxSide = 16384;

// Width, height and ppi of the picture DecodeWsq would decode (the last frame header, the last
// comment's ppi), read through every segment without decoding the blocks; no pixels.
bool ReadWsqHeader(const unsigned char* data, std::size_t size, WsqPicture& picture);

// Decodes data; false with a short reason in error on any fault of the stream. With a budget, every
// frame header's size is checked against it as it is read, and the decoder's work (the
// coefficients, the picture in floats, the transform's plans) is taken from it before it is
// allocated and given back after; the picture's bytes stay taken.
bool DecodeWsq(const unsigned char* data, std::size_t size, WsqPicture& picture, std::string* error = nullptr,
               imaging::PictureBudget* budget = nullptr);

}  // namespace facematch
