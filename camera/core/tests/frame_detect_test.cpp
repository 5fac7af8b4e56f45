// Frame detection: the Trimzone finder, the document crop of a capture through it and through
// the real framescan.dll with the stand-in edge network, the detector choice by config.ini, and
// the overlay in the preview buffer on the detection clock.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "camera/core/capture.h"
#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/frame_detect.h"
#include "camera/core/picture.h"
#include "camera/core/tests/fake_cameras.h"
#include "camera/core/tests/test_pictures.h"
#include "camera/core/trimzone.h"
#include "platform/shared_library.h"
#include "platform/temp_folder.h"
#include "platform/window/window_surface.h"
#include "testing/decoders.h"

using namespace capturekit;
using namespace capturekit_test;
namespace fs = std::filesystem;

namespace {

// A light document of 320 x 200 at (160, 120) on a dark desk.
cv::Mat Desk() {
  cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::rectangle(picture, cv::Rect(160, 120, 320, 200), cv::Scalar(255, 255, 255), cv::FILLED);
  return picture;
}

void Feed(CCamera& camera, const cv::Mat& picture) {
  cv::Mat bottom_up;
  cv::flip(picture, bottom_up, 0);
  camera.preview().SetFrameSize(picture.cols, picture.rows);
  camera.preview().BufferCB(bottom_up.data, bottom_up.total() * 3);
}

void WriteConfig(const std::string& folder, const std::string& type) {
  std::ofstream(folder + "config.ini") << "[info]\r\ntype=" << type << "\r\n";
}

TEST(Trimzone, FindsAndCutsTheDocument) {
  TrimzoneFinder finder;
  std::vector<uint8_t> dib = PackedDib(Desk());
  ASSERT_TRUE(finder.DetectDocArea(dib.data(), dib.size(), 128, 0));
  int c[8];
  finder.GetDocArea(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
  int expected[8] = {160, 120, 479, 120, 479, 319, 160, 319};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(c[i], expected[i], 2) << i;
  TzBitmap bitmap = finder.GetCropImage(dib.data(), dib.size());
  ASSERT_NE(bitmap, 0u);
  cv::Mat crop = finder.TakeBitmap(bitmap);
  EXPECT_NEAR(crop.cols, 320, 3);
  EXPECT_NEAR(crop.rows, 200, 3);
  EXPECT_TRUE(finder.TakeBitmap(bitmap).empty());  // taken once
  // An empty desk has no document; a malformed bitmap is refused.
  std::vector<uint8_t> empty = PackedDib(cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0)));
  EXPECT_FALSE(finder.DetectDocArea(empty.data(), empty.size(), 128, 0));
  EXPECT_EQ(finder.GetCropImage(empty.data(), empty.size()), 0u);
  EXPECT_FALSE(finder.DetectDocArea(dib.data(), 30, 128, 0));
}

class FrameDetectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KcInit(), 1);
    ASSERT_EQ(KcGetCameraCount(), 1);
    camera_ = &DeviceAt(0)->m_camera;
    folder_ = dir_.path() + "/";
  }
  void TearDown() override {
    camera_->SetFrameDetection(nullptr);
    KcUninit();
    if (window_) platform::DestroySurfaceWindow(window_);
  }
  // framescan with the recognition libraries and the stand-in edge network, in one folder.
  void InstallFramescan() {
    for (const char* file : {FRAMESCAN_LIBRARY, CARDREAD_LIBRARY, PIXCODEC_LIBRARY, MURV_LIBRARY, ONNXRUN_PLUGIN})
      testing_support::CopyWithDecoders(file, folder_ + fs::path(file).filename().string());
    for (const auto& entry : fs::directory_iterator(EDGE_MODEL_DIR))
      if (entry.path().extension() == ".dat") fs::copy_file(entry.path(), folder_ + entry.path().filename().string());
  }
  std::unique_ptr<FrameDetection> Detection() {
    return std::make_unique<FrameDetection>(folder_, nullptr, [this] { return ticks_; });
  }
  int CaptureWidth(FrameDetection& detection) {
    camera_->SetFrameDetection(&detection);
    Feed(*camera_, Desk());
    KcEnableAutoRotate(0, 1);
    std::string path = dir_ / "crop.png";
    EXPECT_EQ(CaptureToFile(*camera_, path), 1);
    Picture p;
    EXPECT_TRUE(capturekit_test::LoadPictureFile(path, p));
    return p.pixels.cols;
  }
  void ShowInWindow() {
    window_ = platform::CreateSurfaceWindow(640, 480, platform::TimerMode::Manual);
    camera_->preview().SetWindow(window_);
    camera_->preview().SetPreviewSize(640, 480);
    camera_->preview().SetVisible(true);
  }
  // Green pixels of the preview buffer's picture.
  int GreenInPreviewBuffer() {
    std::vector<uint8_t> buffer(640 * 480 * 3 + 40);
    KcGetPreviewBuffer(0, buffer.data());
    int green = 0;
    for (size_t i = 0; i + 2 < 640 * 480 * 3; i += 3) green += buffer[i] == 0 && buffer[i + 1] == 255 && buffer[i + 2] == 0;
    return green;
  }

  FakeCameras cams_{{kCameraA}};
  testing_support::TempDir dir_;
  std::string folder_;
  CCamera* camera_ = nullptr;
  uint32_t ticks_ = 5000;
  platform::WindowHandle window_ = nullptr;
};

TEST_F(FrameDetectTest, WithoutFramescanTheCaptureCropsThroughTrimzone) {
  auto detection = Detection();
  detection->Prepare();  // no framescan.dll in the folder, no config.ini: type 1, not usable
  EXPECT_EQ(detection->detector_type(), 1);
  EXPECT_FALSE(detection->bound());
  EXPECT_FALSE(detection->framescan_usable());
  EXPECT_NEAR(CaptureWidth(*detection), 320 / 1.0642, 3);
  // Switched off, the whole frame is kept.
  KcEnableAutoRotate(0, 0);
  ASSERT_EQ(CaptureToFile(*camera_, dir_ / "whole.png"), 1);
  Picture p;
  ASSERT_TRUE(capturekit_test::LoadPictureFile(dir_ / "whole.png", p));
  EXPECT_EQ(p.pixels.cols, static_cast<int>(640 / 1.0642));
}

TEST_F(FrameDetectTest, CaptureCropsThroughFramescanWithTheEdgeNetwork) {
  InstallFramescan();
  auto detection = Detection();
  detection->Prepare();
  ASSERT_TRUE(detection->bound());
  ASSERT_EQ(detection->last_result(), 0);
  ASSERT_TRUE(detection->framescan_usable());
  int width = CaptureWidth(*detection);
  EXPECT_EQ(detection->last_result(), 0);
  EXPECT_NEAR(width, 320 / 1.0642, 20);
  EXPECT_TRUE(fs::exists(platform::ProcessTempDirectory() + "srcImage.jpg"));
  EXPECT_TRUE(fs::exists(platform::ProcessTempDirectory() + "cropImage.jpg"));
  detection->Release();
}

TEST_F(FrameDetectTest, FramescanLoadsFromItsFolderWithoutMovingTheProcess) {
  InstallFramescan();
  testing_support::TempDir elsewhere;
  testing_support::KeepCurrentDirectory restore;
  ASSERT_TRUE(platform::SetCurrentDirectory(elsewhere.path()));
  const std::string here = platform::CurrentDirectory();
  // Other threads of the host must never see the current folder move, not even for a moment.
  std::atomic<bool> loading{true}, moved{false};
  std::thread watcher([&] {
    while (loading)
      if (platform::CurrentDirectory() != here) moved = true;
  });
  auto detection = Detection();
  detection->Prepare();
  loading = false;
  watcher.join();
  EXPECT_TRUE(detection->bound());
  EXPECT_TRUE(detection->framescan_usable());
  EXPECT_FALSE(moved);
  EXPECT_EQ(platform::CurrentDirectory(), here);
  detection->Release();
}

