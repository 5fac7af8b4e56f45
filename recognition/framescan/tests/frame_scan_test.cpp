#include "recognition/framescan/frame_scan.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "recognition/framescan/tests/jpeg_picture.h"
#include "recognition/pixcodec/pixcodec.h"
#include "testing/temp_dir.h"

namespace framescan {
namespace {

using testing_support::TempDir;

class FrameScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "lib");
    savedPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", "/usr/bin:/bin", 1);
  }
  void TearDown() override { setenv("PATH", savedPath.c_str(), 1); }
  std::string Path() const { return getenv("PATH"); }

  TempDir dir;
  std::string savedPath;
  FrameScan scan{[this] { return dir / "lib/framescan.dll"; }};
};

TEST_F(FrameScanTest, InitWithoutModelsFailsCleanly) {
  std::ofstream(dir / "lib/config.txt") << "debug_mode=yes\n";
  EXPECT_EQ(scan.Init(nullptr, "VID_1DFC&PID_8888"), 5);
  // cardread cannot set up its edge module without the model.
  std::string error = scan.LastError();
  EXPECT_EQ(error.rfind("(initOCR|251)ocr_init error: ", 0), 0u) << error;
  EXPECT_FALSE(scan.Initialised());
  EXPECT_EQ(scan.ResourceDir(), dir / "lib");  // the library's own folder
  EXPECT_EQ(Path(), "/usr/bin:/bin");          // the environment is never edited
  // The log started before the failure and holds it.
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "lib")) {
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    found |= text.find("|error|YqsError|API error: " + error) != std::string::npos;
  }
  EXPECT_TRUE(found);
  // Detection needs an initialised library; nothing changes.
  ocr_quad corners{};
  corners.pt[1].x = 7;
  yqs_img in{3, reinterpret_cast<unsigned char*>(const_cast<char*>("abc"))};
  yqs_img out{-5, nullptr};
  EXPECT_EQ(scan.FrameDetect(&in, &corners, &out), 5);
  EXPECT_EQ(scan.LastError(), "(checkOCRInited|286)ocr not inited");
  EXPECT_EQ(corners.pt[1].x, 7);
  EXPECT_EQ(out.len, -5);
}

TEST_F(FrameScanTest, FolderAndConfigurationErrors) {
  std::ofstream(dir / "afile") << "x";
  EXPECT_EQ(scan.Init((dir / "afile").c_str(), nullptr), 2);
  EXPECT_EQ(scan.LastError(), "(init|201)res_dir not exists: " + dir / "afile");

  std::filesystem::create_directories(dir / "res");
  std::ofstream(dir / "res/config.txt") << "debug_mode=1\nunknown_key=1\n";
  EXPECT_EQ(scan.Init((dir / "res").c_str(), ""), 2);
  EXPECT_EQ(scan.LastError(), "(findAccessor|64)unknown config name: unknown_key");
  EXPECT_FALSE(scan.Log().IsOpen());      // before the log starts
  EXPECT_EQ(Path(), "/usr/bin:/bin");
}

TEST_F(FrameScanTest, DestroyBeforeInitAndPathLeftAlone) {
  EXPECT_EQ(scan.Destroy(), 0);  // before any init
  EXPECT_EQ(scan.Destroy(), 0);
  // PATH finds no libraries here; setting it would race with the host's threads reading it.
  const std::string withFolder = "/usr/bin:" + dir / "lib" + ":/bin:" + dir / "lib";
  setenv("PATH", withFolder.c_str(), 1);
  EXPECT_EQ(scan.Init(nullptr, nullptr), 5);
  EXPECT_EQ(Path(), withFolder);
}

}  // namespace
}  // namespace framescan

namespace framescan {
namespace {

// A light document on a dark picture, JPEG-encoded.
std::vector<unsigned char> DocumentPicture(int left, int top, int width, int height) {
  std::vector<unsigned char> bgr(640 * 480 * 3, 0);
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      for (int c = 0; c < 3; ++c) bgr[static_cast<size_t>((y * 640 + x) * 3 + c)] = 240;
    }
  }
  return JpegOf(640, 480, std::move(bgr));
}

