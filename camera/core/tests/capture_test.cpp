// Captures: the extension table with the resolution read back, the processing chain (colour,
// crops, rotation, the 1.0642 shrink), KcExtrCapture's transparency, the MRZ strip, two-sided
// captures through a scripted message box, the PDF page, clip and memory captures.
#include "camera/core/capture.h"

#include <gtest/gtest.h>
#include <openjpeg.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/kc_codes.h"
#include "camera/core/message_box.h"
#include "camera/core/picture.h"
#include "camera/core/sounds.h"
#include "camera/core/tests/fake_cameras.h"
#include "camera/core/tests/test_pictures.h"
#include "camera/core/upload.h"
#include "platform/imaging/image_kit.h"
#include "platform/temp_folder.h"
#include "platform/window/window_surface.h"
#include "testing/code_stream.h"

using namespace capturekit;
using namespace capturekit_test;
namespace fs = std::filesystem;

namespace {

// Hands a top-down picture to the camera's preview grabber as the streaming thread would.
void Feed(CCamera& camera, const cv::Mat& picture) {
  cv::Mat bottom_up;
  cv::flip(picture, bottom_up, 0);
  camera.preview().SetFrameSize(picture.cols, picture.rows);
  camera.preview().BufferCB(bottom_up.data, bottom_up.total() * 3);
}

cv::Mat Solid(int w, int h, cv::Scalar colour) { return cv::Mat(h, w, CV_8UC3, colour); }

Picture Load(const std::string& path) {
  Picture p;
  EXPECT_TRUE(capturekit_test::LoadPictureFile(path, p)) << path;
  return p;
}

// A camera record made by KcInit from one fake camera, never opened: the tests hand it frames.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KcInit(), 1);
    ASSERT_EQ(KcGetCameraCount(), 1);
    camera_ = &DeviceAt(0)->m_camera;
    cwd_ = fs::current_path();
    fs::current_path(dir_.path());  // the two-sided first side lies in the current folder
  }
  void TearDown() override {
    fs::current_path(cwd_);
    SetMessageBoxHandler({});
    KcUninit();
  }
  std::string Path(const std::string& name) { return dir_ / name; }

  FakeCameras cams_{{kCameraA}};
  testing_support::TempDir dir_;
  CCamera* camera_ = nullptr;
  fs::path cwd_;
};

TEST_F(CaptureTest, NothingBeforeTheFirstFrameAndNothingForABadIndex) {
  EXPECT_EQ(CaptureToFile(*camera_, Path("a.jpg")), 0);
  EXPECT_EQ(KcCapture(0, Path("a.jpg").c_str()), 0);
  EXPECT_FALSE(fs::exists(Path("a.jpg")));
  EXPECT_STREQ(KcCaptureBase64(0), "");
  Feed(*camera_, Solid(64, 48, cv::Scalar(10, 20, 30)));
  EXPECT_EQ(KcCapture(1, Path("b.jpg").c_str()), 0);
  EXPECT_FALSE(fs::exists(Path("b.jpg")));
  EXPECT_EQ(KcGrabImage(0), 1);
  EXPECT_EQ(KcGrabImage(KcGetCameraCount()), 0);
}

