// The preview: display rectangle, hit test, zoom and wheel, mouse modes, the welcome screen and
// screenshots of the preview surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/sample_grabber.h"
#include "camera/core/tests/fake_cameras.h"
#include "platform/window/window_surface.h"
#include "testing/temp_dir.h"

using namespace capturekit;
using namespace capturekit_test;

namespace {

std::vector<float> g_zooms;
void OnZoom(float r) { g_zooms.push_back(r); }

class PreviewTest : public ::testing::Test {
 protected:
  void Show(int cw, int ch, int fw, int fh) {
    window_ = platform::CreateSurfaceWindow(cw, ch, platform::TimerMode::Manual);
    grabber_.SetWindow(window_);
    grabber_.SetFrameSize(fw, fh);
    frame_.assign(static_cast<size_t>(fw) * fh * 3, 90);
  }
  void Frame() { grabber_.BufferCB(frame_.data(), frame_.size()); }
  void TearDown() override { platform::DestroySurfaceWindow(window_); }
  uint32_t Pixel(int x, int y) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    platform::ReadPicture(window_, px, w, h);
    return px[static_cast<size_t>(y) * w + x];
  }
  platform::WindowHandle window_ = nullptr;
  CSampleGrabberCB grabber_;
  std::vector<uint8_t> frame_;
};

TEST(HitTest, ZonesOfARectangle) {
  KcRect r{100, 100, 200, 200};
  struct {
    int x, y, code;
  } cases[] = {{150, 150, 9}, {100, 100, 1}, {100, 150, 5}, {100, 200, 4}, {150, 100, 6}, {200, 100, 2},
               {200, 150, 7}, {200, 200, 3}, {150, 200, 8}, {50, 50, 0},   {300, 300, 0}, {105, 105, 9},
               {100, 105, 0}, {100, 195, 0}, {200, 105, 0}, {96, 96, 1},   {94, 150, 0},  {150, 204, 8}};
  for (const auto& c : cases) EXPECT_EQ(HitTest(c.x, c.y, r), c.code) << c.x << "," << c.y;
}

TEST_F(PreviewTest, DisplayRectangleFitsAndReportsTheRatioOnce) {
  Show(800, 400, 2048, 1536);
  g_zooms.clear();
  grabber_.SetZoomCB(OnZoom);
  struct {
    int show_mode;
    KcRect client;
    int w, h;
    KcRect expected;
  } cases[] = {
      {0, {0, 0, 800, 400}, 2048, 1536, {133, 0, 666, 400}},
      {0, {0, 0, 400, 800}, 2048, 1536, {0, 250, 400, 550}},
      {0, {0, 0, 800, 600}, 2592, 1944, {0, 0, 800, 600}},
      {1, {0, 0, 800, 400}, 2048, 1536, {0, 0, 800, 400}},
  };
  for (const auto& c : cases) {
    grabber_.SetShowMode(c.show_mode);
    KcRect d = grabber_.DisplayRect(c.client, c.w, c.h);
    EXPECT_EQ(d.left, c.expected.left);
    EXPECT_EQ(d.top, c.expected.top);
    EXPECT_EQ(d.right, c.expected.right);
    EXPECT_EQ(d.bottom, c.expected.bottom);
  }
  ASSERT_EQ(g_zooms.size(), 1u);
  EXPECT_NEAR(g_zooms[0], 533.0f / 2048, 1e-6);
  // Zoom grows the rectangle about its centre; the pan moves it.
  grabber_.SetShowMode(0);
  grabber_.DisplayRect({0, 0, 800, 400}, 2048, 1536);
  grabber_.Zoom(533.0f / 2048 * 2);
  KcRect d = grabber_.DisplayRect({0, 0, 800, 400}, 2048, 1536);
  EXPECT_EQ(d.right - d.left, 533 + 2 * ((1066 - 533) / 2));
  grabber_.ResetVideo();
  g_zooms.clear();
  grabber_.DisplayRect({0, 0, 800, 400}, 2048, 1536);
  EXPECT_EQ(g_zooms.size(), 1u);  // reported again after a reset
}

TEST_F(PreviewTest, ZoomStaysWithinItsBounds) {
  Show(800, 400, 2048, 1536);
  Frame();
  float fit = grabber_.zoom_ratio();
  EXPECT_NEAR(fit, 0.2602f, 1e-3);
  for (int i = 0; i < 40; ++i) grabber_.ZoomStep(1.2f);
  EXPECT_FLOAT_EQ(grabber_.zoom_ratio(), 20.0f);
  grabber_.Zoom(25.0f);
  EXPECT_FLOAT_EQ(grabber_.zoom_ratio(), 20.0f);
  grabber_.Zoom(0.1f);
  EXPECT_FLOAT_EQ(grabber_.zoom_ratio(), 0.1f);
  grabber_.ZoomStep(1 / 1.2f);
  EXPECT_FLOAT_EQ(grabber_.zoom_ratio(), 0.1f);
  EXPECT_FLOAT_EQ(grabber_.min_ratio(), 0.1f);
  EXPECT_FLOAT_EQ(grabber_.max_ratio(), 20.0f);
}