TEST_F(FrameScanTest, DetectsAndCropsWithTheEdgeModel) {
  for (const auto& entry : std::filesystem::directory_iterator(EDGE_MODEL_DIR)) {
    std::filesystem::copy_file(entry.path(), dir / ("lib/" + entry.path().filename().string()));
  }
  ASSERT_EQ(scan.Init("", nullptr), 0) << scan.LastError();
  EXPECT_EQ(Path(), "/usr/bin:/bin");
  EXPECT_EQ(scan.Init("", nullptr), 5);  // twice: refused, nothing changes
  EXPECT_EQ(scan.LastError(), "(init|182)sdk already inited");

  std::vector<unsigned char> picture = DocumentPicture(100, 80, 400, 260);
  yqs_img in{static_cast<int32_t>(picture.size()), picture.data()};
  ocr_quad corners{};
  yqs_img out{0, nullptr};
  ASSERT_EQ(scan.FrameDetect(&in, &corners, &out), 0) << scan.LastError();
  EXPECT_NEAR(corners.pt[0].x, 100, 6);
  EXPECT_NEAR(corners.pt[0].y, 80, 6);
  EXPECT_NEAR(corners.pt[2].x, 500, 6);
  EXPECT_NEAR(corners.pt[2].y, 340, 6);
  im_image crop{};
  crop.format = YQ_BGR;
  ASSERT_EQ(im_decode(out.data, out.len, &crop), 0);
  EXPECT_NEAR(crop.width, 400, 12);
  EXPECT_NEAR(crop.height, 260, 12);
  im_free(crop.data);
  std::free(out.data);

  // A picture without a document: 13, corners all zero, the output untouched.
  std::vector<unsigned char> dark = DocumentPicture(0, 0, 0, 0);
  yqs_img darkIn{static_cast<int32_t>(dark.size()), dark.data()};
  corners.pt[3].y = 5;
  yqs_img untouched{-1, nullptr};
  EXPECT_EQ(scan.FrameDetect(&darkIn, &corners, &untouched), 13);
  EXPECT_EQ(corners.pt[3].y, 0);
  EXPECT_EQ(untouched.len, -1);
  // Not a picture, and a negative length: 2.
  yqs_img junk{4, reinterpret_cast<unsigned char*>(const_cast<char*>("junk"))};
  EXPECT_EQ(scan.FrameDetect(&junk, &corners, &untouched), 2);
  yqs_img negative{-1, reinterpret_cast<unsigned char*>(const_cast<char*>("/etc/passwd"))};
  EXPECT_EQ(scan.FrameDetect(&negative, &corners, &untouched), 2);

  EXPECT_EQ(scan.Destroy(), 0);
  EXPECT_FALSE(scan.Initialised());
  EXPECT_EQ(scan.FrameDetect(&in, &corners, &out), 5);
}

int FailingEncoder(const im_image*, int, void*, int*) { return IM_EENCODE; }

TEST_F(FrameScanTest, AnEncodeFailureGivesBackTheCropAndAnswersOne) {
  for (const auto& entry : std::filesystem::directory_iterator(EDGE_MODEL_DIR)) {
    std::filesystem::copy_file(entry.path(), dir / ("lib/" + entry.path().filename().string()));
  }
  FrameScan failing([this] { return dir / "lib/framescan.dll"; }, std::chrono::system_clock::now, FailingEncoder);
  ASSERT_EQ(failing.Init("", nullptr), 0) << failing.LastError();
  std::vector<unsigned char> picture = DocumentPicture(100, 80, 400, 260);
  yqs_img in{static_cast<int32_t>(picture.size()), picture.data()};
  ocr_quad corners{};
  yqs_img out{-1, nullptr};
  EXPECT_EQ(failing.FrameDetect(&in, &corners, &out), 1);
  EXPECT_EQ(failing.LastError(), "(cropImage|229)::data2yqsimg error: (data2yqsimg|193)im_encode error: -4");
  EXPECT_EQ(out.len, -1);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_NEAR(corners.pt[0].x, 100, 6);  // the detected corners stay with the caller
  EXPECT_EQ(failing.Destroy(), 0);
}

}  // namespace
}  // namespace framescan
