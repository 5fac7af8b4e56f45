#pragma once
// JPEG files written by libjpeg in each of its coding modes, for tests of the readers: sampling,
// grey, CMYK, progressive by libjpeg's own script or a script of the caller's, arithmetic coding,
// restart markers, segments of the caller's (EXIF), Huffman tables left out as motion JPEG does.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace testing_support {

struct JpegCoding {
  int components = 3;        // 1 grey, 3 colour, 4 CMYK
  int lumaH = 2, lumaV = 2;  // the first component's sampling; the others 1x1
  bool ycck = false;         // four components stored as YCCK (else CMYK)
  bool progressive = false;  // libjpeg's own progression, unless a script is given
  std::vector<jpeg_scan_info> script;
  bool arithmetic = false;
  int restartInterval = 0;  // in MCUs
  bool optimize = false;
  bool leaveOutTables = false;  // no DHT segment: the standard tables, as motion JPEG frames have them
  std::vector<std::uint8_t> app1;  // an APP1 segment's data (after the marker and length)
  int quality = 90;
};

// Samples of a picture with edges, gradients and fine detail in every component.
inline std::vector<std::uint8_t> SampleRows(int width, int height, int components) {
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * height * components);
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c) {
        noise = noise * 1103515245u + 12345u;
        const double wave = 60 * std::sin((x + 3 * c) * 0.21) * std::cos((y - 5 * c) * 0.13);
        const int edge = ((x / 9 + y / 7 + c) % 3) * 40;
        const int value = 90 + c * 20 + static_cast<int>(wave) + edge + static_cast<int>(noise >> 28);
        samples[(static_cast<std::size_t>(y) * width + x) * components + c] =
            static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
      }
  return samples;
}

inline std::vector<std::uint8_t> WriteJpeg(int width, int height, const JpegCoding& coding) {
  const std::vector<std::uint8_t> samples = SampleRows(width, height, coding.components);
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = coding.components;
  info.in_color_space = coding.components == 1 ? JCS_GRAYSCALE : coding.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&info);
  if (coding.components == 4) jpeg_set_colorspace(&info, coding.ycck ? JCS_YCCK : JCS_CMYK);
  jpeg_set_quality(&info, coding.quality, TRUE);
  info.comp_info[0].h_samp_factor = coding.components == 1 ? 1 : coding.lumaH;
  info.comp_info[0].v_samp_factor = coding.components == 1 ? 1 : coding.lumaV;
  if (coding.progressive) {
    jpeg_simple_progression(&info);
    if (!coding.script.empty()) {
      info.scan_info = coding.script.data();
      info.num_scans = static_cast<int>(coding.script.size());
    }
  }
  info.arith_code = coding.arithmetic ? TRUE : FALSE;
  info.optimize_coding = coding.optimize ? TRUE : FALSE;
  info.restart_interval = static_cast<unsigned>(coding.restartInterval);
  jpeg_start_compress(&info, TRUE);
  if (!coding.app1.empty())
    jpeg_write_marker(&info, JPEG_APP0 + 1, coding.app1.data(), static_cast<unsigned>(coding.app1.size()));
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(&samples[static_cast<std::size_t>(info.next_scanline) * width * coding.components]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  if (coding.leaveOutTables) {  // every DHT segment taken out
    std::vector<std::uint8_t> kept(bytes.begin(), bytes.begin() + 2);
    std::size_t i = 2;
    while (i + 4 <= bytes.size() && bytes[i] == 0xFF && bytes[i + 1] != 0xDA) {
      const std::size_t length = (bytes[i + 2] << 8) | bytes[i + 3];
      if (bytes[i + 1] != 0xC4) kept.insert(kept.end(), bytes.begin() + i, bytes.begin() + i + 2 + length);
      i += 2 + length;
    }
    kept.insert(kept.end(), bytes.begin() + i, bytes.end());
    bytes = kept;
  }
  return bytes;
}

// An EXIF segment (big-endian TIFF) of one entry, the orientation.
inline std::vector<std::uint8_t> ExifOrientation(int orientation) {
  return {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
          0, static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
}

// Progressions encoders write.
// mozjpeg's kind: the DC of each component apart, the luma's low band before its high one, its
// high band taken in two bits, the chroma whole.
inline std::vector<jpeg_scan_info> MozjpegStyleScript() {
  return {{1, {0}, 0, 0, 0, 0},  {1, {1}, 0, 0, 0, 0},  {1, {2}, 0, 0, 0, 0},  {1, {0}, 1, 2, 0, 0},
          {1, {0}, 3, 63, 0, 1}, {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0}, {1, {0}, 3, 63, 1, 0}};
}
// Successive approximation down three bits, the luma's band split in three.
inline std::vector<jpeg_scan_info> ApproximationScript() {
  std::vector<jpeg_scan_info> script = {{3, {0, 1, 2}, 0, 0, 0, 2}};
  for (int bit = 3; bit >= 0; --bit) {
    const int high = bit == 3 ? 0 : bit + 1;
    for (auto [first, last] : {std::pair{1, 5}, std::pair{6, 20}, std::pair{21, 63}})
      script.push_back({1, {0}, first, last, high, bit});
    script.push_back({1, {1}, 1, 63, high, bit});
    script.push_back({1, {2}, 1, 63, high, bit});
    if (bit < 2) script.push_back({3, {0, 1, 2}, 0, 0, bit + 1, bit});
  }
  return script;
}

}  // namespace testing_support