TEST_F(CaptureTest, ColourModesAndQualitySetters) {
  cv::Mat frame = Solid(400, 300, cv::Scalar(40, 40, 40));
  frame(cv::Rect(0, 0, 200, 300)).setTo(cv::Scalar(150, 150, 150));  // left half above 128
  Feed(*camera_, frame);
  KcSetDevColor(0, 2);
  KcSetDevColor(0, 3);  // ignored
  // The file capture splits at 128 whatever the threshold settings say.
  KcSetThresMode(0, 1);
  KcSetThresVal(0, 200);
  ASSERT_EQ(CaptureToFile(*camera_, Path("bw.png")), 1);
  Picture bw = Load(Path("bw.png"));
  ASSERT_EQ(bw.pixels.channels(), 1);
  EXPECT_EQ(bw.pixels.at<uint8_t>(100, 50), 255);
  EXPECT_EQ(bw.pixels.at<uint8_t>(100, 300), 0);
  // The memory capture takes the level of the threshold mode: 200 makes both halves black.
  Picture memory;
  ASSERT_TRUE(CaptureToMemory(*camera_, memory));
  EXPECT_EQ(cv::countNonZero(memory.pixels), 0);
  KcSetThresMode(0, 0);  // Otsu splits the two levels again
  ASSERT_TRUE(CaptureToMemory(*camera_, memory));
  EXPECT_EQ(memory.pixels.at<uint8_t>(100, 50), 255);
  EXPECT_EQ(memory.pixels.at<uint8_t>(100, 300), 0);
  KcSetDevColor(0, 1);
  ASSERT_EQ(CaptureToFile(*camera_, Path("grey.bmp")), 1);
  EXPECT_EQ(Load(Path("grey.bmp")).pixels.at<uint8_t>(100, 50), 150);

  KcSetJpgQuality(0, 100);
  KcSetJpgQuality(0, 0);
  KcSetJpgQuality(0, 101);
  EXPECT_EQ(camera_->jpeg_quality(), 100);
}

std::vector<uint8_t> Bytes(const std::string& path) {
  std::vector<uint8_t> b;
  EXPECT_TRUE(imaging::ReadFileBytes(path, b)) << path;
  return b;
}
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b.at(at)} << 24) | (b.at(at + 1) << 16) | (b.at(at + 2) << 8) | b.at(at + 3);
}

// Colour mode 2 saves one bit a pixel with the palette black, white and the camera's DPI where
// the format has that form; JPEG keeps 8-bit grey.
TEST_F(CaptureTest, BlackAndWhiteCapturesAreOneBitPictures) {
  cv::Mat frame = Solid(400, 300, cv::Scalar(40, 40, 40));
  frame(cv::Rect(0, 0, 200, 300)).setTo(cv::Scalar(150, 150, 150));
  Feed(*camera_, frame);
  KcSetDevColor(0, 2);
  KcSetDPI(0, 300);
  const int w = static_cast<int>(400 / 1.0642), h = static_cast<int>(300 / 1.0642);
  for (const char* name : {"bw.bmp", "bw.png", "bw.tif", "bw.jpg", "clip.png"}) {
    SCOPED_TRACE(name);
    const std::string path = Path(name);
    const bool clip = std::string(name) == "clip.png";
    if (clip) KcClipCapture(0, 0, 0, 0, 0, path.c_str());
    else ASSERT_EQ(CaptureToFile(*camera_, path), 1);
    const std::vector<uint8_t> b = Bytes(path);
    EXPECT_EQ(imaging::ReadDensity(b), (imaging::Density{300, 300}));
    switch (imaging::SniffFormat(b)) {
      case imaging::Format::kBmp:
        EXPECT_EQ(Le(b, 28, 2), 1u);
        EXPECT_EQ(Le(b, 46, 4), 2u);
        EXPECT_EQ(Le(b, 54, 4), 0x000000u);
        EXPECT_EQ(Le(b, 58, 4), 0xFFFFFFu);
        break;
      case imaging::Format::kPng: {
        EXPECT_EQ(b[24], 1);  // bit depth
        EXPECT_EQ(b[25], 3);  // palette
        size_t at = 8;
        while (at + 8 < b.size() && std::memcmp(&b[at + 4], "PLTE", 4) != 0) at += 12 + Be32(b, at);
        ASSERT_LT(at + 14, b.size());
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + at + 8, b.begin() + at + 14),
                  (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
        break;
      }
      case imaging::Format::kTiff: {
        std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
        ASSERT_TRUE(tif);
        uint16_t bits = 0, samples = 0, photometric = 99;
        TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
        EXPECT_EQ(bits, 1);
        EXPECT_EQ(samples, 1);
        EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
        break;
      }
      default: {  // JPEG: one 8-bit component
        size_t at = 2;
        while (at + 4 < b.size() && b[at + 1] != 0xC0) at += 2 + (b[at + 2] << 8 | b[at + 3]);
        ASSERT_LT(at + 10, b.size());
        EXPECT_EQ(b[at + 4], 8);
        EXPECT_EQ(b[at + 9], 1);
      }
    }
    Picture p = Load(path);
    ASSERT_EQ(p.pixels.channels(), 1);
    EXPECT_EQ(p.pixels.size(), clip ? cv::Size(400, 300) : cv::Size(w, h));
    EXPECT_EQ(p.bilevel, imaging::SniffFormat(b) != imaging::Format::kJpeg);
    EXPECT_GE(p.pixels.at<uint8_t>(100, 50), 250);
    EXPECT_LE(p.pixels.at<uint8_t>(100, p.pixels.cols - 50), 5);
  }
  // The MRZ strip of a one-bit picture is saved one bit deep again.
  const std::string mrz = Path("mrz.png");
  KcCaptureMRZ(0, mrz.c_str());
  EXPECT_EQ(Bytes(mrz)[24], 1);
  EXPECT_EQ(Load(mrz).pixels.rows, kMrzRows);
}

