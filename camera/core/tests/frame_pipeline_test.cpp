// The sample grabber's frame pipeline: automatic capture, Otsu's threshold, still frames, the
// frame copy and picture-in-picture mixing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera/core/camera.h"
#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/sample_grabber.h"
#include "camera/core/tests/fake_cameras.h"
#include "platform/window/window_surface.h"

using namespace capturekit;
using namespace capturekit_test;

namespace {

std::mutex g_lock;
std::vector<std::string> g_captures;
void OnAutoCap(const char* path) {
  std::lock_guard<std::mutex> g(g_lock);
  g_captures.push_back(path);
}
std::vector<std::string> g_stills;
void OnStill(char* path) { g_stills.push_back(path); }

// A bottom-up frame: white paper with a dark block (the document), optionally a hand.
std::vector<uint8_t> Frame(int w, int h, bool hand, uint8_t paper = 230) {
  cv::Mat m(h, w, CV_8UC3, cv::Scalar(paper, paper, paper));
  cv::rectangle(m, cv::Rect(w / 4, h / 4, w / 2, h / 3), cv::Scalar(40, 40, 40), cv::FILLED);
  if (hand) cv::rectangle(m, cv::Rect(0, 0, w, h * 3 / 4), cv::Scalar(90, 120, 160), cv::FILLED);
  return std::vector<uint8_t>(m.data, m.data + m.total() * 3);
}

TEST(AutomaticThreshold, SplitsTwoLevelsAndIsZeroForOne) {
  cv::Mat two(10, 10, CV_8UC1, cv::Scalar(20));
  two(cv::Rect(0, 0, 10, 5)).setTo(200);
  int t = AutomaticThreshold(two);
  EXPECT_GE(t, 20);
  EXPECT_LT(t, 200);
  EXPECT_EQ(AutomaticThreshold(cv::Mat(8, 8, CV_8UC1, cv::Scalar(77))), 0);
  EXPECT_EQ(AutomaticThreshold(cv::Mat()), 0);
}

TEST(AutomaticCapture, CapturesTheFourthStillFrameAfterAChange) {
  g_captures.clear();
  CSampleGrabberCB grabber;
  grabber.SetFrameSize(800, 600);
  grabber.SetAutoCap(true);
  grabber.SetAutoCapCB(OnAutoCap);
  auto document = Frame(800, 600, false), hand = Frame(800, 600, true);
  auto blank = std::vector<uint8_t>(800 * 600 * 3, 255);
  // The same document from the start: no change seen, no capture.
  for (int i = 0; i < 6; ++i) grabber.BufferCB(document.data(), document.size());
  EXPECT_TRUE(g_captures.empty());
  // A hand passes; the document lies still again (that frame itself is a change).
  grabber.BufferCB(hand.data(), hand.size());
  grabber.BufferCB(document.data(), document.size());
  for (int still = 1; still <= 3; ++still) {
    grabber.BufferCB(document.data(), document.size());
    // A blank view between still frames does not count.
    if (still == 2) grabber.BufferCB(blank.data(), blank.size());
    if (still == 2) grabber.BufferCB(document.data(), document.size());
  }
  EXPECT_TRUE(g_captures.empty());
  grabber.BufferCB(document.data(), document.size());
  ASSERT_EQ(g_captures.size(), 1u);
  std::string name = std::filesystem::path(g_captures[0]).filename();
  EXPECT_EQ(name.rfind("KcImage", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 4), ".jpg");
  cv::Mat saved = cv::imread(g_captures[0]);
  EXPECT_EQ(saved.cols, 800);
  EXPECT_EQ(saved.rows, 600);
  // Still more still frames: nothing until the next change.
  for (int i = 0; i < 6; ++i) grabber.BufferCB(document.data(), document.size());
  EXPECT_EQ(g_captures.size(), 1u);
}

TEST(AutomaticCapture, BlankViewsNeverCount) {
  g_captures.clear();
  CSampleGrabberCB grabber;
  grabber.SetFrameSize(640, 480);
  grabber.SetAutoCap(true);
  grabber.SetAutoCapCB(OnAutoCap);
  auto hand = Frame(640, 480, true);
  auto white = std::vector<uint8_t>(640 * 480 * 3, 255), dark = std::vector<uint8_t>(640 * 480 * 3, 0);
  grabber.BufferCB(hand.data(), hand.size());
  for (int i = 0; i < 8; ++i) grabber.BufferCB(white.data(), white.size());
  for (int i = 0; i < 8; ++i) grabber.BufferCB(dark.data(), dark.size());
  EXPECT_TRUE(g_captures.empty());
}

TEST(StillFrames, KnownLengthsAreSavedOthersOnlyReported) {
  testing_support::TempDir dir;
  g_stills.clear();
  CSampleGrabberCB still;
  still.SetStillMode(1);
  still.SetStillCapFinishCB(OnStill);
  still.SetStillPath(dir / "still.jpg");
  std::vector<uint8_t> hd(1920 * 1080 * 3, 128);
  EXPECT_TRUE(still.BufferCB(hd.data(), hd.size()));
  cv::Mat saved = cv::imread(dir / "still.jpg");
  EXPECT_EQ(saved.cols, 1920);
  EXPECT_EQ(saved.rows, 1080);
  still.SetStillPath(dir / "small.jpg");
  std::vector<uint8_t> small(1280 * 720 * 3, 128);
  EXPECT_TRUE(still.BufferCB(small.data(), small.size()));
  EXPECT_FALSE(std::filesystem::exists(dir / "small.jpg"));
  ASSERT_EQ(g_stills.size(), 2u);
  EXPECT_EQ(g_stills[1], dir / "small.jpg");
  EXPECT_FALSE(still.BufferCB(nullptr, 0));
}

TEST(FrameCopy, ALongerFrameThanTheFirstGetsRoom) {
  CSampleGrabberCB grabber;
  grabber.SetFrameSize(4, 4);
  // Before the first frame: null, with the negotiated size.
  int w = 0, h = 0;
  EXPECT_EQ(grabber.GetBuffer(&w, &h), nullptr);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 4);
  std::vector<uint8_t> first(48, 1), longer(96, 2);
  grabber.BufferCB(first.data(), first.size());
  grabber.BufferCB(longer.data(), longer.size());
  const uint8_t* p = grabber.GetBuffer(&w, &h);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[95], 2);
}