TEST_F(PreviewTest, EachWheelEventIsOneStep) {
  Show(800, 600, 640, 480);
  Frame();
  float start = grabber_.zoom_ratio();
  grabber_.OnWheel(120);
  EXPECT_NEAR(grabber_.zoom_ratio(), start * 1.2f, 1e-4);
  grabber_.OnWheel(480);
  EXPECT_NEAR(grabber_.zoom_ratio(), start * 1.44f, 1e-4);
  grabber_.OnWheel(-480);
  EXPECT_NEAR(grabber_.zoom_ratio(), start * 1.2f, 1e-4);
}

TEST_F(PreviewTest, FixedRatioSelectionIsCentredAndKeepsTwoToThree) {
  Show(800, 600, 2592, 1944);
  Frame();
  grabber_.SetMouseMode(3);
  KcRect s = grabber_.selection();
  EXPECT_EQ(s.left, 301);
  EXPECT_EQ(s.top, 151);
  EXPECT_EQ(s.right, 498);
  EXPECT_EQ(s.bottom, 448);
  grabber_.OnLeftPress(s.right, s.bottom);  // corner 3
  EXPECT_EQ(platform::WindowCursor(window_), platform::CursorShape::SizeNWSE);
  grabber_.OnMouseMove(s.right + 42, s.bottom + 32);
  grabber_.OnLeftRelease();
  KcRect t = grabber_.selection();
  EXPECT_EQ(t.right, 540);
  EXPECT_EQ(t.bottom - t.top, (t.right - t.left) * 960 / 640);
  // The selection in picture pixels.
  KcRect p = grabber_.SelectionInPicture(2592, 1944);
  EXPECT_EQ(p.left, 301 * 2592 / 800);
  EXPECT_EQ(p.right, 540 * 2592 / 800);
}

TEST_F(PreviewTest, DraggingInPanModeMovesThePicture) {
  Show(400, 300, 640, 480);
  Frame();
  grabber_.SetMouseMode(0);
  grabber_.OnLeftPress(100, 100);
  grabber_.OnMouseMove(150, 120);
  grabber_.OnMouseMove(160, 130);
  grabber_.OnLeftRelease();
  grabber_.OnMouseMove(300, 300);  // not dragging: nothing moves
  KcRect d = grabber_.DisplayRect({0, 0, 400, 300}, 640, 480);
  EXPECT_EQ(d.left, 60);
  EXPECT_EQ(d.top, 30);
  EXPECT_EQ(d.right, 460);
  // The white margin the pan uncovered.
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  platform::ReadPicture(window_, px, w, h);
  EXPECT_EQ(px[static_cast<size_t>(10) * w + 10], 0xFFFFFFu);
  EXPECT_EQ(px[static_cast<size_t>(100) * w + 100], 0x5A5A5Au);
}

TEST_F(PreviewTest, FreeSelectionDragsMovesAndClears) {
  Show(400, 300, 640, 480);
  Frame();
  grabber_.SetMouseMode(1);
  grabber_.OnLeftPress(50, 40);
  grabber_.OnMouseMove(150, 140);
  grabber_.OnLeftRelease();
  KcRect s = grabber_.selection();
  EXPECT_EQ(s.left, 50);
  EXPECT_EQ(s.bottom, 140);
  // Moving it by its inside stops at the picture's edge.
  grabber_.OnLeftPress(100, 100);
  grabber_.OnMouseMove(-500, 100);
  grabber_.OnLeftRelease();
  s = grabber_.selection();
  EXPECT_EQ(s.left, 0);
  EXPECT_EQ(s.right, 100);
  // A press outside clears it; a right press too.
  grabber_.OnLeftPress(300, 250);
  EXPECT_EQ(grabber_.selection().right, 0);
  grabber_.OnLeftRelease();
  grabber_.OnLeftPress(10, 10);
  grabber_.OnMouseMove(60, 60);
  grabber_.OnLeftRelease();
  grabber_.OnRightPress();
  EXPECT_EQ(grabber_.selection().right, 0);
}

