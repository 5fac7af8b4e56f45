// Watermarks: the list exports, the text canvas, placing by anchor, blending by alpha (a PNG's
// own, a JPEG's by opacity), and a watermarked capture for a person to look at.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera/core/capture.h"
#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/picture.h"
#include "camera/core/sample_grabber.h"
#include "camera/core/tests/fake_cameras.h"
#include "camera/core/tests/test_pictures.h"
#include "camera/core/watermark.h"

using namespace capturekit;
using namespace capturekit_test;
namespace fs = std::filesystem;

namespace {

WatermarkInfo Info(int mode = 1, int anchor = 4) {
  WatermarkInfo info{};
  std::strcpy(info.fontFace, "SimSun");
  info.size = 40;
  info.red = 255;
  info.opacity = 255;
  info.positionMode = mode;
  info.anchor = anchor;
  return info;
}

TEST(Watermark, TextsAndTheCanvasSize) {
  WatermarkItem counter{1, Info()};
  EXPECT_EQ(WatermarkText(counter, 1), "Image00001");
  WatermarkItem clock{0, Info()};
  std::string t = WatermarkText(clock, 1);
  ASSERT_EQ(t.size(), 17u);
  EXPECT_EQ(t[8], '-');
  EXPECT_EQ(t[11], ':');
  EXPECT_EQ(t[14], ':');
  // A fixed text of 7 bytes at size 40: h = 4, a 160 x 40 canvas; a percent sign is no format.
  WatermarkItem fixed{2, Info()};
  std::strcpy(fixed.info.text, "50% %s!");
  EXPECT_EQ(WatermarkText(fixed, 1), "50% %s!");
  cv::Mat mark = RenderWatermark(fixed, 1);
  EXPECT_EQ(mark.size(), cv::Size(160, 40));
  // Only pixels of exactly the text colour keep the opacity.
  int opaque = 0;
  for (int y = 0; y < mark.rows; ++y)
    for (int x = 0; x < mark.cols; ++x) {
      cv::Vec4b p = mark.at<cv::Vec4b>(y, x);
      if (p[3] == 0) continue;
      ++opaque;
      EXPECT_EQ(p, cv::Vec4b(0, 0, 255, 255));
    }
  EXPECT_GT(opaque, 50);
  fixed.info.text[0] = 0;
  EXPECT_TRUE(RenderWatermark(fixed, 1).empty());  // an empty text draws nothing
}

TEST(Watermark, PlacingByAnchor) {
  struct {
    int mode, anchor;
    bool placed;
    int x, y;
  } cases[] = {{1, 0, true, 0, 0},     {1, 1, true, 539, 0}, {1, 2, true, 539, 430}, {1, 3, true, 0, 430},
               {1, 4, true, 269, 215}, {1, 5, false, 0, 0},  {0, 9, true, 12, 34},   {2, 0, false, 0, 0}};
  for (const auto& c : cases) {
    WatermarkInfo info = Info(c.mode, c.anchor);
    info.x = 12, info.y = 34;
    int x = -1, y = -1;
    EXPECT_EQ(PlaceWatermark(info, 101, 50, 640, 480, x, y), c.placed) << c.mode << "/" << c.anchor;
    if (c.placed) {
      EXPECT_EQ(cv::Point(x, y), cv::Point(c.x, c.y)) << c.mode << "/" << c.anchor;
    }
  }
}

class WatermarkListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KcInit(), 1);
    ASSERT_EQ(KcGetCameraCount(), 1);
  }
  void TearDown() override { KcUninit(); }
  // Draws camera 0's watermarks as its preview does.
  static void Draw(cv::Mat* target) {
    CSampleGrabberCB& grabber = DeviceAt(0)->m_camera.preview();
    std::unique_lock<std::recursive_mutex> held(OverlayLock());
    DrawWatermarks(grabber.watermarks(), grabber.picture_counter(), target, held);
  }
  FakeCameras cams_{{kCameraA}};
  testing_support::TempDir dir_;
};