TEST_F(FrameDetectTest, TypeZeroChoosesTrimzoneEvenWithFramescan) {
  InstallFramescan();
  WriteConfig(folder_, "0");
  auto detection = Detection();
  detection->Prepare();
  EXPECT_EQ(detection->detector_type(), 0);
  EXPECT_TRUE(detection->framescan_usable());
  EXPECT_NEAR(CaptureWidth(*detection), 320 / 1.0642, 3);
  EXPECT_EQ(detection->last_result(), 0);
  // The preview draws Trimzone's outline: green lines in the preview buffer.
  ShowInWindow();
  Feed(*camera_, Desk());
  EXPECT_GT(GreenInPreviewBuffer(), 1000);
  std::vector<float> none = detection->corners();
  EXPECT_EQ(none, std::vector<float>(8, 0.0f));  // framescan's corners untouched
  detection->Release();
}

TEST_F(FrameDetectTest, FramescanOverlayRunsOnTheClockOfWholeSeconds) {
  InstallFramescan();
  auto detection = Detection();
  detection->Prepare();
  ASSERT_TRUE(detection->framescan_usable());
  camera_->SetFrameDetection(detection.get());
  KcEnableAutoRotate(0, 1);
  ShowInWindow();
  Feed(*camera_, Desk());  // the anchor frame detects nothing: corners at 0, one dot at (0, 0)
  EXPECT_EQ(detection->corners(), std::vector<float>(8, 0.0f));
  int dot = GreenInPreviewBuffer();
  EXPECT_GT(dot, 0);
  ticks_ += 999;
  Feed(*camera_, Desk());
  EXPECT_EQ(detection->corners(), std::vector<float>(8, 0.0f));
  ticks_ += 1;  // one second after the anchor
  Feed(*camera_, Desk());
  std::vector<float> c = detection->corners();
  EXPECT_NEAR(c[0], 160, 12);
  EXPECT_NEAR(c[1], 120, 12);
  EXPECT_NEAR(c[4], 480, 12);
  EXPECT_NEAR(c[5], 320, 12);
  EXPECT_GT(GreenInPreviewBuffer(), 1000);  // the outline is in the preview buffer
  // The window shows the 2-pixel polygon.
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(platform::ReadPicture(window_, px, w, h));
  int green = 0;
  for (uint32_t p : px) green += (p & 0xFFFFFF) == 0x00FF00;
  EXPECT_GT(green, 500);
  platform::SavePicturePng(window_, std::string(KWEP_SCREENSHOT_DIR) + "/preview_document_outline.png");
  // A selection clears the corners.
  KcSetMouseMode(0, 1);
  camera_->preview().SetSelection({10, 10, 100, 100});
  Feed(*camera_, Desk());
  EXPECT_EQ(detection->corners(), std::vector<float>(8, 0.0f));
  // With the automatic crop off, nothing is drawn and a selection still clears them.
  camera_->preview().SetSelection({0, 0, 0, 0});
  ticks_ += 1000;
  Feed(*camera_, Desk());
  ASSERT_NE(detection->corners(), std::vector<float>(8, 0.0f));
  KcEnableAutoRotate(0, 0);
  Feed(*camera_, Desk());
  EXPECT_EQ(GreenInPreviewBuffer(), 0);
  EXPECT_NE(detection->corners(), std::vector<float>(8, 0.0f));
  camera_->preview().SetSelection({10, 10, 100, 100});
  Feed(*camera_, Desk());
  EXPECT_EQ(detection->corners(), std::vector<float>(8, 0.0f));
  detection->Release();
}

}  // namespace
