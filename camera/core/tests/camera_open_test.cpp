// Opening cameras into window surfaces: the open steps and their results, the resolution rules,
// the first-frame callback and the frame copy.
#include <gtest/gtest.h>

#include <atomic>

#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/tests/fake_cameras.h"
#include "platform/window/window_surface.h"

using namespace capturekit_test;

namespace {

std::atomic<int> g_arrivals{0};
void CountArrival() { ++g_arrivals; }

class CameraOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_arrivals = 0;
    window_ = platform::CreateSurfaceWindow(320, 240, platform::TimerMode::Manual);
  }
  void TearDown() override {
    KcUninit();
    platform::DestroySurfaceWindow(window_);
  }
  void Start(FakeCameras&, int expected_count) {
    ASSERT_EQ(KcInit(), 1);
    ASSERT_EQ(KcGetCameraCount(), expected_count);
  }
  platform::WindowHandle window_ = nullptr;
};

TEST_F(CameraOpenTest, EachFailingStepHasItsResult) {
  struct Case {
    const char* fail;
    int expected;
  } cases[] = {{"element", -3}, {"link", -4}, {"run", -5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    FakeCameras cams({"kind=video;vid=1dfc;pid=8513;name=Broken;formats=YUY2 320x240;fail=" + std::string(c.fail)});
    Start(cams, 1);
    EXPECT_EQ(KcOpenCamera(0, window_), c.expected);
    EXPECT_FALSE(capturekit::DeviceAt(0)->m_camera.is_open());
    EXPECT_FALSE(platform::HasWindowTimer(window_, 1));  // the redraw timer is killed again
    KcUninit();
  }
  // No video device left at all when the camera opens.
  FakeCameras cams({kCameraA});
  Start(cams, 1);
  cams.Write({kMicrophone});
  EXPECT_EQ(KcOpenCamera(0, window_), -2);
  // The device is there but no longer at its position.
  cams.Write({kOtherProduct});
  KcUninit();
  cams.Write({kCameraA});
  Start(cams, 1);
  cams.Write({kOtherProduct});
  EXPECT_EQ(KcOpenCamera(0, window_), -3);
}

TEST_F(CameraOpenTest, OpensIntoTheWindowAndCallsArrivalOncePerOpen) {
  FakeCameras cams({kCameraA, kMicrophone});
  Start(cams, 1);
  KcSetArrivalCB(0, CountArrival);
  int w = 0, h = 0;
  EXPECT_EQ(KcGetBuffer(0, &w, &h), nullptr);
  ASSERT_EQ(KcOpenCamera(0, window_), 0);
  ASSERT_TRUE(WaitFor([] { return g_arrivals > 0; }));
  // The first frame stops the redraw timer.
  EXPECT_FALSE(platform::HasWindowTimer(window_, 1));
  long presents = platform::PresentCount(window_);
  ASSERT_TRUE(WaitFor([&] { return platform::PresentCount(window_) > presents + 3; }));
  EXPECT_EQ(g_arrivals, 1);
  EXPECT_TRUE(capturekit::DeviceAt(0)->m_camera.audio_capture());  // the microphone was found
  KcCloseCamera(0);
  ASSERT_EQ(KcOpenCamera(0, window_), 0);
  ASSERT_TRUE(WaitFor([] { return g_arrivals > 1; }));
  EXPECT_EQ(g_arrivals, 2);
}

// The welcome screen at the first frame: drawn at opening and again by each 500 ms tick.
std::atomic<long> g_presents_at_arrival{0};
platform::WindowHandle g_timer_window = nullptr;
void NotePresents() { g_presents_at_arrival = platform::PresentCount(g_timer_window); }

TEST_F(CameraOpenTest, RedrawTimerShowsTheWelcomeUntilTheFirstFrame) {
  FakeCameras cams({"kind=video;vid=1dfc;pid=8513;name=Slow;formats=YUY2 320x240;sleep=1300000"});
  Start(cams, 1);
  g_timer_window = platform::CreateSurfaceWindow(320, 240);  // timers on their own thread
  KcSetArrivalCB(0, NotePresents);
  ASSERT_EQ(KcOpenCamera(0, g_timer_window), 0);
  ASSERT_TRUE(WaitFor([] { return g_presents_at_arrival > 0; }));
  EXPECT_GE(g_presents_at_arrival, 3);  // the opening's drawing and two ticks
  EXPECT_FALSE(platform::HasWindowTimer(g_timer_window, 1));
  KcCloseCamera(0);
  platform::DestroySurfaceWindow(g_timer_window);
}

TEST_F(CameraOpenTest, BufferHoldsTheTestPatternBottomUp) {
  FakeCameras cams({kCameraA});
  Start(cams, 1);
  ASSERT_EQ(KcOpenCamera(0, window_), 0);
  // Before the first frame: null with the negotiated size.
  const KcByte* p = nullptr;
  int w = 0, h = 0;
  ASSERT_TRUE(WaitFor([&] { return (p = KcGetBuffer(0, &w, &h)) != nullptr; }));
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  // The pattern's top left is its white bar, its bottom left the dark blue of the lower band:
  // the first row of the buffer is the bottom of the picture.
  const KcByte* top = p + static_cast<size_t>(h - 1) * w * 3;
  EXPECT_GT(top[0], 230);
  EXPECT_GT(top[1], 230);
  EXPECT_GT(top[2], 230);
  EXPECT_GT(p[0], 100);  // blue
  EXPECT_LT(p[2], 40);   // red
  // The bar next to white is yellow: red and green, no blue (bytes are blue, green, red).
  const KcByte* yellow = top + (w / 7 + 10) * 3;
  EXPECT_LT(yellow[0], 40);
  EXPECT_GT(yellow[1], 200);
  EXPECT_GT(yellow[2], 200);
  KcCloseCamera(0);
  EXPECT_EQ(KcGetBuffer(0, &w, &h), nullptr);
}

// Without a window the stream runs and answers -1; its frames reach KcGetBuffer, and it is
// closed by its index, by KcCloseCamera or by KcUninit.
TEST_F(CameraOpenTest, NullWindowStreamsIntoTheBufferAndClosesByIndex) {
  FakeCameras cams({kCameraA});
  Start(cams, 1);
  for (const bool by_close : {true, false}) {
    SCOPED_TRACE(by_close ? "KcCloseCamera" : "KcUninit");
    g_arrivals = 0;
    KcSetArrivalCB(0, CountArrival);
    EXPECT_EQ(KcOpenCamera(0, nullptr), -1);
    EXPECT_TRUE(capturekit::DeviceAt(0)->m_camera.is_open());
    EXPECT_TRUE(WaitFor([] { return g_arrivals > 0; }));
    int w = 0, h = 0;
    EXPECT_TRUE(WaitFor([&] { return KcGetBuffer(0, &w, &h) != nullptr; }));
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    if (by_close) {
      EXPECT_EQ(KcCloseCamera(0), 0);
      EXPECT_FALSE(capturekit::DeviceAt(0)->m_camera.is_open());
      EXPECT_EQ(KcGetBuffer(0, &w, &h), nullptr);
    } else {
      KcUninit();
      EXPECT_EQ(capturekit::DeviceAt(0), nullptr);
    }
  }
}

TEST_F(CameraOpenTest, ResolutionsWidestFirstAndTheAskedSize) {
  FakeCameras cams({kCameraA});
  Start(cams, 1);
  EXPECT_EQ(KcGetResCount(0), 0);  // nothing listed before a graph build
  EXPECT_EQ(KcGetResCountEx(0), 3);  // read from the closed device
  EXPECT_EQ(KcGetResWidth(0, 0), 1280);
  EXPECT_EQ(KcGetResHeight(0, 0), 960);
  EXPECT_EQ(KcGetResWidth(0, 1), 640);
  EXPECT_EQ(KcGetResWidth(0, 2), 320);
  EXPECT_EQ(KcGetResWidth(0, 3), 0);
  EXPECT_EQ(KcGetResHeight(0, -1), 0);
  EXPECT_FALSE(capturekit::DeviceAt(0)->m_camera.is_open());
  // Index 1 (640 x 480) is narrower than 1600: the camera is asked for 1600 x 1200, refuses,
  // and keeps its own format; the preview size is the chosen one.
  KcSetDefaultResolution(0, 1);
  ASSERT_EQ(KcOpenCamera(0, window_), 0);
  auto& grabber = capturekit::DeviceAt(0)->m_camera.preview();
  EXPECT_EQ(grabber.preview_width(), 640);
  EXPECT_EQ(grabber.preview_height(), 480);
  EXPECT_EQ(grabber.frame_width(), 640);
  EXPECT_EQ(KcGetResCount(0), 3);
  // A preferred size the camera offers wins over the stored index.
  KcCloseCamera(0);
  KcSetDefaultResWH(0, 320, 240);
  ASSERT_EQ(KcOpenCamera(0, window_), 0);
  EXPECT_EQ(grabber.preview_width(), 320);
  // An index past the list falls back to 0 at the next build.
  KcSetDefaultResWH(0, 0, 0);
  KcSetResolution(0, 7);  // outside the list: nothing
  EXPECT_EQ(grabber.preview_width(), 320);
  KcSetResolution(0, 0);
  EXPECT_TRUE(capturekit::DeviceAt(0)->m_camera.is_open());
  EXPECT_EQ(grabber.preview_width(), 1280);
}

TEST_F(CameraOpenTest, CameraOffering1600IsAskedForIt) {
  FakeCameras cams({"kind=video;vid=1dfc;pid=8713;name=Big;formats=YUY2 2048x1536,YUY2 1600x1200,YUY2 800x600"});
  Start(cams, 1);
  KcSetDefaultResolution(0, 2);  // 800 x 600: asks 1600 x 1200, which this camera gives
  ASSERT_EQ(KcOpenCamera(0, window_), 0);
  auto& grabber = capturekit::DeviceAt(0)->m_camera.preview();
  EXPECT_EQ(grabber.frame_width(), 1600);
  EXPECT_EQ(grabber.frame_height(), 1200);
  EXPECT_EQ(grabber.preview_width(), 800);
  int w = 0, h = 0;
  ASSERT_TRUE(WaitFor([&] { return KcGetBuffer(0, &w, &h) != nullptr; }));
  EXPECT_EQ(w, 1600);
  // The preview buffer is the painted picture at the preview size.
  std::vector<KcByte> room(800 * 600 * 3 + 40, 0xEE);
  KcGetPreviewBuffer(0, room.data());
  const KcByte* top_left = room.data() + static_cast<size_t>(599) * 800 * 3;
  EXPECT_GT(top_left[0], 200);
}

TEST_F(CameraOpenTest, ColourSpaceChoosesTheSubtype) {
  FakeCameras cams({"kind=video;vid=1dfc;pid=8813;name=Jpeg;formats=MJPG 320x240,MJPG 160x120;pattern=green"});
  Start(cams, 1);
  KcSetColorSpace(0, 2);  // YUY2: this camera lists no YUY2 size
  EXPECT_EQ(KcGetResCountEx(0), 0);
  KcSetColorSpace(0, 1);
  EXPECT_EQ(KcGetResCountEx(0), 2);
  ASSERT_EQ(KcOpenCamera(0, window_), 0);
  const KcByte* p = nullptr;
  int w = 0, h = 0;
  ASSERT_TRUE(WaitFor([&] { return (p = KcGetBuffer(0, &w, &h)) != nullptr; }));
  EXPECT_EQ(w, 320);
  EXPECT_LT(p[0], 60);   // decoded green
  EXPECT_GT(p[1], 180);
}

TEST_F(CameraOpenTest, ClosingOneCameraLeavesTheOtherStreaming) {
  FakeCameras cams({kCameraA, kCameraB});
  Start(cams, 2);
  platform::WindowHandle second = platform::CreateSurfaceWindow(160, 120, platform::TimerMode::Manual);
  ASSERT_EQ(KcOpenCamera(0, window_), 0);
  ASSERT_EQ(KcOpenCamera(1, second), 0);
  int w = 0, h = 0;
  ASSERT_TRUE(WaitFor([&] { return KcGetBuffer(1, &w, &h) != nullptr; }));
  KcCloseCamera(0);
  long presents = platform::PresentCount(second);
  EXPECT_TRUE(WaitFor([&] { return platform::PresentCount(second) > presents + 2; }));
  // Mouse events still find camera 1 by its window.
  KcSetMouseMode(1, 1);
  KcOnLMousePress(second, 10, 10);
  KcOnMouseMoving(second, 60, 50);
  KcOnLMouseRelease(second);
  KcRect r = KcGetRect(1);
  EXPECT_EQ(r.right - r.left, 50);
  // A hidden preview takes no mouse events and is not drawn.
  KcSetVisible(1, 0);
  KcOnRMousePress(second);
  EXPECT_EQ(KcGetRect(1).right, r.right);
  KcSetVisible(1, 1);
  KcOnRMousePress(second);
  EXPECT_EQ(KcGetRect(1).right, 0);
  KcUninit();
  platform::DestroySurfaceWindow(second);
}

}  // namespace
