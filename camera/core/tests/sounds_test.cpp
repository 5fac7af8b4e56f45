// The shutter sound: which captures play it (through a scripted sound handler), and the default
// player, which plays the library's own WAVE through GStreamer into outputs that need no audio
// device, never makes the caller wait, keeps at most one sound going and ends at KcUninit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "camera/core/capture.h"
#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/message_box.h"
#include "camera/core/picture.h"
#include "camera/core/sounds.h"
#include "camera/core/tests/fake_cameras.h"
#include "platform/capture/sound_player.h"

using namespace capturekit;
using namespace capturekit_test;
namespace fs = std::filesystem;

namespace {

void Feed(CCamera& camera, int w, int h) {
  cv::Mat frame(h, w, CV_8UC3, cv::Scalar(90, 120, 150));
  camera.preview().SetFrameSize(w, h);
  camera.preview().BufferCB(frame.data, frame.total() * 3);
}

TEST(ShutterSound, PlaysOncePerFileCaptureThatHasAFrame) {
  FakeCameras cams({kCameraA});
  ASSERT_EQ(KcInit(), 1);
  ASSERT_EQ(KcGetCameraCount(), 1);
  CCamera& camera = DeviceAt(0)->m_camera;
  const fs::path dir = cams.dir().path();
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);  // the two-sided first side lies in the current folder
  int sounds = 0;
  SetSoundHandler([&](Sound s) {
    EXPECT_EQ(s, Sound::kShutter);
    ++sounds;
  });
  SetMessageBoxHandler([&](KcWindow, const std::string&, const std::string&) { Feed(camera, 64, 48); });
  std::string path = dir / "p.png";
  struct Case {
    const char* what;
    std::function<void()> run;
    int sounds;
  };
  const Case cases[] = {
      {"no frame yet", [&] { EXPECT_EQ(CaptureToFile(camera, path), 0); }, 0},
      {"frame arrives", [&] { Feed(camera, 64, 48); }, 0},
      {"a bad index", [&] { KcCapture(1, path.c_str()); }, 0},
      {"a single capture", [&] { EXPECT_EQ(CaptureToFile(camera, path), 1); }, 1},
      {"KcCapture", [&] { KcCapture(0, path.c_str()); }, 1},
      {"a pdf page (nothing at the path, but the shutter went)",
       [&] { KcCapture(0, (dir / "p.pdf").c_str()); }, 1},
      {"clip capture", [&] { KcClipCapture(0, 0, 0, 10, 10, path.c_str()); }, 0},
      {"memory capture", [&] { KcCaptureBase64(0); }, 0},
      {"two sides: one sound a side",
       [&] {
         KcSetCaptureMode(0, 1);
         KcCapture(0, path.c_str());
         KcSetCaptureMode(0, 0);
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sounds = 0;
    c.run();
    EXPECT_EQ(sounds, c.sounds);
  }
  SetMessageBoxHandler({});
  SetSoundHandler({});
  fs::current_path(cwd);
  KcUninit();
}

// The chunks of a WAVE file that matter here.
struct WaveFile {
  int format = 0, channels = 0, rate = 0, bits = 0;
  std::vector<uint8_t> data;
};

uint32_t LittleEndian(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

WaveFile ReadWave(const std::vector<uint8_t>& bytes) {
  WaveFile w;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return w;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint8_t* chunk = bytes.data() + at;
    size_t size = LittleEndian(chunk + 4, 4);
    size_t body = std::min(size, bytes.size() - at - 8);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && body >= 16) {
      w.format = static_cast<int>(LittleEndian(chunk + 8, 2));
      w.channels = static_cast<int>(LittleEndian(chunk + 10, 2));
      w.rate = static_cast<int>(LittleEndian(chunk + 12, 4));
      w.bits = static_cast<int>(LittleEndian(chunk + 22, 2));
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      w.data.assign(chunk + 8, chunk + 8 + body);
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DefaultPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSoundHandler({});
    before_ = player_.counts();
  }
  void TearDown() override {
    KcUninit();
    player_.SetOutput("");
    EXPECT_EQ(platform::SoundPlayer::LivePipelines(), 0);
  }
  // What happened since the test began.
  platform::SoundPlayer::Counts Since() {
    auto now = player_.counts();
    return {now.started - before_.started, now.finished - before_.finished, now.failed - before_.failed,
            now.skipped - before_.skipped};
  }

  FakeCameras cams_;  // the test registry of GStreamer's plug-ins
  platform::SoundPlayer& player_ = DefaultSoundPlayer();
  platform::SoundPlayer::Counts before_;
};

TEST_F(DefaultPlayer, PlaysTheShutterWaveWithoutWaitingForIt) {
  // The library's own WAVE: 16 kHz mono, 150 ms, and loud enough to be heard.
  WaveFile own = ReadWave(SoundWave(Sound::kShutter));
  EXPECT_EQ(own.format, 1);
  EXPECT_EQ(own.channels, 1);
  EXPECT_EQ(own.rate, 16000);
  EXPECT_EQ(own.bits, 16);
  EXPECT_EQ(own.data.size(), 16000u * 2 * 150 / 1000);
  int peak = 0;
  for (size_t i = 0; i + 1 < own.data.size(); i += 2)
    peak = std::max(peak, std::abs(static_cast<int16_t>(LittleEndian(&own.data[i], 2))));
  EXPECT_GT(peak, 8000);  // a quarter of full scale

  // Played into a WAVE file: the same samples come out at the other end.
  std::string out = cams_.dir() / "played.wav";
  player_.SetOutput("wavenc ! filesink location=\"" + out + "\"");
  PlaySound(Sound::kShutter);
  ASSERT_TRUE(player_.WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ(Since().finished, 1);
  WaveFile played = ReadWave(ReadBytes(out));
  EXPECT_EQ(played.channels, 1);
  EXPECT_EQ(played.rate, 16000);
  EXPECT_EQ(played.data, own.data);

  // Into a clocked sink it lasts its 150 ms, and PlaySound has come back long before.
  player_.SetOutput("fakesink sync=true");
  auto start = std::chrono::steady_clock::now();
  PlaySound(Sound::kShutter);
  EXPECT_FALSE(player_.idle());
  ASSERT_TRUE(player_.WaitIdle(std::chrono::seconds(20)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
  EXPECT_EQ(Since().finished, 2);
  EXPECT_EQ(Since().failed, 0);
}

TEST_F(DefaultPlayer, FastRepeatsKeepOneSoundAndKcUninitEndsIt) {
  player_.SetOutput("fakesink sync=true");
  int most = 0;
  for (int i = 0; i < 25; ++i) {
    PlaySound(Sound::kShutter);
    most = std::max(most, platform::SoundPlayer::LivePipelines());
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    most = std::max(most, platform::SoundPlayer::LivePipelines());
  }
  ASSERT_TRUE(player_.WaitIdle(std::chrono::seconds(20)));
  EXPECT_LE(most, 1);
  EXPECT_EQ(platform::SoundPlayer::LivePipelines(), 0);
  EXPECT_GE(Since().finished, 1);  // the last one is heard to its end
  EXPECT_LE(Since().started, 25);
  EXPECT_EQ(Since().failed, 0);

  // KcUninit in the middle of a sound ends it; a later capture plays again.
  int finished = Since().finished;
  PlaySound(Sound::kShutter);
  KcUninit();
  EXPECT_TRUE(player_.idle());
  EXPECT_EQ(platform::SoundPlayer::LivePipelines(), 0);
  EXPECT_EQ(Since().finished, finished);
  PlaySound(Sound::kShutter);
  ASSERT_TRUE(player_.WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ(Since().finished, finished + 1);
}

TEST_F(DefaultPlayer, AnOutputThatFailsIsSilentAndEnds) {
  const std::string outputs[] = {
      "no_such_audio_sink",                                                   // not a GStreamer element
      "wavenc ! filesink location=\"" + (cams_.dir() / "missing/x.wav") + "\"",  // does not start
  };
  int failed = 0;
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    player_.SetOutput(output);
    PlaySound(Sound::kShutter);
    ASSERT_TRUE(player_.WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(Since().failed, ++failed);
    EXPECT_EQ(Since().finished, 0);
    EXPECT_EQ(platform::SoundPlayer::LivePipelines(), 0);
  }
}

}  // namespace

// Without any audio output on the machine the first sound says so and later ones are not even
// tried, until KcUninit (a sound server may start meanwhile).
TEST_F(DefaultPlayer, TheDefaultOutputWithNoAudioDeviceIsTriedOncePerSession) {
  PlaySound(Sound::kShutter);
  ASSERT_TRUE(player_.WaitIdle(std::chrono::seconds(20)));
  if (Since().finished == 1) GTEST_SKIP() << "this machine has an audio output";
  EXPECT_EQ(Since().failed, 1);
  const int started = Since().started;  // 0 when no output was found before the default sink was tried
  EXPECT_LE(started, 1);
  PlaySound(Sound::kShutter);
  EXPECT_TRUE(player_.idle());
  EXPECT_EQ(Since().started, started);
  EXPECT_EQ(Since().skipped, 1);
  KcUninit();
  PlaySound(Sound::kShutter);
  ASSERT_TRUE(player_.WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ(Since().failed, 2);
  EXPECT_EQ(Since().started, 2 * started);
}
