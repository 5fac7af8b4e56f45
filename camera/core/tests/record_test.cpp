// Video and sound recording of an open fake camera: the ASF file read back by the discoverer and
// decoded frame by frame, pause and resume, the failures that bring the preview back, the
// microphone list and sound recording through the camera's graph.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/device_table.h"
#include "camera/core/recording.h"
#include "camera/core/tests/fake_cameras.h"
#include "camera/core/tests/media_probe.h"
#include "platform/code_page.h"
#include "platform/window/window_surface.h"

using namespace capturekit_test;

namespace {

// A small red camera keeps the recordings quick; the ball moves, so frames differ.
const std::string kRedCamera = "kind=video;vid=1dfc;pid=8513;name=Red Camera;formats=YUY2 320x240;pattern=red";
const std::string kBallCamera = "kind=video;vid=1dfc;pid=8513;name=Ball Camera;formats=YUY2 320x240;pattern=ball";

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

double Seconds(GstClockTime t) { return GST_CLOCK_TIME_IS_VALID(t) ? static_cast<double>(t) / GST_SECOND : -1.0; }

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override { window_ = platform::CreateSurfaceWindow(320, 240, platform::TimerMode::Manual); }
  void TearDown() override {
    KcUninit();
    platform::DestroySurfaceWindow(window_);
  }
  void Open(int index = 0) {
    ASSERT_EQ(KcInit(), 1);
    ASSERT_GT(KcGetCameraCount(), index);
    ASSERT_EQ(KcOpenCamera(index, window_), 0);
    ExpectPreviewRuns();
  }
  // New frames keep reaching the window.
  void ExpectPreviewRuns() {
    long presents = platform::PresentCount(window_);
    EXPECT_TRUE(WaitFor([&] { return platform::PresentCount(window_) > presents + 3; }));
  }
  std::vector<uint8_t> Frame() {
    int w = 0, h = 0;
    const KcByte* p = KcGetBuffer(0, &w, &h);
    return p ? std::vector<uint8_t>(p, p + static_cast<size_t>(w) * h * 3) : std::vector<uint8_t>();
  }
  platform::WindowHandle window_ = nullptr;
};

TEST_F(RecordTest, TwoSecondsWithSoundDecodeAsWindowsMedia) {
  FakeCameras cams({kRedCamera, kMicrophone});
  Open();
  // The extension does not matter: the file is ASF.
  std::string path = cams.dir() / "clip.avi";
  ASSERT_EQ(KcStartRecord(0, path.c_str(), 1), 0);
  EXPECT_TRUE(capturekit::CameraAt(0)->capturing());
  ExpectPreviewRuns();  // the preview goes on while recording
  Sleep(2000);
  KcStopRecord(0);
  EXPECT_FALSE(capturekit::CameraAt(0)->capturing());
  ExpectPreviewRuns();

  std::string info = Discover(path);
  SCOPED_TRACE(info);
  EXPECT_NE(info.find("container video/x-ms-asf"), std::string::npos);
  EXPECT_NE(info.find("audio audio/x-wma, wmaversion=(int)2"), std::string::npos);
  EXPECT_NE(info.find("video video/x-wmv, wmvversion=(int)2"), std::string::npos);
  EXPECT_NE(info.find("width=(int)320, height=(int)240"), std::string::npos);
  EXPECT_EQ(info.find("not ok"), std::string::npos);

  // The frames decode, start at the beginning and span the two seconds: their stamps were moved
  // back from the encoder's 1000 hours.
  DecodedVideo video = DecodeVideo(path);
  EXPECT_EQ(video.width, 320);
  EXPECT_EQ(video.height, 240);
  EXPECT_GE(video.frames, 30);
  EXPECT_LT(Seconds(video.first), 0.5);
  EXPECT_GT(Seconds(video.last), 1.5);
  EXPECT_LT(Seconds(video.last), 3.0);
  EXPECT_LT(video.centre[0], 60);  // the red camera's picture
  EXPECT_LT(video.centre[1], 60);
  EXPECT_GT(video.centre[2], 190);
}