TEST_F(PreviewTest, ScanSizeSelectionFollowsAndRewritesTheScanSize) {
  Show(800, 600, 640, 480);
  grabber_.scan_sizes().push_back({"A4", 0.05f, 0.076f, 0.943f, 0.934f});
  Frame();
  grabber_.SetMouseMode(2);
  Frame();
  KcRect s = grabber_.selection();
  EXPECT_EQ(s.left, 800 * 32 / 640);  // 0.05 x 640 = 32 picture pixels
  grabber_.OnLeftPress(400, 300);     // inside
  grabber_.OnMouseMove(380, 290);
  grabber_.OnLeftRelease();
  const ScanSize& a4 = grabber_.scan_sizes()[0];
  EXPECT_LT(a4.left, 0.05f);
  EXPECT_LT(a4.top, 0.076f);
  EXPECT_NEAR(a4.right - a4.left, 0.943f - 0.05f, 0.01f);
}

TEST_F(PreviewTest, ShownPictureFollowsMirrorFlipRotationColourAndSubImage) {
  // A 40 x 40 frame (shown at 4x in 160 x 160): top-left quarter red, the rest blue.
  Show(160, 160, 40, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      uint8_t* px = &frame_[(static_cast<size_t>(39 - y) * 40 + x) * 3];  // bottom-up rows
      bool red = x < 20 && y < 20;
      px[0] = red ? 0 : 255, px[1] = 0, px[2] = red ? 255 : 0;
    }
  struct Case {
    const char* name;
    std::function<void(CSampleGrabberCB&)> set;
    uint32_t top_left, top_right, bottom_left;
  } cases[] = {
      {"as is", [](CSampleGrabberCB&) {}, 0xFF0000, 0x0000FF, 0x0000FF},
      {"mirror", [](CSampleGrabberCB& g) { g.SetMirror(true); }, 0x0000FF, 0xFF0000, 0x0000FF},
      {"flip", [](CSampleGrabberCB& g) { g.SetFlip(true); }, 0x0000FF, 0x0000FF, 0xFF0000},
      {"rotate 90", [](CSampleGrabberCB& g) { g.SetRotation(90); }, 0x0000FF, 0xFF0000, 0x0000FF},
      {"rotate 270", [](CSampleGrabberCB& g) { g.SetRotation(-90); }, 0x0000FF, 0x0000FF, 0xFF0000},
      {"grey", [](CSampleGrabberCB& g) { g.SetColorMode(1); }, 0x4C4C4C, 0x1D1D1D, 0x1D1D1D},
      {"black and white", [](CSampleGrabberCB& g) { g.SetColorMode(2); }, 0xFFFFFF, 0x000000, 0x000000},
      {"mirror and flip", [](CSampleGrabberCB& g) { g.SetMirror(true), g.SetFlip(true); }, 0x0000FF, 0x0000FF, 0x0000FF},
      {"flip and rotate 90", [](CSampleGrabberCB& g) { g.SetFlip(true), g.SetRotation(90); }, 0xFF0000, 0x0000FF, 0x0000FF},
      // Rows 5 to 24 of the left half: red above, blue below.
      {"sub-image", [](CSampleGrabberCB& g) { g.SetSubImage(0, 5, 20, 20); }, 0xFF0000, 0xFF0000, 0x0000FF},
      {"flipped sub-image", [](CSampleGrabberCB& g) { g.SetSubImage(0, 5, 20, 20), g.SetFlip(true); }, 0x0000FF, 0x0000FF,
       0xFF0000},
  };
  grabber_.SetPreviewSize(40, 40);
  std::vector<uint8_t> preview(40 * 40 * 3 + 40);
  // The preview buffer holds the shown picture's rows bottom-up: its top row last.
  auto at = [&](int x, int y) {
    const uint8_t* p = &preview[(static_cast<size_t>(39 - y) * 40 + x) * 3];
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSampleGrabberCB& g = grabber_;
    g.SetMirror(false), g.SetFlip(false), g.SetRotation(0), g.SetColorMode(0), g.SetSubImage(0, 0, 0, 0);
    c.set(g);
    Frame();
    EXPECT_EQ(Pixel(20, 20), c.top_left);
    EXPECT_EQ(Pixel(140, 20), c.top_right);
    EXPECT_EQ(Pixel(20, 140), c.bottom_left);
    // The frame copy stays as the camera delivered it.
    int w = 0, h = 0;
    const uint8_t* copy = grabber_.GetBuffer(&w, &h);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(std::equal(frame_.begin(), frame_.end(), copy));
    if (std::string(c.name).find("sub-image") != std::string::npos) continue;  // a cut-out fills part of it
    grabber_.GetPreviewBuffer(preview.data());
    EXPECT_EQ(at(2, 2), c.top_left);
    EXPECT_EQ(at(37, 2), c.top_right);
    EXPECT_EQ(at(2, 37), c.bottom_left);
  }
}