// ".JPC" is a JPEG 2000 code stream without loss, ".pgx" one grey component (a colour capture is
// saved as its grey, as colour mode 1 would make it).
TEST_F(CaptureTest, JpegCodeStreamAndPgxCaptures) {
  cv::Mat frame = Solid(400, 300, cv::Scalar(30, 90, 200));          // grey 116: black
  frame(cv::Rect(0, 0, 200, 300)).setTo(cv::Scalar(250, 200, 160));  // grey 194: white
  Feed(*camera_, frame);
  const int w = static_cast<int>(400 / 1.0642), h = static_cast<int>(300 / 1.0642);
  for (int colour : {0, 2}) {
    SCOPED_TRACE(colour);
    KcSetDevColor(0, colour);
    const std::string jpc = Path("a.JPC"), pgx = Path("a.pgx");
    ASSERT_EQ(CaptureToFile(*camera_, jpc), 1);
    ASSERT_EQ(CaptureToFile(*camera_, pgx), 1);

    auto image = testing_support::DecodeCodeStream(jpc);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->numcomps, colour == 0 ? 3u : 1u);
    EXPECT_EQ(image->comps[0].w, static_cast<OPJ_UINT32>(w));
    EXPECT_EQ(image->comps[0].h, static_cast<OPJ_UINT32>(h));
    EXPECT_EQ(image->comps[0].prec, colour == 0 ? 8u : 1u);
    const int left = 10 * w + 20, right = 10 * w + w - 20;  // row 10, each half
    if (colour == 0) {
      EXPECT_EQ(image->comps[0].data[left], 160);  // red, green, blue
      EXPECT_EQ(image->comps[1].data[left], 200);
      EXPECT_EQ(image->comps[2].data[left], 250);
      EXPECT_EQ(image->comps[0].data[right], 200);
    } else {
      EXPECT_EQ(image->comps[0].data[left], 1);
      EXPECT_EQ(image->comps[0].data[right], 0);
    }

    const std::vector<uint8_t> b = Bytes(pgx);
    const std::string header = "PG ML + " + std::string(colour == 0 ? "8 " : "1 ") + std::to_string(w) + " " +
                               std::to_string(h) + "\n";
    ASSERT_EQ(std::string(b.begin(), b.begin() + header.size()), header);
    ASSERT_EQ(b.size(), header.size() + static_cast<size_t>(w) * h);
    const uint8_t* samples = b.data() + header.size();
    EXPECT_NEAR(samples[left], colour == 0 ? 194 : 1, 1);
    EXPECT_NEAR(samples[right], colour == 0 ? 116 : 0, 1);
    EXPECT_EQ(Load(pgx).pixels.size(), cv::Size(w, h));
  }
}