TEST_F(WatermarkListTest, PicturesBlendOnAKnownFrame) {
  // A 101 x 50 PNG, left half opaque blue, right half half-transparent; and the same as JPEG.
  cv::Mat png(50, 101, CV_8UC4, cv::Scalar(255, 0, 0, 255));
  png(cv::Rect(50, 0, 51, 50)).setTo(cv::Scalar(255, 0, 0, 128));
  std::string png_path = dir_ / "mark.png", jpg_path = dir_ / "mark.JPG";
  cv::imwrite(png_path, png);
  cv::imwrite(jpg_path, cv::Mat(50, 101, CV_8UC3, cv::Scalar(255, 0, 0)));
  WatermarkInfo info = Info();
  info.opacity = 0;  // a PNG ignores it
  std::strcpy(info.picturePath, png_path.c_str());
  KcAddWaterMark(0, 3, &info);
  std::strcpy(info.picturePath, jpg_path.c_str());
  info.anchor = 0;
  KcAddWaterMark(0, 3, &info);  // a JPEG at opacity 0: invisible
  ASSERT_EQ(KcGetWatermarkCount(0), 2);

  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 200));
  Draw(&frame);
  EXPECT_EQ(frame.at<cv::Vec3b>(215, 269), cv::Vec3b(255, 0, 0));           // placed at (269, 215)
  EXPECT_EQ(frame.at<cv::Vec3b>(214, 269), cv::Vec3b(0, 0, 200));           // just above it
  EXPECT_EQ(frame.at<cv::Vec3b>(215, 268), cv::Vec3b(0, 0, 200));           // just left of it
  EXPECT_EQ(frame.at<cv::Vec3b>(264, 369), cv::Vec3b(128, 0, 200 * 127 / 255));  // its own alpha 128
  EXPECT_EQ(frame.at<cv::Vec3b>(10, 10), cv::Vec3b(0, 0, 200));             // the JPEG left no trace
  // Without a target a picture item draws nothing (and nothing breaks).
  Draw(nullptr);

  // A missing picture file draws nothing.
  std::strcpy(info.picturePath, (dir_ / "missing.png").c_str());
  KcSetWatermark(0, 1, &info);
  cv::Mat again(480, 640, CV_8UC3, cv::Scalar(0, 0, 200));
  Draw(&again);
  EXPECT_EQ(again.at<cv::Vec3b>(10, 10), cv::Vec3b(0, 0, 200));
}

// Pixels that differ by more than tolerance in a channel.
int Differing(const cv::Mat& a, const cv::Mat& b, int tolerance = 0) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  d = d.reshape(1, static_cast<int>(d.total()));
  cv::Mat most;
  cv::reduce(d, most, 1, cv::REDUCE_MAX);
  return cv::countNonZero(most > tolerance);
}

long PeakResidentKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST_F(WatermarkListTest, AHugeTurnedTextCostsNoMoreThanTheFrame) {
  // The largest text a page can ask for, turned by 45 degrees: its whole canvas would be
  // 16384 x 4096 and turned about 14500 x 14500; only the part over the frame may be made.
  WatermarkInfo info = Info(1, 4);
  std::strcpy(info.text, "\xa8\x80\xa8\x80\xa8\x80\xa8\x80");  // four full blocks in the ANSI code page
  info.size = 4096;
  info.angle = 45;
  KcAddWaterMark(0, 2, &info);
  long before = PeakResidentKb();
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 200));
  for (int i = 0; i < 3; ++i) Draw(&frame);
  EXPECT_LT(PeakResidentKb() - before, 256 * 1024) << "kB more at the peak";
  EXPECT_LE(DeviceAt(0)->m_camera.preview().watermarks()[0].raster.kept_pixels(), 640u * 480u);
  // The canvas's middle, inside the third block, lands on the frame's.
  EXPECT_EQ(frame.at<cv::Vec3b>(240, 320), cv::Vec3b(0, 0, 255));
}