TEST_F(PreviewTest, WatermarksReachTheWindowAndThePreviewBufferNotTheFrameCopy) {
  Show(160, 160, 40, 40);
  grabber_.SetPreviewSize(40, 40);
  testing_support::TempDir dir;
  std::string mark = dir / "mark.png";
  cv::imwrite(mark, cv::Mat(10, 10, CV_8UC3, cv::Scalar(0, 255, 0)));
  WatermarkItem item{3, {}};
  std::strcpy(item.info.picturePath, mark.c_str());
  item.info.positionMode = 1;  // the shown picture's top-left corner
  {
    std::lock_guard<std::recursive_mutex> g(OverlayLock());
    grabber_.watermarks().push_back(item);
  }
  std::vector<uint8_t> preview(40 * 40 * 3 + 40);
  for (bool flip : {false, true}) {
    SCOPED_TRACE(flip ? "flipped" : "as delivered");
    grabber_.SetFlip(flip);
    Frame();
    EXPECT_EQ(Pixel(20, 20), 0x00FF00u);
    EXPECT_EQ(Pixel(60, 60), 0x5A5A5Au);
    grabber_.GetPreviewBuffer(preview.data());
    const uint8_t* top_left = &preview[(static_cast<size_t>(39 - 2) * 40 + 2) * 3];
    EXPECT_EQ(cv::Vec3b(top_left[0], top_left[1], top_left[2]), cv::Vec3b(0, 255, 0));
    int w = 0, h = 0;
    const uint8_t* copy = grabber_.GetBuffer(&w, &h);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(std::equal(frame_.begin(), frame_.end(), copy));
  }
}

TEST_F(PreviewTest, WelcomeScreenColoursAndScreenshot) {
  Show(800, 600, 0, 0);
  grabber_.Draw();
  EXPECT_EQ(Pixel(0, 0), 0x6464C8u);
  ASSERT_TRUE(platform::SavePicturePng(window_, KWEP_SCREENSHOT_DIR "/capturekit_welcome.png"));
  // A black background turns the default black text white.
  grabber_.SetWelcomeBackground(0, 0, 0);
  grabber_.Draw();
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  platform::ReadPicture(window_, px, w, h);
  size_t white = std::count(px.begin(), px.end(), 0xFFFFFFu);
  EXPECT_GT(white, 500u);
  EXPECT_EQ(Pixel(0, 0), 0u);
  // Invisible: nothing is drawn any more.
  long presents = platform::PresentCount(window_);
  grabber_.SetVisible(false);
  grabber_.Draw();
  EXPECT_EQ(platform::PresentCount(window_), presents);
}

TEST(PreviewScreenshot, VideoWithASelection) {
  FakeCameras cams({kCameraA});
  ASSERT_EQ(KcInit(), 1);
  ASSERT_EQ(KcGetCameraCount(), 1);
  platform::WindowHandle w = platform::CreateSurfaceWindow(800, 600, platform::TimerMode::Manual);
  ASSERT_EQ(KcOpenCamera(0, w), 0);
  int fw = 0, fh = 0;
  ASSERT_TRUE(WaitFor([&] { return KcGetBuffer(0, &fw, &fh) != nullptr; }));
  // A frame painted, so that the selection is kept inside the picture it shows.
  long first = platform::PresentCount(w);
  ASSERT_TRUE(WaitFor([&] { return platform::PresentCount(w) > first + 1; }));
  KcSetMouseMode(0, 1);
  KcOnLMousePress(w, 200, 150);
  KcOnMouseMoving(w, 600, 450);
  KcOnLMouseRelease(w);
  EXPECT_EQ(platform::FocusWindow(), w);
  long presents = platform::PresentCount(w);
  ASSERT_TRUE(WaitFor([&] { return platform::PresentCount(w) > presents + 2; }));
  ASSERT_TRUE(platform::SavePicturePng(w, KWEP_SCREENSHOT_DIR "/capturekit_video_selection.png"));
  std::vector<uint32_t> px;
  int cw = 0, ch = 0;
  platform::ReadPicture(w, px, cw, ch);
  // Outside the selection the picture is darkened by half; inside it is as shown.
  uint32_t inside = px[static_cast<size_t>(160) * cw + 210], outside = px[static_cast<size_t>(100) * cw + 50];
  EXPECT_GT((inside >> 8) & 0xFF, 200u);  // the yellow bar at full strength
  EXPECT_LT((outside >> 16) & 0xFF, 140u);  // the white bar at half
  EXPECT_GT((outside >> 16) & 0xFF, 100u);
  // The selection's frame is blue.
  EXPECT_EQ(px[static_cast<size_t>(300) * cw + 200], 0x0000FFu);
  KcUninit();
  platform::DestroySurfaceWindow(w);
}

}  // namespace