TEST_F(RecordTest, PictureInPictureIsRecordedAndCloseFinishesTheFile) {
  FakeCameras cams({kRedCamera, "kind=video;vid=1dfc;pid=8413;name=Green;formats=YUY2 320x240;pattern=green"});
  Open();
  ASSERT_EQ(KcGetCameraCount(), 2);
  KcOpenSubCamera(1, 0);
  KcSetSubCameraPos(1, 0.3f, 0.3f, 0.7f, 0.7f);  // over the middle of the main picture
  std::string path = cams.dir() / "pip.wmv";
  ASSERT_EQ(KcStartRecord(0, path.c_str(), 0), 0);
  Sleep(1000);
  KcCloseCamera(0);  // without KcStopRecord: the file is finished all the same
  // Kept beside the screenshots for a look at the recorded frames.
  std::filesystem::copy_file(path, KWEP_SCREENSHOT_DIR "/capturekit_recording_pip.wmv",
                             std::filesystem::copy_options::overwrite_existing);
  DecodedVideo video = DecodeVideo(path);
  EXPECT_GT(video.frames, 10);
  EXPECT_LT(video.centre[0], 60);  // the green camera's picture in the middle
  EXPECT_GT(video.centre[1], 190);
  EXPECT_LT(video.centre[2], 60);
}

