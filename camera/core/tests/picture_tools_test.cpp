// Picture tools and camera settings: tiling, the corner picture, the fixed resampling, scan
// sizes and the exposure and brightness controls of an open (fake) camera.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/message_box.h"
#include "camera/core/picture.h"
#include "camera/core/picture_tools.h"
#include "camera/core/property_frame.h"
#include "camera/core/tests/fake_cameras.h"
#include "platform/window/window_surface.h"
#include "testing/declared_pictures.h"

using namespace capturekit;
using namespace capturekit_test;

namespace {

TEST(PictureTools, TilingByRowsAndColumns) {
  EXPECT_EQ(SplitPathList("a.jpg;b.jpg"), std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(SplitPathList("a.jpg;;b.jpg;"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  std::vector<cv::Mat> five(5, cv::Mat(80, 100, CV_8UC3, cv::Scalar(0, 0, 0)));
  EXPECT_EQ(TilePictures(five, 0, 0, 2, 10).size(), cv::Size(210, 260));
  EXPECT_EQ(TilePictures(five, 1, 2, 0, 10).size(), cv::Size(330, 180));
  EXPECT_TRUE(TilePictures(five, 0, 0, 0, 10).empty());
  EXPECT_TRUE(TilePictures(five, 1, 0, 2, 10).empty());
  EXPECT_TRUE(TilePictures(five, 2, 2, 2, 10).empty());
  EXPECT_TRUE(TilePictures({}, 0, 2, 2, 10).empty());
  // Through the export: a missing file counts as 0 x 0.
  testing_support::TempDir dir;
  cv::imwrite(dir / "a.png", five[0]);
  std::string list = dir / "a.png;" + dir / "missing.png;" + dir / "a.png;";
  KcImagesMix(list.c_str(), 0, 0, 3, 10, (dir / "mix.jpg").c_str());
  EXPECT_EQ(cv::imread(dir / "mix.jpg").size(), cv::Size(220, 80));
}

// Counts and gaps anywhere in an int: the layout is worked out in 64 bits, a count beyond the
// pictures tiles nothing, and a canvas JPEG cannot hold is never allocated.
TEST(PictureTools, TilingCountsAndGapsAtTheEdges) {
  constexpr int kMax = 2147483647, kMin = -2147483647 - 1;
  std::vector<cv::Mat> five(5, cv::Mat(80, 100, CV_8UC3, cv::Scalar(0, 0, 0)));
  struct Case {
    int mode, per_column, per_row, gap;
    cv::Size size;  // empty: nothing tiled
  } cases[] = {
      {0, 0, 5, 10, {540, 80}},      {0, 0, 6, 10, {550, 80}}, {0, 0, kMax, 0, {500, 80}}, {0, 0, kMin, 0, {}},
      {0, 0, kMax, 1, {}},
      {0, 0, 1, kMax, {}},           {0, 0, 2, kMin, {}},      {0, 0, 2, -50, {150, 140}},
      {1, 5, 0, 10, {110, 450}},     {1, 6, 0, 10, {110, 540}},        {1, kMax, 0, 0, {}},      {1, 2, 0, -100, {}},
      {1, 1, 0, 70000, {}},          {1, 1, kMax, 0, {500, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.per_column << " " << c.per_row << " " << c.gap);
    EXPECT_EQ(TilePictures(five, c.mode, c.per_column, c.per_row, c.gap).size(), c.size);
  }
  // The page's call that once threw out of the library: two names, a row of 2147483647.
  testing_support::TempDir dir;
  cv::imwrite(dir / "a.png", five[0]);
  const std::string out = dir / "mix.jpg", two = dir / "a.png;" + dir / "a.png;";
  EXPECT_EQ(KcImagesMix("a;b;", 0, 0, kMax, 0, out.c_str()), 0);
  EXPECT_EQ(KcImagesMix(two.c_str(), 0, 0, kMax, 1, out.c_str()), 0);
  EXPECT_EQ(KcImagesMix(two.c_str(), 1, kMax, 0, kMax, out.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(KcImagesMix(two.c_str(), 0, 0, 2, 0, out.c_str()), 0);
  EXPECT_EQ(cv::imread(out).size(), cv::Size(200, 80));
}

// Every picture is read by the image kit, whose header check comes before any decoder: a file
// that declares more than the kit decodes counts as no picture in a mix and makes no combined
// picture, and goes to no other reader; the call after it works as before.
TEST(PictureTools, PicturesDeclaringMoreThanTheKitDecodesAreNoPictures) {
  testing_support::TempDir dir;
  const std::string good = dir / "good.bmp", out = dir / "out.jpg", hostile = dir / "hostile";
  ASSERT_TRUE(cv::imwrite(good, cv::Mat(30, 40, CV_8UC3, cv::Scalar(0, 0, 255))));
  for (const auto& [name, bytes] : testing_support::HostilePictures()) {
    SCOPED_TRACE(name);
    // Whole pictures up to the largest the budget takes decode for real: the bench measures them.
    if (name.find(", whole") != std::string::npos) continue;
    std::ofstream(hostile, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::filesystem::remove(out);
    const std::string list = hostile + ";" + good + ";";
    EXPECT_EQ(KcImagesMix(list.c_str(), 0, 0, 2, 0, out.c_str()), 0);
    if (name.find("texts") != std::string::npos) {  // a small picture under metadata left unread
      EXPECT_EQ(cv::imread(out).size(), cv::Size(56, 30));
      continue;
    }
    EXPECT_EQ(cv::imread(out).size(), cv::Size(40, 30));
    std::filesystem::remove(out);
    EXPECT_EQ(KcCombineMainSub(hostile.c_str(), good.c_str(), out.c_str()), 0);
    EXPECT_EQ(KcCombineMainSub(good.c_str(), hostile.c_str(), out.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(KcCombineMainSub(good.c_str(), good.c_str(), out.c_str()), 0);
    EXPECT_EQ(cv::imread(out).size(), cv::Size(40, 30));
  }
}

// Grey and alpha pictures are brought to the canvas's colours where they land, cut like any other.
TEST(PictureTools, GreyAndAlphaPicturesTileInColour) {
  const cv::Mat grey(20, 30, CV_8UC1, cv::Scalar(90));
  const cv::Mat bgra(20, 30, CV_8UC4, cv::Scalar(10, 20, 30, 0));
  const cv::Mat bgr(20, 30, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat canvas = TilePictures({grey, bgra, bgr}, 0, 0, 3, -10);  // each overlaps the last
  ASSERT_EQ(canvas.size(), cv::Size(70, 20));
  EXPECT_EQ(canvas.at<cv::Vec3b>(5, 5), cv::Vec3b(90, 90, 90));
  EXPECT_EQ(canvas.at<cv::Vec3b>(5, 25), cv::Vec3b(10, 20, 30));  // the later picture on top
  EXPECT_EQ(canvas.at<cv::Vec3b>(19, 69), cv::Vec3b(1, 2, 3));
}

// The smallest budget in which one file loads (its bytes, its decoder's work and its picture).
uint64_t SmallestBudgetFor(const std::string& path) {
  uint64_t low = 0, high = uint64_t{1} << 26;  // low refuses, high loads
  while (high - low > 1) {
    const uint64_t middle = (low + high) / 2;
    imaging::PictureBudget budget(imaging::kKitBudget.maxPixels(), middle);
    Picture p;
    (LoadPicture(path, p, budget) ? high : low) = middle;
  }
  return high;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A loaded picture stays in its call's budget while it is kept; a file larger than what is left is
// refused before it is read.
TEST(PictureTools, LoadedPicturesStayInTheirCallsBudget) {
  testing_support::TempDir dir;
  const std::string path = dir / "p.png";
  ASSERT_TRUE(cv::imwrite(path, cv::Mat(300, 400, CV_8UC3, cv::Scalar(1, 2, 3))));
  imaging::PictureBudget budget = imaging::kKitBudget;
  {
    Picture p;
    ASSERT_TRUE(LoadPicture(path, p, budget));
    EXPECT_EQ(p.pixels.size(), cv::Size(400, 300));
    EXPECT_GE(budget.maxBytes() - budget.left(), 400u * 300 * 3);
  }
  EXPECT_EQ(budget.left(), budget.maxBytes());
  imaging::PictureBudget tiny(imaging::kKitBudget.maxPixels(), std::filesystem::file_size(path) - 1);
  Picture p;
  EXPECT_FALSE(LoadPicture(path, p, tiny));
  EXPECT_EQ(tiny.left(), tiny.maxBytes());
}

// A list whose pictures do not all fit beside the canvas mixes to the same bytes as with room for
// all of them (pictures given way are decoded again in turn); a budget that cannot hold the canvas
// and one picture's decode beside it refuses, and writes nothing.
TEST(PictureTools, MixWithinACallsBudgetDecodesAgainOrRefuses) {
  testing_support::TempDir dir;
  std::vector<std::string> paths;
  std::string list;
  for (int i = 0; i < 4; ++i) {
    cv::Mat m(500, 800, i == 1 ? CV_8UC1 : i == 2 ? CV_8UC4 : CV_8UC3, cv::Scalar::all(40 * i + 10));
    cv::rectangle(m, cv::Rect(100 * i, 50, 300, 200), cv::Scalar::all(250), cv::FILLED);
    paths.push_back(dir / ("p" + std::to_string(i) + ".png"));
    ASSERT_TRUE(cv::imwrite(paths.back(), m));
    list += paths.back() + ";" + (i == 1 ? dir / "missing.png;" : "");
  }
  // The most and the least one picture needs; the missing file lays out as 0 x 0.
  uint64_t most = 0, least = uint64_t{1} << 30, pixels = 0;
  std::vector<cv::Mat> laid;
  for (const auto& path : paths) {
    const uint64_t one = SmallestBudgetFor(path);
    most = std::max(most, one);
    least = std::min(least, one);
    laid.push_back(cv::imread(path, cv::IMREAD_UNCHANGED));
    pixels += laid.back().total() * laid.back().elemSize();
  }
  laid.insert(laid.begin() + 2, cv::Mat());
  struct Case {
    int mode, per_column, per_row, gap;
  } cases[] = {{0, 0, 2, 10}, {0, 0, 5, -200}, {1, 2, 0, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.per_column << " " << c.per_row << " " << c.gap);
    const std::string full = dir / "full.jpg", tight = dir / "tight.jpg", refused = dir / "refused.jpg";
    const cv::Size size = TilePictures(laid, c.mode, c.per_column, c.per_row, c.gap).size();
    ASSERT_TRUE(ImagesMix(list, c.mode, c.per_column, c.per_row, c.gap, full));
    ASSERT_EQ(cv::imread(full).size(), size);
    const uint64_t canvas = static_cast<uint64_t>(size.area()) * 3;
    const uint64_t save = SaveWorkBytes(kFormatJpeg, size.width, size.height, 3);
    imaging::PictureBudget room(imaging::kKitBudget.maxPixels(), canvas + std::max(most, save));
    ASSERT_LT(room.maxBytes(), canvas + pixels);  // not every picture fits beside the canvas
    EXPECT_TRUE(ImagesMix(list, c.mode, c.per_column, c.per_row, c.gap, tight, room));
    EXPECT_EQ(room.left(), room.maxBytes());
    EXPECT_EQ(FileText(tight), FileText(full));
    std::ofstream(refused) << "kept";
    imaging::PictureBudget short_of_one(imaging::kKitBudget.maxPixels(), canvas + least - 1);
    EXPECT_FALSE(ImagesMix(list, c.mode, c.per_column, c.per_row, c.gap, refused, short_of_one));
    EXPECT_EQ(FileText(refused), "kept");
  }
}

// Through the export: grey pictures of 64 MB each, 17 of them (more than the call's 1 GiB at once),
// laid nearly on top of one another on a canvas that fits: the call still mixes them.
TEST(PictureTools, MixOfPicturesPastTheCallsBudgetTogether) {
  testing_support::TempDir dir;
  const std::string grey = dir / "grey.png", out = dir / "mix.jpg";
  ASSERT_TRUE(cv::imwrite(grey, cv::Mat(8000, 8000, CV_8UC1, cv::Scalar(70))));
  std::string list;
  for (int i = 0; i < 17; ++i) list += grey + ";";
  EXPECT_EQ(KcImagesMix(list.c_str(), 0, 0, 17, -7999, out.c_str()), 0);
  cv::Mat mix = cv::imread(out, cv::IMREAD_REDUCED_COLOR_8);
  ASSERT_EQ(mix.size(), cv::Size(1002, 1000));  // 8016 x 8000
  EXPECT_NEAR(mix.at<cv::Vec3b>(500, 500)[0], 70, 2);
}

// The corner picture in a call's budget: the main picture, the sub, its corner copy and the
// writer's share; a sub that leaves no room for the rest is refused before it is decoded, and
// nothing is written. A grey main picture is drawn on in colour.
TEST(PictureTools, CornerPictureWithinACallsBudget) {
  testing_support::TempDir dir;
  const std::string main = dir / "main.png", sub = dir / "sub.png", out = dir / "out.png";
  ASSERT_TRUE(cv::imwrite(main, cv::Mat(960, 1280, CV_8UC1, cv::Scalar(200))));
  cv::Mat alpha(30, 40, CV_8UC4, cv::Scalar(0, 0, 255, 255));
  alpha(cv::Rect(0, 0, 20, 30)).setTo(cv::Scalar(0, 0, 0, 0));  // the left half lets the main show
  ASSERT_TRUE(cv::imwrite(sub, alpha));
  EXPECT_EQ(KcCombineMainSub(main.c_str(), sub.c_str(), out.c_str()), 0);
  cv::Mat both = cv::imread(out, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(both.type(), CV_8UC3);
  EXPECT_EQ(both.at<cv::Vec3b>(959, 1279), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(both.at<cv::Vec3b>(959, 641), cv::Vec3b(200, 200, 200));
  EXPECT_EQ(both.at<cv::Vec3b>(479, 1279), cv::Vec3b(200, 200, 200));
  uint64_t low = 0, high = uint64_t{1} << 26;  // low refuses, high writes
  while (high - low > 1) {
    const uint64_t middle = (low + high) / 2;
    imaging::PictureBudget budget(imaging::kKitBudget.maxPixels(), middle);
    (CombineMainSub(main, sub, dir / "probe.png", budget) ? high : low) = middle;
  }
  const uint64_t mainAlone = SmallestBudgetFor(main);
  ASSERT_LT(mainAlone, high);
  for (uint64_t bytes : {mainAlone, high - 1}) {
    std::ofstream(out) << "kept";
    imaging::PictureBudget budget(imaging::kKitBudget.maxPixels(), bytes);
    EXPECT_FALSE(CombineMainSub(main, sub, out, budget));
    EXPECT_EQ(FileText(out), "kept");
    EXPECT_EQ(budget.left(), budget.maxBytes());
  }
  imaging::PictureBudget room(imaging::kKitBudget.maxPixels(), high);
  EXPECT_TRUE(CombineMainSub(main, sub, out, room));
  EXPECT_EQ(cv::imread(out, cv::IMREAD_UNCHANGED).at<cv::Vec3b>(959, 1279), cv::Vec3b(0, 0, 255));
}

// A picture with alpha written as JPEG: the writer skips the alpha itself, to the very bytes of
// the picture's colours alone.
TEST(PictureTools, AlphaPictureWrittenAsJpegIsItsColours) {
  testing_support::TempDir dir;
  cv::Mat bgra(90, 130, CV_8UC4);
  cv::randu(bgra, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::Mat bgr;
  cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
  std::vector<uint8_t> withAlpha, colours;
  ASSERT_TRUE(EncodePicture(Picture{bgra, 200, 0}, kFormatJpeg, withAlpha));
  ASSERT_TRUE(EncodePicture(Picture{bgr, 200, 0}, kFormatJpeg, colours));
  EXPECT_EQ(withAlpha, colours);
  ASSERT_TRUE(SavePicture(Picture{bgra, 200, 0}, dir / "a.jpg", kFormatJpeg));
  EXPECT_EQ(FileText(dir / "a.jpg"), std::string(colours.begin(), colours.end()));
}

TEST(PictureTools, CornerPictureAndResample) {
  testing_support::TempDir dir;
  cv::imwrite(dir / "main.png", cv::Mat(960, 1280, CV_8UC3, cv::Scalar(255, 255, 255)));
  cv::imwrite(dir / "sub.png", cv::Mat(30, 40, CV_8UC3, cv::Scalar(0, 0, 255)));
  KcCombineMainSub((dir / "main.png").c_str(), (dir / "sub.png").c_str(), (dir / "out.png").c_str());
  cv::Mat out = cv::imread(dir / "out.png");
  EXPECT_EQ(out.at<cv::Vec3b>(959, 1279), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(out.at<cv::Vec3b>(480, 640), cv::Vec3b(0, 0, 255));   // 640 x 480 in the corner
  EXPECT_EQ(out.at<cv::Vec3b>(479, 640), cv::Vec3b(255, 255, 255));
  KcResample((dir / "main.png").c_str());
  EXPECT_EQ(cv::imread(dir / "main.png").size(), cv::Size(1152, 864));
  cv::imwrite(dir / "odd.png", cv::Mat(961, 1280, CV_8UC3, cv::Scalar(1, 1, 1)));
  KcResample((dir / "odd.png").c_str());
  EXPECT_EQ(cv::imread(dir / "odd.png").size(), cv::Size(1280, 961));
  EXPECT_EQ(BarcodeRegion(cv::Mat(100, 100, CV_8UC3), 0, 0, 50, 20).size(), cv::Size(52, 20));
}

TEST(CameraSettings, ScanSizesAndControls) {
  FakeCameras cams({kCameraA});
  ASSERT_EQ(KcInit(), 1);
  ASSERT_EQ(KcGetCameraCount(), 1);
  int count = KcGetScanSizeCount(0);
  ASSERT_GE(count, 1);
  EXPECT_STREQ(KcGetScanSizeName(0, count), "");
  EXPECT_EQ(KcAddCustomScanSize(0, KcGetScanSizeName(0, 0), 0.1f, 0.1f, 0.2f, 0.2f), 1);
  EXPECT_EQ(KcGetScanSizeCount(0), count);  // the name exists: nothing changes
  EXPECT_EQ(KcAddCustomScanSize(0, "custom", 0.1f, 0.1f, 0.2f, 0.2f), 1);
  EXPECT_STREQ(KcGetScanSizeName(0, count), "custom");
  EXPECT_EQ(KcSetScanSize(0, count + 1), 1);  // outside: the selection stays
  EXPECT_EQ(DeviceAt(0)->m_camera.preview().selected_scan(), 0);
  EXPECT_EQ(KcGetScanSizeCount(5), 0);

  // Controls need an open camera; the fake's source keeps what it is given.
  std::vector<std::string> boxes;
  std::mutex boxes_lock;
  SetMessageBoxHandler([&](KcWindow owner, const std::string& text, const std::string& caption) {
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(caption, "");
    std::lock_guard<std::mutex> g(boxes_lock);
    boxes.push_back(text);
  });
  auto box_count = [&] {
    std::lock_guard<std::mutex> g(boxes_lock);
    return boxes.size();
  };
  KcShowVideoProperty(5);  // bad index: nothing
  KcShowVideoProperty(0);  // closed: no capture source
  EXPECT_TRUE(WaitFor([&] { return box_count() == 1; }));
  uint8_t automatic = 7;
  int32_t max = 0, min = 0, value = 0;
  KcGetExposure(0, &automatic, &max, &min, &value);
  EXPECT_EQ(automatic, 7);  // closed: nothing written
  auto window = platform::CreateSurfaceWindow(320, 240, platform::TimerMode::Manual);
  ASSERT_EQ(KcOpenCamera(0, window), 0);
  KcGetExposure(0, &automatic, &max, &min, &value);
  EXPECT_EQ(automatic, 1);  // automatic exposure at the start
  EXPECT_LT(min, max);
  KcSetExposure(0, 0, -4);
  KcGetExposure(0, &automatic, &max, &min, &value);
  EXPECT_EQ(automatic, 0);
  EXPECT_EQ(value, -4);
  KcSetBrightness(0, 0, 77);
  KcGetBrightness(0, &automatic, &max, &min, &value);
  EXPECT_EQ(value, 77);
  // Open, but the test source reads no device node: no controls to show.
  KcShowVideoProperty(0);
  EXPECT_TRUE(WaitFor([&] { return box_count() == 2; }));
  EXPECT_EQ(boxes, (std::vector<std::string>{"NULL == g_pCamera->m_pVCap", "获取Spec接口失败"}));
  EXPECT_TRUE(WaitFor([] { return PropertyThreadCount() == 0; }));
  SetMessageBoxHandler({});
  KcCloseCamera(0);
  KcUninit();
  platform::DestroySurfaceWindow(window);
}

// A camera whose source reads a device node with controls: the frame runs on its own thread
// with the node at (30, 30) in the camera's window, and ends when a person closes it, when the
// camera closes or when the library is uninitialised.
TEST(CameraSettings, PropertyFrameRunsUntilClosedAndNeverOutlivesItsCamera) {
  // Camera A's source reports a device node, as a V4L2 camera's does.
  FakeCameras cams({kCameraA + ";node=/dev/video4", kCameraB});
  ASSERT_EQ(KcInit(), 1);
  ASSERT_EQ(KcGetCameraCount(), 2);
  auto window = platform::CreateSurfaceWindow(320, 240, platform::TimerMode::Manual);
  ASSERT_EQ(KcOpenCamera(0, window), 0);
  CCamera* camera = &DeviceAt(0)->m_camera;

  std::mutex lock;
  std::vector<PropertyFrameRequest> shown;
  std::atomic<bool> close_by_hand{false};
  std::atomic<int> ended_by_stop{0};
  PropertyFrameHost host;
  host.offers_pages = [](const std::string& node) { return node != "/dev/video9"; };
  host.run_frame = [&](const PropertyFrameRequest& request, const std::atomic<bool>& stop) {
    {
      std::lock_guard<std::mutex> g(lock);
      shown.push_back(request);
    }
    while (!stop && !close_by_hand) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (stop) ++ended_by_stop;
    return 0;
  };
  SetPropertyFrameHost(host);
  std::vector<std::string> boxes;
  SetMessageBoxHandler([&](KcWindow, const std::string& text, const std::string&) {
    std::lock_guard<std::mutex> g(lock);
    boxes.push_back(text);
  });
  auto shown_count = [&] {
    std::lock_guard<std::mutex> g(lock);
    return shown.size();
  };

  // The call returns at once while the frame is open; closing it by hand ends the thread.
  KcShowVideoProperty(0);
  EXPECT_TRUE(WaitFor([&] { return shown_count() == 1; }));
  EXPECT_EQ(PropertyThreadCount(), 1);
  {
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(shown[0].node, "/dev/video4");
    EXPECT_EQ(shown[0].x, 30);
    EXPECT_EQ(shown[0].y, 30);
    EXPECT_EQ(shown[0].owner, window);
  }
  close_by_hand = true;
  EXPECT_TRUE(WaitFor([&] { return PropertyThreadCount() == 0; }));
  close_by_hand = false;

  // A node without controls: the box, no frame.
  StartPropertyThread(camera, true, "/dev/video9", window);
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(lock);
    return boxes.size() == 1;
  }));
  EXPECT_EQ(boxes[0], "获取Spec接口失败");
  EXPECT_EQ(shown_count(), 1u);

  // Closing the camera ends its frame before it returns; another camera's frame stays.
  KcShowVideoProperty(0);
  StartPropertyThread(&DeviceAt(1)->m_camera, true, "/dev/video5", nullptr);
  EXPECT_TRUE(WaitFor([&] { return shown_count() == 3; }));
  KcCloseCamera(0);
  EXPECT_EQ(ended_by_stop, 1);
  EXPECT_EQ(PropertyThreadCount(), 1);
  // KcUninit ends the rest, as it does a frame asked for just before.
  StartPropertyThread(&DeviceAt(1)->m_camera, true, "/dev/video5", nullptr);
  KcUninit();
  EXPECT_EQ(PropertyThreadCount(), 0);
  EXPECT_GE(ended_by_stop, 2);

  SetPropertyFrameHost({});
  SetMessageBoxHandler({});
  platform::DestroySurfaceWindow(window);
}

// The library's own host: the V4L2 check refuses what is no camera, and the frame program
// really runs (a node it cannot open ends it at once with its error code).
TEST(CameraSettings, DefaultPropertyFrameHostRunsTheFrameProgram) {
  const std::string dir = std::filesystem::path(KCPROPS_BINARY).parent_path();
  PropertyFrameHost host = DefaultPropertyFrameHost(dir);
  EXPECT_FALSE(host.offers_pages("/dev/null"));
  EXPECT_FALSE(host.offers_pages("/nonexistent/video0"));
  std::atomic<bool> stop{false};
  PropertyFrameRequest request;
  request.node = "/nonexistent/video0";
  EXPECT_EQ(host.run_frame(request, stop), 1);
  EXPECT_EQ(DefaultPropertyFrameHost("/nonexistent").run_frame(request, stop), -1);  // no program

  // Through the thread.
  host.offers_pages = [](const std::string&) { return true; };
  SetPropertyFrameHost(host);
  StartPropertyThread(nullptr, true, "/nonexistent/video0", nullptr);
  EXPECT_TRUE(WaitFor([] { return PropertyThreadCount() == 0; }, 20000));
  SetPropertyFrameHost({});
}

}  // namespace