TEST_F(WatermarkListTest, ThePartMadeForTheFrameIsTheWholeItemCutToIt) {
  // Items larger than the frame or partly beside it, turned or not: what lands on the frame
  // matches blending the whole item where it is placed.
  struct {
    int kind, angle, mode, anchor, x, y;
  } cases[] = {{2, 0, 1, 4, 0, 0},    {2, 30, 1, 4, 0, 0},  {2, -75, 1, 2, 0, 0}, {2, 45, 0, 0, -150, 40},
               {2, 200, 0, 0, 100, -90}, {3, 45, 1, 4, 0, 0}, {3, 10, 0, 0, -60, 150}};
  cv::Mat picture(300, 500, CV_8UC3, cv::Scalar(40, 160, 90));
  cv::circle(picture, cv::Point(250, 150), 120, cv::Scalar(200, 20, 220), cv::FILLED);
  std::string path = dir_ / "mark.jpg";
  cv::imwrite(path, picture);
  for (const auto& c : cases) {
    WatermarkInfo info = Info(c.mode, c.anchor);
    std::strcpy(info.text, "KWEP 2026");
    std::strcpy(info.picturePath, path.c_str());
    info.size = 150;
    info.angle = c.angle;
    info.opacity = 200;
    info.x = c.x, info.y = c.y;
    KcClearWatermark(0);
    KcAddWaterMark(0, c.kind, &info);
    cv::Mat drawn(240, 320, CV_8UC3, cv::Scalar(90, 90, 90));
    Draw(&drawn);
    WatermarkItem whole{c.kind, info};
    cv::Mat mark = RenderWatermark(whole, 1);
    ASSERT_FALSE(mark.empty());
    int x = 0, y = 0;
    ASSERT_TRUE(PlaceWatermark(info, mark.cols, mark.rows, drawn.cols, drawn.rows, x, y));
    cv::Mat expected(240, 320, CV_8UC3, cv::Scalar(90, 90, 90));
    BlendWatermark(expected, mark, x, y);
    // Interpolation may round a position by a 32nd of a pixel the other way: that shows only
    // where the picture changes sharply (and may tip a text pixel off its exact colour), never
    // as widely as a whole pixel's shift would.
    EXPECT_LE(Differing(drawn, expected), static_cast<int>(drawn.total() / 100)) << c.kind << " at " << c.angle;
    EXPECT_LE(Differing(drawn, expected, 32), static_cast<int>(drawn.total() / 2000)) << c.kind << " at " << c.angle;
    EXPECT_GT(Differing(drawn, cv::Mat(240, 320, CV_8UC3, cv::Scalar(90, 90, 90))), 1000) << c.kind << " at " << c.angle;
    EXPECT_LE(DeviceAt(0)->m_camera.preview().watermarks()[0].raster.kept_pixels(),
              (c.kind == 3 ? picture.total() : 0) + drawn.total());
  }
}

TEST_F(WatermarkListTest, APictureFileIsReadOnceWhileItStaysTheSame) {
  std::string path = dir_ / "mark.png";
  cv::imwrite(path, cv::Mat(50, 100, CV_8UC3, cv::Scalar(255, 0, 0)));
  WatermarkInfo info = Info(1, 0);
  std::strcpy(info.picturePath, path.c_str());
  KcAddWaterMark(0, 3, &info);
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 200));
  long reads = WatermarkPictureReads();
  for (int i = 0; i < 5; ++i) Draw(&frame);
  EXPECT_EQ(WatermarkPictureReads() - reads, 1);
  EXPECT_EQ(frame.at<cv::Vec3b>(10, 10), cv::Vec3b(255, 0, 0));
  // New settings turn and place the picture again from what was read.
  info.anchor = 2;
  KcSetWatermark(0, 0, &info);
  Draw(&frame);
  EXPECT_EQ(frame.at<cv::Vec3b>(470, 630), cv::Vec3b(255, 0, 0));
  EXPECT_EQ(WatermarkPictureReads() - reads, 1);
  // A file written anew is read again.
  cv::imwrite(path, cv::Mat(60, 100, CV_8UC3, cv::Scalar(0, 255, 0)));
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
  Draw(&frame);
  EXPECT_EQ(WatermarkPictureReads() - reads, 2);
  EXPECT_EQ(frame.at<cv::Vec3b>(470, 630), cv::Vec3b(0, 255, 0));
  // A file that goes away draws nothing and is not tried while it stays away.
  fs::remove(path);
  cv::Mat clean(480, 640, CV_8UC3, cv::Scalar(0, 0, 200));
  Draw(&clean);
  Draw(&clean);
  EXPECT_EQ(clean.at<cv::Vec3b>(470, 630), cv::Vec3b(0, 0, 200));
  EXPECT_EQ(WatermarkPictureReads() - reads, 2);
}

