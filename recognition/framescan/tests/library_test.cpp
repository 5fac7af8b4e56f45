// framescan.dll through its exports, over the real cardread whose edge model is a fixture-runner
// script that makes every detection fail: the corners the caller passes in are what gets cropped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recognition/framescan/framescan.h"
#include "recognition/framescan/tests/jpeg_picture.h"
#include "recognition/pixcodec/pixcodec.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A light rectangle on a dark BGR picture.
std::vector<unsigned char> Pixels(int width, int height, int left, int top, int right, int bottom) {
  std::vector<unsigned char> bgr(static_cast<size_t>(width) * height * 3, 20);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      for (int c = 0; c < 3; ++c) bgr[(static_cast<size_t>(y) * width + x) * 3 + c] = 230;
  return bgr;
}

// A 24-bit BMP, for sizes JPEG cannot hold.
std::vector<unsigned char> Bmp(int width, int height) {
  const uint32_t row = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  const uint32_t size = 54 + row * static_cast<uint32_t>(height);
  std::vector<unsigned char> out(size, 90);
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  out[0] = 'B', out[1] = 'M';
  put(2, size, 4), put(6, 0, 4), put(10, 54, 4), put(14, 40, 4), put(18, static_cast<uint32_t>(width), 4);
  put(22, static_cast<uint32_t>(height), 4), put(26, 1, 2), put(28, 24, 2), put(30, 0, 4), put(34, row * height, 4);
  put(38, 2835, 4), put(42, 2835, 4), put(46, 0, 4), put(50, 0, 4);
  return out;
}

ocr_quad Quad(float x0, float y0, float x1, float y1) { return ocr_quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

class FramescanLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(res_);
    std::ofstream(res_ + "/config.txt") << "murv_impl=fixrun\ndebug_mode=yes\n";
    // The edge model the runner text chooses: every run fails.
    std::ofstream(res_ + "/det_gscnn_20230905_sobel.dat") << "fail scripted edge failure\n";
    ASSERT_EQ(yqs_init(res_.c_str(), "VID_1DFC&PID_8888"), 0);
  }
  void TearDown() override { EXPECT_EQ(yqs_destory(), 0); }

  // Every text of the files in the resource folder (the log lies there).
  std::string Logged() const {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(res_)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }

  testing_support::TempDir dir_;
  std::string res_ = dir_ / "res";
};

TEST_F(FramescanLibrary, CallersCornersAreCroppedWhenDetectionFails) {
  const std::vector<unsigned char> picture = JpegOf(640, 480, Pixels(640, 480, 100, 80, 500, 340));
  const yqs_img in{static_cast<int32_t>(picture.size()), const_cast<unsigned char*>(picture.data())};
  struct Case {
    const char* name;
    ocr_quad corners;
    int code;
    int width, height;  // of the crop, on success
    const char* logged;  // on failure
  };
  ocr_quad single{};
  single.pt[2].x = 50;  // one non-zero coordinate: the crop is tried
  const Case cases[] = {
      {"the document's corners", Quad(100, 80, 500, 340), 0, 400, 260, nullptr},
      {"a single non-zero coordinate", single, 0, 50, 50, nullptr},
      {"all zero", ocr_quad{}, 13, 0, 0, "(image_frame_detect|399)no frame"},
      {"one point", Quad(5, 5, 5, 5), 1, 0, 0, "(cropImage|209)ocr_crop_img error: 2"},
      {"far larger than the picture", Quad(0, 0, 30000, 20000), 1, 0, 0, "(cropImage|209)ocr_crop_img error: 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ocr_quad corners = c.corners;
    yqs_img out{-1, nullptr};
    ASSERT_EQ(yqs_frame_detect(&in, &corners, &out), c.code);
    EXPECT_EQ(std::memcmp(&corners, &c.corners, sizeof corners), 0);  // the failed detection wrote nothing
    if (c.code != 0) {
      EXPECT_EQ(out.len, -1);
      EXPECT_EQ(out.data, nullptr);
      EXPECT_NE(Logged().find(std::string("API error: ") + c.logged), std::string::npos) << Logged();
      continue;
    }
    im_image crop{};
    crop.format = YQ_BGR;
    ASSERT_EQ(im_decode(out.data, out.len, &crop), 0);
    EXPECT_EQ(crop.width, c.width);
    EXPECT_EQ(crop.height, c.height);
    im_free(crop.data);
    yqs_free(out.data);
  }
}

TEST_F(FramescanLibrary, ACropTheWarpCannotMakeIsACropFailure) {
  // 40000 pixels wide: wider than the perspective warp makes.
  const std::vector<unsigned char> picture = Bmp(40000, 4);
  const yqs_img in{static_cast<int32_t>(picture.size()), const_cast<unsigned char*>(picture.data())};
  ocr_quad corners = Quad(0, 0, 39999, 3);
  yqs_img out{-1, nullptr};
  EXPECT_EQ(yqs_frame_detect(&in, &corners, &out), 1);
  EXPECT_EQ(out.len, -1);
  EXPECT_NE(Logged().find("API error: (cropImage|209)ocr_crop_img error: 1"), std::string::npos) << Logged();
}

}  // namespace
