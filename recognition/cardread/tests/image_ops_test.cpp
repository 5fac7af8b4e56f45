#include "recognition/cardread/image_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "recognition/cardread/api.h"
#include "recognition/cardread/yq_error.h"
#include "testing/temp_dir.h"

namespace cardread {
namespace {

// A picture whose pixel (x, y) is (x, y, x + y) in blue, green, red (mod 256).
struct Picture {
  std::vector<unsigned char> pixels;
  ocr_image img{};
  Picture(int w, int h) : pixels(static_cast<size_t>(w) * h * 3) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        unsigned char* p = &pixels[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = static_cast<unsigned char>(x);
        p[1] = static_cast<unsigned char>(y);
        p[2] = static_cast<unsigned char>(x + y);
      }
    img = {w, h, pixels.data()};
  }
};

int ErrorCode(const std::function<void()>& body, std::string* message = nullptr) {
  try {
    body();
  } catch (const YqError& e) {
    if (message) *message = e.what();
    return e.code();
  }
  return 0;
}

TEST(CardreadCrop, SizesBelowTwoFailInBothModesAndLeaveNoBuffer) {
  Picture pic(200, 100);
  const ocr_quad point{{{50, 50}, {50, 50}, {50, 50}, {50, 50}}};
  struct Case {
    int mode;
    const char* message;
    int width, height;
  } cases[] = {{1, "normalize size (0, 0)", 0, 0}, {0, "crop size (1, 1)", 1, 1}, {7, "normalize size (0, 0)", 0, 0}};
  for (const Case& c : cases) {
    int marker = 0;
    ocr_image cropped{-5, -5, reinterpret_cast<unsigned char*>(&marker)};
    std::string message;
    EXPECT_EQ(ErrorCode([&] { crop_card(&pic.img, &point, c.mode, &cropped); }, &message), kErrSize);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(cropped.data, nullptr);
    EXPECT_EQ(cropped.width, c.width);
    EXPECT_EQ(cropped.height, c.height);
  }
}

TEST(CardreadCrop, AxisParallelBoxTakesTheBoxPixels) {
  Picture pic(200, 100);
  const ocr_quad corners{{{10, 10}, {109.5f, 10}, {109.5f, 59.5f}, {10, 59.5f}}};
  ocr_image cropped{};
  ASSERT_EQ(crop_img(&pic.img, &corners, 0, &cropped), 0);
  EXPECT_EQ(cropped.width, 100);
  EXPECT_EQ(cropped.height, 50);
  // Crop pixel (0, 0) is picture pixel (10, 10); (20, 30) is (30, 40).
  EXPECT_EQ(cropped.data[0], 10);
  EXPECT_EQ(cropped.data[1], 10);
  const unsigned char* p = cropped.data + (30 * 100 + 20) * 3;
  EXPECT_NEAR(p[0], 30, 1);
  EXPECT_NEAR(p[1], 40, 1);
  std::free(cropped.data);
}

TEST(CardreadCrop, PerspectiveCropIsUprightWithTheLongerSides) {
  Picture pic(200, 100);
  // Corners given top-left first; sides 80 / 81 wide and 40 / 41 high give 81 x 41.
  const ocr_quad corners{{{20, 10}, {100, 10}, {101, 51}, {20, 50}}};
  ocr_image cropped{};
  ASSERT_EQ(crop_img(&pic.img, &corners, 1, &cropped), 0);
  EXPECT_EQ(cropped.width, 81);
  EXPECT_EQ(cropped.height, 41);
  EXPECT_NEAR(cropped.data[0], 20, 1);
  EXPECT_NEAR(cropped.data[1], 10, 1);
  std::free(cropped.data);
}

TEST(CardreadCrop, BadArgumentsAreCodeThreeWithTheirNames) {
  Picture pic(100, 100);
  const ocr_quad corners{{{0, 0}, {50, 0}, {50, 50}, {0, 50}}};
  ocr_image cropped{};
  ocr_image no_pixels{100, 100, nullptr};
  ocr_image negative{-3, 100, pic.pixels.data()};
  ocr_image huge{1 << 20, 1 << 20, pic.pixels.data()};
  struct Case {
    const ocr_image* img;
    const ocr_quad* corners;
    ocr_image* out;
    const char* message;
  } cases[] = {{nullptr, &corners, &cropped, "img is null"},
               {&pic.img, nullptr, &cropped, "corners is null"},
               {&pic.img, &corners, nullptr, "cropped is null"},
               {&no_pixels, &corners, &cropped, "img->data is null"},
               {&negative, &corners, &cropped, "invalid img->width: -3"},
               {&huge, &corners, &cropped, "invalid img->height: 1048576"}};
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(ErrorCode([&] { crop_card(c.img, c.corners, 1, c.out); }, &message), kErrArgument);
    EXPECT_EQ(message, c.message);
  }
  // Corners far outside every size are refused before anything is allocated, not overflowed.
  const ocr_quad far{{{0, 0}, {3e9f, 0}, {3e9f, 3e9f}, {0, 3e9f}}};
  std::string message;
  EXPECT_EQ(ErrorCode([&] { crop_card(&pic.img, &far, 1, &cropped); }, &message), kErrArgument);
  EXPECT_EQ(message, "invalid cropped->width: 2147483647");
  EXPECT_EQ(cropped.data, nullptr);
  const ocr_quad broken{{{NAN, 0}, {NAN, 0}, {NAN, 5}, {0, 5}}};
  EXPECT_EQ(crop_img(&pic.img, &broken, 1, &cropped), kErrSize);
}