TEST_F(WatermarkListTest, ListExports) {
  WatermarkInfo info = Info();
  std::strcpy(info.text, "KWEP");
  KcAddWaterMark(0, 2, &info);
  KcAddWaterMark(0, 2, nullptr);  // nothing
  KcAddWaterMark(7, 2, &info);    // bad index: nothing
  EXPECT_EQ(KcGetWatermarkCount(0), 1);
  EXPECT_EQ(KcGetWatermarkCount(7), 0);
  WatermarkInfo* copy = KcGetWatermarkInfo(0, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->text, "KWEP");
  free(copy);  // the host frees it
  EXPECT_EQ(KcGetWatermarkInfo(0, 1), nullptr);
  EXPECT_EQ(KcGetWatermarkInfo(0, -1), nullptr);
  info.size = 12;
  KcSetWatermark(0, 0, &info);
  KcSetWatermark(0, 3, &info);  // outside: nothing
  copy = KcGetWatermarkInfo(0, 0);
  EXPECT_EQ(copy->size, 12);
  free(copy);
  // Two QR items share one temporary name ending in ".png".
  KcAddWaterMark(0, 4, &info);
  KcAddWaterMark(0, 4, &info);
  WatermarkInfo* a = KcGetWatermarkInfo(0, 1);
  WatermarkInfo* b = KcGetWatermarkInfo(0, 2);
  EXPECT_STREQ(a->picturePath, b->picturePath);
  EXPECT_EQ(fs::path(a->picturePath).extension(), ".png");
  free(a);
  free(b);
  KcDeleteWatermarkItem(0, 5);  // outside: nothing
  KcDeleteWatermarkItem(0, 0);
  EXPECT_EQ(KcGetWatermarkCount(0), 2);
  KcClearWatermark(0);
  EXPECT_EQ(KcGetWatermarkCount(0), 0);
}

TEST_F(WatermarkListTest, AWatermarkedCaptureToLookAt) {
  CCamera& camera = DeviceAt(0)->m_camera;
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(230, 230, 230));
  cv::rectangle(frame, cv::Rect(100, 100, 440, 280), cv::Scalar(60, 120, 60), cv::FILLED);
  cv::Mat bottom_up;
  cv::flip(frame, bottom_up, 0);
  camera.preview().SetFrameSize(640, 480);
  camera.preview().BufferCB(bottom_up.data, bottom_up.total() * 3);
  WatermarkInfo text = Info(1, 2);
  std::string gbk = "KWEP \xd1\xf9\xd5\xc5";  // "KWEP 样张" in the ANSI code page
  std::strcpy(text.text, gbk.c_str());
  text.size = 48;
  KcAddWaterMark(0, 2, &text);
  WatermarkInfo stamp = Info(0, 0);
  stamp.x = 20, stamp.y = 20;
  stamp.size = 32;
  stamp.blue = 255, stamp.red = 0;
  KcAddWaterMark(0, 0, &stamp);
  std::string path = std::string(KWEP_SCREENSHOT_DIR) + "/capture_watermarked.png";
  ASSERT_EQ(CaptureToFile(camera, path), 1);
  Picture p;
  ASSERT_TRUE(capturekit_test::LoadPictureFile(path, p));
  // Red text pixels lie in the bottom-right corner, blue ones at the top left.
  cv::Mat m = p.pixels;
  int red = 0, blue = 0;
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) {
      cv::Vec3b v = m.at<cv::Vec3b>(y, x);
      if (v[2] > 200 && v[0] < 60 && v[1] < 60) red += x > m.cols / 2 && y > m.rows / 2;
      if (v[0] > 200 && v[2] < 60 && v[1] < 60) blue += x < m.cols / 2 && y < m.rows / 3;
    }
  EXPECT_GT(red, 50);
  EXPECT_GT(blue, 50);
}

}  // namespace
