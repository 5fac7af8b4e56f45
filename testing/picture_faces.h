#pragma once
// The outer faces that read pictures from outside, as a caller meets them: capturekit's KcImagesMix
// (the picture, then a small BMP, two a row, into a JPEG: the picture was read when the mix is wider
// than the BMP) and KcCombineMainSub (the picture as the main one, the BMP in its corner), pixcodec's
// im_decode (from memory and by path) and facematch's loader (from a file and from memory). Each
// call answers whether the face read a picture.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "camera/core/capturekit.h"
#include "platform/imaging/image_kit.h"
#include "recognition/facematch/image_loader.h"
#include "recognition/pixcodec/pixcodec.h"

namespace testing_support {

struct PictureFace {
  const char* name;
  double boundMb;  // what one call of the face may hold
  std::function<bool(const std::string& path, const std::vector<std::uint8_t>& bytes)> call;
};

// good: a small BMP every face reads; folder: where the calls write what they make.
inline std::vector<PictureFace> PictureFaces(const std::string& good, const std::string& folder) {
  return {
      {"KcImagesMix", 1024,
       [good, folder](const std::string& path, const std::vector<std::uint8_t>&) {
         const std::string list = path + ";" + good + ";", out = folder + "/mix.jpg";
         std::remove(out.c_str());
         KcImagesMix(list.c_str(), 0, 0, 2, 0, out.c_str());
         imaging::Image mix;  // wider than the BMP: the picture was read too
         return imaging::DecodeFile(out, mix) && mix.width > 40;
       }},
      {"KcCombineMainSub", 1024,
       [good, folder](const std::string& path, const std::vector<std::uint8_t>&) {
         const std::string out = folder + "/combined.bmp";
         std::remove(out.c_str());
         KcCombineMainSub(path.c_str(), good.c_str(), out.c_str());
         return access(out.c_str(), F_OK) == 0;
       }},
      {"im_decode", 1024,
       [](const std::string&, const std::vector<std::uint8_t>& bytes) {
         im_image out{nullptr, YQ_BGR, 0, 0};
         const int rc = im_decode(bytes.data(), static_cast<int>(bytes.size()), &out);
         if (rc == 0) im_free(out.data);
         return rc == 0;
       }},
      {"im_decode path", 1024,
       [](const std::string& path, const std::vector<std::uint8_t>&) {
         im_image out{nullptr, YQ_BGR, 0, 0};
         const int rc = im_decode(path.c_str(), -1, &out);
         if (rc == 0) im_free(out.data);
         return rc == 0;
       }},
      {"facematch loader", 512,
       [](const std::string& path, const std::vector<std::uint8_t>&) {
         unsigned char* pixels = nullptr;
         int width = 0, height = 0, mode = 0, dpi = 0;
         const int format =
             facematch::load_image_file(path.c_str(), &pixels, &width, &height, &mode, &dpi, facematch::kRequestAuto);
         facematch::free_image(&pixels);
         return format != 0;
       }},
      {"facematch memory", 512,
       [](const std::string&, const std::vector<std::uint8_t>& bytes) {
         unsigned char* pixels = nullptr;
         int width = 0, height = 0, mode = 0, dpi = 0;
         const int format = facematch::load_image_memory(&pixels, &width, &height, &mode, &dpi,
                                                          facematch::kRequestAuto, bytes.data(),
                                                          static_cast<int>(bytes.size()));
         facematch::free_image(&pixels);
         return format != 0;
       }},
  };
}

// A colour (or grey) picture with detail a camera's would have (edges, gradients), seeded so files
// differ, written as a JPEG at quality 90 and 300 dots per inch, as the camera writes them.
inline bool WriteCameraJpeg(const std::string& path, int width, int height, int seed, int channels = 3) {
  imaging::Image image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.pixels.resize(image.stride() * height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = &image.pixels[image.stride() * y];
    for (int x = 0; x < width; ++x) {
      const std::uint8_t bgr[3] = {static_cast<std::uint8_t>(x * 255 / width + seed),
                                   static_cast<std::uint8_t>(y * 255 / height),
                                   static_cast<std::uint8_t>(((x / 37 + y / 29 + seed) % 2) ? 200 : (x ^ y))};
      for (int c = 0; c < channels; ++c) row[channels * x + c] = bgr[channels == 1 ? 2 : c];
    }
  }
  image.density = {300, 300};
  return imaging::EncodeFile(image, imaging::Format::kJpeg, path, {90});
}

// A 40 x 30 BMP of whole pixels: a picture every reader takes.
inline std::vector<std::uint8_t> SmallBmp() {
  std::vector<std::uint8_t> b(54 + 40 * 30 * 3, 0x80);
  auto le = [&b](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  le(2, static_cast<std::uint32_t>(b.size()), 4);
  le(6, 0, 4);
  le(10, 54, 4);
  le(14, 40, 4);
  le(18, 40, 4);
  le(22, 30, 4);
  le(26, 1, 2);
  le(28, 24, 2);
  le(30, 0, 4);
  le(34, 40 * 30 * 3, 4);
  le(38, 2835, 4);
  le(42, 2835, 4);
  le(46, 0, 4);
  le(50, 0, 4);
  return b;
}

}  // namespace testing_support
