// Stand-alone sound recording from a fake microphone (an audiotestsrc) into an ASF file, read
// back by GStreamer's discoverer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "camera/core/capturekit.h"
#include "camera/core/tests/fake_cameras.h"
#include "camera/core/tests/media_probe.h"

namespace {

using namespace capturekit_test;

TEST(SoundRecord, AFakeMicrophoneIntoAnAsfFile) {
  FakeCameras cameras({kMicrophone});
  std::string first = cameras.dir() / "first.wma", second = cameras.dir() / "second.wma";
  EXPECT_EQ(KcStartSoundRecord(0, first.c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(KcPauseSoundRecord(), 0);
  EXPECT_EQ(KcReStartSoundRecord(), 0);
  // A second recording ends the first, whose file is complete.
  EXPECT_EQ(KcStartSoundRecord(0, second.c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(KcStopSoundRecord(), 0);
  for (const std::string& path : {first, second}) {
    std::string info = Discover(path);
    SCOPED_TRACE(info);
    EXPECT_NE(info.find("container video/x-ms-asf"), std::string::npos);
    EXPECT_NE(info.find("audio audio/x-wma, wmaversion=(int)2"), std::string::npos);
    EXPECT_EQ(info.find("video "), std::string::npos);
    EXPECT_EQ(info.find("not ok"), std::string::npos);
  }
  // No microphone at the index: nothing is recorded; stop still answers 0.
  std::string none = cameras.dir() / "none.wma";
  EXPECT_EQ(KcStartSoundRecord(5, none.c_str()), 0);
  EXPECT_EQ(KcStopSoundRecord(), 0);
  EXPECT_FALSE(std::filesystem::exists(none));
}

}  // namespace