// A save that fails on the way (here: the file size limit) leaves the file at the path as it was.
TEST_F(CaptureTest, AFailedSaveLeavesTheOldFile) {
  Feed(*camera_, Solid(640, 480, cv::Scalar(1, 2, 3)));
  const std::string path = Path("keep.bmp");
  std::ofstream(path, std::ios::binary) << "the old picture";
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = CaptureToFile(*camera_, path);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, 0);
  std::ifstream in(path, std::ios::binary);
  const std::string kept(std::istreambuf_iterator<char>(in), {});
  EXPECT_TRUE(kept == "the old picture") << kept.size() << " bytes at the path";
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);  // nothing half-written beside it
  EXPECT_EQ(CaptureToFile(*camera_, path), 1);
  EXPECT_EQ(Load(path).pixels.cols, static_cast<int>(640 / 1.0642));
}

TEST_F(CaptureTest, RotationMirrorAndScanSizeCrop) {
  // A frame with a marked top-left quarter.
  cv::Mat frame = Solid(800, 600, cv::Scalar(255, 255, 255));
  frame(cv::Rect(0, 0, 400, 300)).setTo(cv::Scalar(0, 0, 255));
  Feed(*camera_, frame);
  KcSetRotateEx(0, 1);  // a quarter turn clockwise: the marked corner goes to the top right
  ASSERT_EQ(CaptureToFile(*camera_, Path("r.png")), 1);
  cv::Mat r = Load(Path("r.png")).pixels;
  EXPECT_EQ(r.cols, static_cast<int>(600 / 1.0642));
  EXPECT_EQ(r.rows, static_cast<int>(800 / 1.0642));
  EXPECT_EQ(r.at<cv::Vec3b>(10, r.cols - 10), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(r.at<cv::Vec3b>(10, 10), cv::Vec3b(255, 255, 255));
  KcSetRotateEx(0, 0);
  KcSetHFlip(0, 1);  // mirrored: the mark at the top right
  ASSERT_EQ(CaptureToFile(*camera_, Path("m.png")), 1);
  cv::Mat m = Load(Path("m.png")).pixels;
  EXPECT_EQ(m.at<cv::Vec3b>(10, m.cols - 10), cv::Vec3b(0, 0, 255));
  KcSetHFlip(0, 0);
  // A scan size of the top-left quarter crops to it (then the shrink).
  KcAddCustomScanSize(0, "quarter", 0, 0, 0.5f, 0.5f);
  KcSetScanSize(0, KcGetScanSizeCount(0) - 1);
  ASSERT_EQ(CaptureToFile(*camera_, Path("s.png")), 1);
  cv::Mat s = Load(Path("s.png")).pixels;
  EXPECT_EQ(s.cols, static_cast<int>(400 / 1.0642));
  EXPECT_EQ(s.at<cv::Vec3b>(s.rows - 1, s.cols - 1), cv::Vec3b(0, 0, 255));
}

TEST_F(CaptureTest, ExtrCaptureMakesPureWhiteTransparentInAPng) {
  cv::Mat frame = Solid(400, 300, cv::Scalar(255, 255, 255));
  frame(cv::Rect(0, 0, 200, 300)).setTo(cv::Scalar(250, 250, 250));  // near white stays
  Feed(*camera_, frame);
  KcSetJpgQuality(0, 100);
  std::string path = Path("extr.jpg");
  KcExtrCapture(0, path.c_str());
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(imaging::ReadFileBytes(path, bytes));
  EXPECT_EQ(imaging::SniffFormat(bytes), imaging::Format::kPng);
  Picture p = Load(path);
  ASSERT_EQ(p.pixels.channels(), 4);
  EXPECT_EQ(p.pixels.at<cv::Vec4b>(150, 300)[3], 0);
  EXPECT_EQ(p.pixels.at<cv::Vec4b>(150, 50)[3], 255);
  EXPECT_EQ(p.dpi, 220);
}

TEST_F(CaptureTest, MrzKeepsTheBottomRowsOnlyOfItsOwnCapture) {
  cv::Mat frame = Solid(2592, 1944, cv::Scalar(200, 200, 200));
  frame(cv::Rect(0, 1744, 2592, 200)).setTo(cv::Scalar(0, 0, 0));  // the MRZ lines at the bottom
  Feed(*camera_, frame);
  std::string path = Path("mrz.bmp");
  KcCaptureMRZ(0, path.c_str());
  Picture p = Load(path);
  EXPECT_EQ(p.pixels.cols, 2435);
  EXPECT_EQ(p.pixels.rows, 200);
  EXPECT_EQ(p.pixels.at<cv::Vec3b>(100, 100), cv::Vec3b(0, 0, 0));
  // A capture that saves nothing (a PDF page, a bad index) leaves a file at the path alone.
  std::string other = Path("keep.png");
  cv::imwrite(other, Solid(50, 400, cv::Scalar(1, 2, 3)));
  KcCaptureMRZ(5, other.c_str());
  EXPECT_EQ(Load(other).pixels.rows, 400);
}

TEST_F(CaptureTest, TwoSidedCaptureAsksToTurnThePage) {
  Feed(*camera_, Solid(200, 100, cv::Scalar(0, 0, 255)));  // first side red
  KcSetCaptureMode(0, 1);
  std::vector<std::string> boxes;
  SetMessageBoxHandler([&](KcWindow, const std::string& text, const std::string& caption) {
    boxes.push_back(caption + "|" + text);
    EXPECT_TRUE(fs::exists(dir_ / "comp00001.png"));
    Feed(*camera_, Solid(180, 120, cv::Scalar(255, 0, 0)));  // the page turned: blue
  });
  std::string path = Path("both.png");
  EXPECT_EQ(KcCapture(0, path.c_str()), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "提示|请翻面, 然后点击确定按钮!");
  cv::Mat both = Load(path).pixels;
  EXPECT_EQ(both.cols, 200);
  EXPECT_EQ(both.rows, 220);
  EXPECT_EQ(both.at<cv::Vec3b>(50, 100), cv::Vec3b(0, 0, 255));   // first side above
  EXPECT_EQ(both.at<cv::Vec3b>(160, 90), cv::Vec3b(255, 0, 0));   // second side below
  EXPECT_FALSE(fs::exists(dir_ / "comp00001.png"));
  EXPECT_EQ(camera_->two_sided_count(), 0);
  // Any other mode saves nothing.
  KcSetCaptureMode(0, 7);
  EXPECT_EQ(CaptureToFile(*camera_, Path("none.png")), 0);
  EXPECT_FALSE(fs::exists(Path("none.png")));
}

// What a capture throws never reaches the host: the export answers its neutral result.
TEST_F(CaptureTest, AnExceptionInsideAnExportAnswersItsNeutralResult) {
  Feed(*camera_, Solid(64, 48, cv::Scalar(10, 20, 30)));
  SetSoundHandler([](Sound) { throw std::runtime_error("no sound device"); });
  EXPECT_EQ(KcCapture(0, Path("a.jpg").c_str()), 0);
  EXPECT_FALSE(fs::exists(Path("a.jpg")));
  SetSoundHandler({});
  KcSetCaptureMode(0, 1);
  SetMessageBoxHandler([](KcWindow, const std::string&, const std::string&) { throw std::bad_alloc(); });
  EXPECT_STREQ(KcCaptureBase64(0), "");
  // The library goes on working afterwards.
  KcSetCaptureMode(0, 0);
  EXPECT_EQ(KcCapture(0, Path("b.jpg").c_str()), 0);
  EXPECT_TRUE(fs::exists(Path("b.jpg")));
}

TEST_F(CaptureTest, PdfPathKeepsATimeStampedPageInTheTempFolder) {
  Feed(*camera_, Solid(320, 240, cv::Scalar(9, 9, 9)));
  std::string path = Path("doc.pdf");
  EXPECT_EQ(CaptureToFile(*camera_, path), 0);
  EXPECT_EQ(CaptureToFile(*camera_, path), 0);
  EXPECT_FALSE(fs::exists(path));
  ASSERT_EQ(camera_->pdf_pages().size(), 2u);
  for (const auto& page : camera_->pdf_pages()) {
    EXPECT_EQ(fs::path(page).parent_path().string() + "/", platform::ProcessTempDirectory());
    EXPECT_EQ(fs::path(page).extension(), ".jpg");
    EXPECT_EQ(Load(page).pixels.cols, 320);  // no shrink for a page
  }
  KcSetPDFMode(0, 1);  // mode 1 starts a new list
  CaptureToFile(*camera_, path);
  EXPECT_EQ(camera_->pdf_pages().size(), 1u);
}

TEST_F(CaptureTest, ClipCaptureCutsTheRotatedFrame) {
  cv::Mat frame = Solid(300, 200, cv::Scalar(255, 255, 255));
  frame(cv::Rect(0, 0, 100, 50)).setTo(cv::Scalar(0, 255, 0));
  Feed(*camera_, frame);
  KcRotateRight(0);  // preview angle 90
  KcClipCapture(0, 0, 0, 0, 0, Path("whole.png").c_str());
  cv::Mat whole = Load(Path("whole.png")).pixels;
  EXPECT_EQ(whole.cols, 200);  // turned, and no shrink
  EXPECT_EQ(whole.rows, 300);
  KcClipCapture(0, 150, 0, 50, 100, Path("part.png").c_str());
  cv::Mat part = Load(Path("part.png")).pixels;
  EXPECT_EQ(part.size(), cv::Size(50, 100));
  EXPECT_EQ(part.at<cv::Vec3b>(10, 10), cv::Vec3b(0, 255, 0));
  // A rectangle reaching far past the picture is cut at its edges.
  KcClipCapture(0, 100, 100, 2147483647, 2147483647, Path("edge.png").c_str());
  EXPECT_EQ(Load(Path("edge.png")).pixels.size(), cv::Size(100, 200));
  KcSetRotate(0, 0);
}

TEST_F(CaptureTest, Base64IsTheProcessedPictureAsJpeg) {
  Feed(*camera_, Solid(160, 120, cv::Scalar(0, 128, 255)));
  std::string text = KcCaptureBase64(0);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.substr(0, 4), "/9j/");  // FF D8 FF: a JPEG
  EXPECT_EQ(text.size() % 4, 0u);
}