TEST_F(RecordTest, PauseFreezesPreviewAndFileUntilResumed) {
  FakeCameras cams({kBallCamera});
  Open();
  std::string path = cams.dir() / "paused.wmv";
  ASSERT_EQ(KcStartRecord(0, path.c_str(), 0), 0);
  Sleep(700);
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(KcPauseRecord(0), 1);
  std::vector<uint8_t> frozen = Frame();
  Sleep(1200);
  EXPECT_EQ(Frame(), frozen);
  ASSERT_EQ(KcReStartRecord(0), 1);
  EXPECT_TRUE(WaitFor([&] { return Frame() != frozen; }));
  Sleep(500);
  double paused = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  KcStopRecord(0);

  // Without sound the file has only its video; the paused time is not in it.
  std::string info = Discover(path);
  SCOPED_TRACE(info);
  EXPECT_NE(info.find("video video/x-wmv"), std::string::npos);
  EXPECT_EQ(info.find("audio "), std::string::npos);
  DecodedVideo video = DecodeVideo(path);
  EXPECT_GT(video.frames, 10);
  EXPECT_LT(Seconds(video.last), 0.7 + paused - 1.0);

  // A paused recording stopped at once is finished all the same.
  std::string stopped = cams.dir() / "stopped.wmv";
  ASSERT_EQ(KcStartRecord(0, stopped.c_str(), 0), 0);
  Sleep(500);
  ASSERT_EQ(KcPauseRecord(0), 1);
  KcStopRecord(0);
  EXPECT_GT(DecodeVideo(stopped).frames, 5);
  ExpectPreviewRuns();

  // Results of a bad index and of a camera that is not open.
  KcCloseCamera(0);
  struct Case {
    int index, pause, resume, start;
  } cases[] = {{0, 0, 0, -1}, {1, -1, -1, -1}, {-1, -1, -1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(KcPauseRecord(c.index), c.pause);
    EXPECT_EQ(KcReStartRecord(c.index), c.resume);
    EXPECT_EQ(KcStartRecord(c.index, path.c_str(), 0), c.start);
    KcStopRecord(c.index);  // nothing to do
  }
}

TEST_F(RecordTest, ARecordingThatCannotStartBringsThePreviewBack) {
  FakeCameras cams({kRedCamera, kMicrophone});
  Open();
  std::string file = cams.dir() / "x.wmv";
  std::string missing_folder = cams.dir() / "missing/x.wmv";
  struct Case {
    const char* what;
    int audio_device;  // KcSetAudioDev before the start
    std::string path;
    int with_sound;
  } cases[] = {
      {"sound without a bound microphone", 5, file, 1},
      {"a folder that does not exist", 0, missing_folder, 0},
      {"no path", 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KcSetAudioDev(c.audio_device);
    EXPECT_EQ(KcStartRecord(0, c.path.c_str(), c.with_sound), -1);
    EXPECT_FALSE(capturekit::CameraAt(0)->capturing());
    EXPECT_FALSE(std::filesystem::exists(c.path));
    ExpectPreviewRuns();
  }
  // Stopping a camera that does not record rebuilds its preview too.
  KcStopRecord(0);
  ExpectPreviewRuns();
  // With the microphone bound again, sound is recorded.
  KcSetAudioDev(0);
  ASSERT_EQ(KcStartRecord(0, file.c_str(), 1), 0);
  Sleep(500);
  KcStopRecord(0);
  EXPECT_NE(Discover(file).find("audio audio/x-wma"), std::string::npos);
}

TEST_F(RecordTest, MicrophoneListAndLookup) {
  FakeCameras cams({kRedCamera, "kind=audio;name=麦克风 (USB Audio Device)", "kind=audio;name=Line In (Realtek HD)"});
  ASSERT_EQ(KcInit(), 1);
  std::string mic = platform::Utf8ToGbk("麦克风 (USB Audio Device)");
  EXPECT_EQ(KcGetAudioCount(), 2);
  EXPECT_EQ(KcGetAudioName(0), mic);
  EXPECT_STREQ(KcGetAudioName(1), "Line In (Realtek HD)");
  EXPECT_STREQ(KcGetAudioName(2), "");
  EXPECT_STREQ(KcGetAudioName(-1), "");
  struct Case {
    std::string name;
    int index;
  } cases[] = {
      {"USB Audio", 0},
      {platform::Utf8ToGbk("麦克风"), -1},  // only the text inside the parentheses is searched
      {"Realtek", 1},
      {"realtek", -1},  // case matters
      {"Line In", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(KcGetAudioIndex(c.name.c_str()), c.index) << c.index;
  cams.Write({kRedCamera});
  EXPECT_EQ(KcGetAudioIndex("USB Audio"), -1);  // no microphone now

  struct NameCase {
    const char* name;
    const char* inside;
  } names[] = {
      {"Mic (USB Audio)", "USB Audio"}, {"A (b) (c)", "c"}, {"(USB)", "(USB)"}, {"Mic", "Mic"},
      {"Mic (USB", "USB"}, {"Mic ()", ")"},  // no ")" to cut at: the rest after "("
  };
  for (const auto& n : names) EXPECT_EQ(capturekit::ParenthesisedName(n.name), n.inside) << n.name;
}

TEST_F(RecordTest, WriterFileNames) {
  std::string longest(259, 'a'), too_long(260, 'a');
  std::string wide;
  for (int i = 0; i < 259; ++i) wide += "录";  // 259 characters in 777 bytes
  struct Case {
    std::string path, file;
  } cases[] = {
      {"C:\\\\rec\\\\a.wma", "C:\\rec\\a.wma"}, {"/tmp/a.wma", "/tmp/a.wma"}, {longest, longest},
      {too_long, ""},                            {wide, wide},                 {wide + "x", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(capturekit::WriterFileName(c.path), c.file) << c.path.size();
}

TEST_F(RecordTest, SoundThroughTheOpenCamera) {
  FakeCameras cams({kRedCamera, kMicrophone});
  ASSERT_EQ(KcInit(), 1);
  // A stand-alone recording begun before the camera opens ends with the camera's stop.
  std::string alone = cams.dir() / "alone.wma";
  EXPECT_EQ(KcStartSoundRecord(0, alone.c_str()), 0);
  ASSERT_EQ(KcGetCameraCount(), 1);
  ASSERT_EQ(KcOpenCamera(0, window_), 0);
  ExpectPreviewRuns();

  std::string path = cams.dir() / "camera.wma";
  EXPECT_EQ(KcStartSoundRecord(0, path.c_str()), 0);
  ExpectPreviewRuns();  // the preview is back after the rebuild
  Sleep(500);
  EXPECT_EQ(KcPauseSoundRecord(), 0);
  EXPECT_EQ(KcReStartSoundRecord(), 0);
  Sleep(500);
  EXPECT_EQ(KcStopSoundRecord(), 0);
  ExpectPreviewRuns();
  for (const std::string& file : {path, alone}) {
    std::string info = Discover(file);
    SCOPED_TRACE(file + ": " + info);
    EXPECT_NE(info.find("container video/x-ms-asf"), std::string::npos);
    EXPECT_NE(info.find("audio audio/x-wma, wmaversion=(int)2"), std::string::npos);
    EXPECT_EQ(info.find("video "), std::string::npos);
    EXPECT_EQ(info.find("not ok"), std::string::npos);
  }

  // A name too long for the writer records nothing; the preview goes on.
  std::string too_long = cams.dir() / std::string(300, 'a');
  EXPECT_EQ(KcStartSoundRecord(0, too_long.c_str()), 0);
  ExpectPreviewRuns();
  EXPECT_EQ(KcStopSoundRecord(), 0);
  ExpectPreviewRuns();
}

}  // namespace