TEST(CardreadPlanes, OrderAndScaleFollowTheOperation) {
  unsigned char bgr[3] = {10, 20, 30};
  unsigned char rgb[3] = {30, 20, 10};
  const im_image as_bgr{bgr, YQ_BGR, 1, 1};
  const im_image as_rgb{rgb, YQ_RGB, 1, 1};
  struct Case {
    void (*convert)(const im_image&, float*);
    float expected[3];
  } cases[] = {
      {to_planes_rgb_raw, {30, 20, 10}},
      {to_planes_bgr_raw, {10, 20, 30}},
      {to_planes_rgb_unit, {30 / 255.0f, 20 / 255.0f, 10 / 255.0f}},
      {to_planes_bgr_unit, {10 / 255.0f, 20 / 255.0f, 30 / 255.0f}},
      {to_planes_rgb_signed, {30 / 127.5f - 1, 20 / 127.5f - 1, 10 / 127.5f - 1}},
      {to_planes_bgr_signed, {10 / 127.5f - 1, 20 / 127.5f - 1, 30 / 127.5f - 1}},
  };
  for (const Case& c : cases)
    for (const im_image* img : {&as_bgr, &as_rgb}) {
      float out[3] = {};
      c.convert(*img, out);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.expected[k], 1e-6) << "plane " << k;
    }
  const im_image grey{bgr, IM_FORMAT_GRAY, 1, 1};
  float out[3];
  std::string message;
  EXPECT_EQ(ErrorCode([&] { to_planes_rgb_raw(grey, out); }, &message), kErrArgument);
  EXPECT_EQ(message, "invalid image format: 3");
  EXPECT_EQ(ErrorCode([&] { check_rgb_bgr(grey); }, &message), kErrArgument);
  EXPECT_EQ(message, "invalid image format. should be YQ_RGB/YQ_BGR");
  EXPECT_EQ(check_rgb_bgr(as_rgb), YQ_RGB);
}

TEST(CardreadPlanes, ResizeNormalizeStretchesAndStandardises) {
  std::vector<unsigned char> pixels(4 * 2 * 3);
  for (size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = 255;
    pixels[i + 1] = 0;
    pixels[i + 2] = 128;
  }
  const im_image img{pixels.data(), YQ_BGR, 4, 2};
  std::vector<float> out(8 * 4 * 3);
  resize_normalize(img, out.data(), 8, 4, "test");
  const size_t plane = 8 * 4;
  EXPECT_NEAR(out[0], (1.0f - 0.485f) / 0.229f, 1e-4);
  EXPECT_NEAR(out[plane], (0.0f - 0.456f) / 0.224f, 1e-4);
  EXPECT_NEAR(out[2 * plane], (128 / 255.0f - 0.406f) / 0.225f, 1e-4);
}

TEST(CardreadCoding, DecodeAndEncodeAnswerTheirCodes) {
  testing_support::TempDir dir;
  Picture pic(64, 48);
  const std::string path = dir / "p.jpg";
  ASSERT_EQ(encode_image_file(&pic.img, path.c_str()), 0);

  ocr_image out{};
  const unsigned char byte = 0;
  EXPECT_EQ(decode_image(&byte, 0, &out), kErrArgument);
  EXPECT_EQ(decode_image(nullptr, 5, &out), kErrArgument);
  EXPECT_EQ(decode_image(&byte, 1, nullptr), kErrArgument);
  EXPECT_EQ(decode_image(&byte, 1, &out), kErrFailed);
  EXPECT_EQ(out.data, nullptr);
  ASSERT_EQ(decode_image(reinterpret_cast<const unsigned char*>(path.c_str()), -1, &out), 0);
  EXPECT_EQ(out.width, 64);
  EXPECT_EQ(out.height, 48);
  std::free(out.data);

  unsigned char* bytes = nullptr;
  int length = 0;
  ASSERT_EQ(encode_image(&pic.img, &bytes, &length), 0);
  ASSERT_EQ(decode_image(bytes, length, &out), 0);
  EXPECT_EQ(out.width, 64);
  std::free(out.data);
  std::free(bytes);

  ocr_image no_pixels{64, 48, nullptr};
  EXPECT_EQ(encode_image(&no_pixels, &bytes, &length), kErrArgument);
  EXPECT_EQ(encode_image(&pic.img, nullptr, &length), kErrArgument);
  EXPECT_EQ(encode_image_file(nullptr, path.c_str()), kErrFailed);
  EXPECT_EQ(encode_image_file(&pic.img, nullptr), kErrArgument);
  // A folder that does not exist: the open fails (6) and the encoded bytes are released.
  EXPECT_EQ(encode_image_file(&pic.img, (dir / "missing/p.jpg").c_str()), kErrOpenFile);
}

TEST(CardreadCoding, WriteFileReportsOpenAndShortWrites) {
  std::string message;
  EXPECT_EQ(ErrorCode([&] { write_file("/nonexistent-folder/x", "abc", 3); }, &message), kErrOpenFile);
  EXPECT_EQ(message, "can not open file: '/nonexistent-folder/x' mode: wb");
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(ErrorCode([&] { write_file("/dev/full", std::string(100000, 'x').data(), 100000); }, &message),
              kErrWriteFile);
    EXPECT_EQ(message, "can not write data to file: '/dev/full' data size: 100000");
  }
}

}  // namespace
}  // namespace cardread