std::atomic<int> g_stills{0};
void OnStill(char*) { ++g_stills; }

TEST(FileFormat, FromTheExtension) {
  struct {
    const char* path;
    int format;
  } cases[] = {{"a.bmp", kFormatBmp},   {"a.PNG", kFormatPng},  {"a.tif", kFormatTiff},  {"a.tiff", kFormatTiff},
               {"a.jp2", kFormatJp2},   {"a.jpc", kFormatJpc},  {"a.pgx", kFormatPgx},   {"a.pnm", kFormatPnm},
               {"a.tga", kFormatTga},   {"a.ras", kFormatRas},  {"a.pdf", kFormatPdf},   {"a.jpg", kFormatJpeg},
               {"a.gif", kFormatJpeg},  {"noext", kFormatJpeg}, {"dir.v2/file", kFormatJpeg}, {"bmp", kFormatBmp}};
  for (const auto& c : cases) EXPECT_EQ(FileFormatFromExtension(c.path), c.format) << c.path;
}

// The extension table through a real (fake) camera of 2592 x 1944, and its still frame.
TEST(CaptureFromCamera, EveryFormatOfTheExtensionTable) {
  FakeCameras cams({"kind=video;vid=1dfc;pid=8513;name=Doc Camera 5M;formats=YUY2 2592x1944;pattern=smpte"});
  testing_support::TempDir dir;
  ASSERT_EQ(KcInit(), 1);
  ASSERT_EQ(KcGetCameraCount(), 1);
  auto window = platform::CreateSurfaceWindow(320, 240, platform::TimerMode::Manual);
  ASSERT_EQ(KcOpenCamera(0, window), 0);
  int w = 0, h = 0;
  ASSERT_TRUE(WaitFor([&] { return KcGetBuffer(0, &w, &h) != nullptr; }, 20000));
  ASSERT_EQ(w, 2592);
  struct Case {
    const char* name;
    imaging::Format kit;  // kUnknown: not read back (TGA)
    bool written;
  } cases[] = {{"a.jpg", imaging::Format::kJpeg, true},  {"a.bmp", imaging::Format::kBmp, true},
               {"a.PNG", imaging::Format::kPng, true},   {"a.tif", imaging::Format::kTiff, true},
               {"a.tiff", imaging::Format::kTiff, true}, {"noext", imaging::Format::kJpeg, true},
               {"a.pnm", imaging::Format::kPnm, true}, {"a.ras", imaging::Format::kSunRaster, true},
               {"a.jp2", imaging::Format::kJp2, true}, {"a.tga", imaging::Format::kUnknown, true},
               {"a.pgx", imaging::Format::kPgx, true}, {"a.JPC", imaging::Format::kJ2k, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / c.name;
    KcCapture(0, path.c_str());
    ASSERT_EQ(fs::exists(path), c.written);
    if (!c.written) continue;
    if (c.kit != imaging::Format::kUnknown) {
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(imaging::ReadFileBytes(path, bytes));
      EXPECT_EQ(imaging::SniffFormat(bytes), c.kit);
      const bool has_density = c.kit == imaging::Format::kJpeg || c.kit == imaging::Format::kBmp ||
                               c.kit == imaging::Format::kPng || c.kit == imaging::Format::kTiff;
      EXPECT_EQ(imaging::ReadDensity(bytes), (has_density ? imaging::Density{220, 220} : imaging::Density{}));
      Picture p = Load(path);
      EXPECT_EQ(p.pixels.cols, 2435);
      EXPECT_EQ(p.pixels.rows, 1826);
      EXPECT_EQ(p.format, FileFormatFromExtension(path));
    } else {
      EXPECT_EQ(fs::file_size(path), 18u + 2435u * 1826u * 3u);
    }
  }
  KcSetDevColor(0, 2);
  std::string bw = dir / "bw.png";
  KcCapture(0, bw.c_str());
  Picture one_bit = Load(bw);
  EXPECT_TRUE(one_bit.bilevel);
  const cv::Mat& m = one_bit.pixels;
  ASSERT_EQ(m.channels(), 1);
  EXPECT_EQ(cv::countNonZero((m != 0) & (m != 255)), 0);  // only black and white
  EXPECT_GT(cv::countNonZero(m), 0);
  EXPECT_GT(cv::countNonZero(m == 0), 0);
  fs::copy_file(bw, fs::path(KWEP_SCREENSHOT_DIR) / "capture_black_and_white.png", fs::copy_options::overwrite_existing);
  // The still capture: the next frame, whole, through the still grabber.
  g_stills = 0;
  KcSetStillCapFinishCB(0, OnStill);
  std::string still = dir / "still.jpg";
  KcStillCapture(0, still.c_str());
  ASSERT_TRUE(WaitFor([] { return g_stills > 0; }, 20000));
  Picture s = Load(still);
  EXPECT_EQ(s.pixels.cols, 2592);
  EXPECT_EQ(s.pixels.rows, 1944);
  KcCloseCamera(0);
  KcUninit();
  platform::DestroySurfaceWindow(window);
}

}  // namespace