TEST(PictureInPicture, SubFramesAreMixedAtTheItemsRectangle) {
  CCamera main, sub;
  main.preview().SetFrameSize(100, 100);
  sub.preview().SetFrameSize(10, 10);
  sub.preview().SetPipTargets(&main.preview(), &main.recorder());
  sub.preview().SetPipFeed(true);
  main.preview().overlays().push_back(OverlayItem{&sub.preview(), {}, 0, 0, 0.2f, 0.2f});
  std::vector<uint8_t> red(10 * 10 * 3), blue(100 * 100 * 3);
  for (size_t i = 0; i < red.size(); i += 3) red[i + 2] = 255;
  for (size_t i = 0; i < blue.size(); i += 3) blue[i] = 255;
  sub.preview().BufferCB(red.data(), red.size());
  auto main_frame = blue;
  main.preview().BufferCB(main_frame.data(), main_frame.size());
  int w = 0, h = 0;
  const uint8_t* p = main.preview().GetBuffer(&w, &h);
  ASSERT_NE(p, nullptr);
  // Pixel (x, y) of the picture (top-down) in the bottom-up buffer.
  auto at = [&](int x, int y) { return p + (static_cast<size_t>(h - 1 - y) * w + x) * 3; };
  EXPECT_EQ(at(5, 5)[2], 255);
  EXPECT_EQ(at(19, 19)[2], 255);
  EXPECT_EQ(at(20, 20)[0], 255);
  EXPECT_EQ(at(50, 50)[0], 255);
  main.preview().overlays()[0].left = 0.7f;
  main.preview().overlays()[0].top = 0.7f;
  main.preview().overlays()[0].right = 1.0f;
  main.preview().overlays()[0].bottom = 1.0f;
  main_frame = blue;
  main.preview().BufferCB(main_frame.data(), main_frame.size());
  p = main.preview().GetBuffer(&w, &h);
  EXPECT_EQ(at(5, 5)[0], 255);
  EXPECT_EQ(at(85, 85)[2], 255);
  EXPECT_EQ(at(99, 99)[2], 255);
  EXPECT_EQ(at(69, 69)[0], 255);
}

TEST(PictureInPicture, SubCameraShowsInTheMainCamerasBuffer) {
  FakeCameras cams({kCameraA, kCameraB});
  ASSERT_EQ(KcInit(), 1);
  ASSERT_EQ(KcGetCameraCount(), 2);
  platform::WindowHandle w0 = platform::CreateSurfaceWindow(320, 240, platform::TimerMode::Manual);
  ASSERT_EQ(KcOpenCamera(0, w0), 0);
  KcOpenSubCamera(1, 0);
  // Camera B's red fills the top-left fifth of camera A's picture (white bar there otherwise).
  auto red_at = [](double fx, double fy) {
    int w = 0, h = 0;
    const KcByte* p = KcGetBuffer(0, &w, &h);
    if (!p) return false;
    const KcByte* px = p + (static_cast<size_t>(h - 1 - static_cast<int>(fy * h)) * w + static_cast<int>(fx * w)) * 3;
    return px[2] > 200 && px[1] < 60 && px[0] < 60;
  };
  EXPECT_TRUE(WaitFor([&] { return red_at(0.1, 0.1); }));
  EXPECT_FALSE(red_at(0.1, 0.3));
  KcSetSubCameraPos(1, NAN, 0.7f, 1.0f, 1.0f);  // ignored
  KcSetSubCameraPos(1, 0.7f, 0.7f, 1.0f, 1.0f);
  EXPECT_TRUE(WaitFor([&] { return red_at(0.85, 0.85) && !red_at(0.1, 0.1); }));
  // Camera B draws nothing of its own.
  EXPECT_FALSE(capturekit::DeviceAt(1)->m_camera.preview().visible());
  KcCloseSubCamera(1);
  EXPECT_TRUE(WaitFor([&] { return !red_at(0.85, 0.85); }));
  KcUninit();
  platform::DestroySurfaceWindow(w0);
}

}  // namespace
