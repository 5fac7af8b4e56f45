// The real library driven by the kchost test host in its own process, installed in a folder of
// its own with a "log" folder beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "camera/core/tests/fake_cameras.h"
#include "camera/core/tests/media_probe.h"
#include "platform/code_page.h"
#include "testing/child_process.h"
#include "testing/decoders.h"

using namespace capturekit_test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// kchost's lines with the label of each call of the script taken off ("KcInit: 1" gives "1"); a
// line that does not carry its call's label stays whole, so the comparison shows it.
std::vector<std::string> Results(const std::vector<std::string>& lines, const std::vector<std::string>& script) {
  std::vector<std::string> out = lines;
  for (size_t i = 0; i < out.size() && i < script.size(); ++i)
    if (out[i].rfind(script[i] + ": ", 0) == 0) out[i] = out[i].substr(script[i].size() + 2);
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(KcHost, DrivesTheLibraryAndItLogsBesideItself) {
  FakeCameras cams({kCameraA, kOtherProduct, kCameraB});
  const auto& dir = cams.dir();
  fs::create_directories(dir / "kit/log");
  testing_support::CopyWithDecoders(CAPTUREKIT_LIBRARY, dir / "kit/libcapturekit.so");
  std::vector<std::string> script = {
      "KcInit", "KcGetCameraCount", "KcGetCameraPID 0", "KcGetCameraVID 0", "KcGetCameraPID 5",
      "window main 640 480 manual", "KcSetArrivalCB 0", "KcGetBuffer 0", "KcOpenCamera 0 main", "wait-arrival 5000",
      "sleep 200", "KcGetBuffer 0", "events", "KcOpenCamera 9 main", "save main " + dir / "kchost.png",
      "KcCloseCamera 0", "KcOpenCamera 0 null", "KcUninit"};
  testing_support::ChildProcess host;
  std::vector<std::string> args = {"--library", dir / "kit/libcapturekit.so"};
  args.insert(args.end(), script.begin(), script.end());
  ASSERT_TRUE(host.Start(KCHOST_BINARY, args, dir.path(), dir / "out.txt"));
  ASSERT_EQ(host.Wait(std::chrono::seconds(60)), 0) << ReadAll(dir / "out.txt");
  auto out = Results(Lines(dir / "out.txt"), script);
  std::vector<std::string> expected = {"1", "2", "\"1dfc\"", "\"8513\"", "\"\"", "ok", "ok", "null 0 0", "0", "1", "ok"};
  ASSERT_GE(out.size(), script.size()) << ReadAll(dir / "out.txt");
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(out[i], expected[i]) << script[i];
  // The pattern's dark blue at the bottom left, white at the top left.
  EXPECT_EQ(out[11].rfind("640 480 bottom 00", 0), 0u) << out[11];
  EXPECT_NE(out[11].find("top F"), std::string::npos) << out[11];
  EXPECT_EQ(out[12], "ArrivalCB");
  EXPECT_EQ(out[13], "-6");
  EXPECT_EQ(out[14], "ok");
  EXPECT_EQ(out[15], "0");
  EXPECT_EQ(out[16], "-1");
  EXPECT_EQ(out[17], "0");
  EXPECT_TRUE(fs::file_size(dir / "kchost.png") > 1000);

  // One daily log with the opening steps in the ANSI code page.
  std::vector<fs::path> logs;
  for (const auto& e : fs::directory_iterator(dir / "kit/log")) logs.push_back(e.path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].filename().string().rfind("CameraLog", 0), 0u);
  std::string log = ReadAll(logs[0]);
  for (const char* text : {"打开摄像头", "初始化", "建立预览图", "启动预览成功!", "视频流已到达"})
    EXPECT_NE(log.find(platform::Utf8ToGbk(text)), std::string::npos) << text;
  EXPECT_NE(log.find("  ChooseDevices  capturekit\n"), std::string::npos);
  EXPECT_NE(log.find("  KcCloseCamera  capturekit\n"), std::string::npos);
}

TEST(KcHost, RecordsThroughTheInstalledLibrary) {
  FakeCameras cams({kCameraB, kMicrophone});
  const auto& dir = cams.dir();
  fs::create_directories(dir / "kit/log");
  testing_support::CopyWithDecoders(CAPTUREKIT_LIBRARY, dir / "kit/libcapturekit.so");
  std::string clip = dir / "clip.wmv";
  std::vector<std::string> script = {
      "KcInit", "KcGetCameraCount", "KcGetAudioCount", "KcGetAudioName 0", "KcGetAudioIndex USB Audio",
      "KcSetAudioDev 0", "window main 320 240 manual", "KcSetArrivalCB 0", "KcOpenCamera 0 main", "wait-arrival 5000",
      "KcStartRecord 0 " + clip + " 1", "sleep 700", "KcPauseRecord 0", "KcReStartRecord 0", "sleep 500",
      "KcStopRecord 0", "KcStartRecord 0 " + dir / "missing/x.wmv" + " 0", "KcUninit"};
  testing_support::ChildProcess host;
  std::vector<std::string> args = {"--library", dir / "kit/libcapturekit.so"};
  args.insert(args.end(), script.begin(), script.end());
  ASSERT_TRUE(host.Start(KCHOST_BINARY, args, dir.path(), dir / "out.txt"));
  ASSERT_EQ(host.Wait(std::chrono::seconds(60)), 0) << ReadAll(dir / "out.txt");
  auto out = Results(Lines(dir / "out.txt"), script);
  out.resize(script.size());  // the sanitizers' summary may follow
  EXPECT_EQ(out, (std::vector<std::string>{"1", "1", "1", "\"Microphone (USB Audio)\"", "0", "ok", "ok", "ok", "0", "1",
                                           "0", "ok", "1", "1", "ok", "ok", "-1", "0"}));
  std::string info = Discover(clip);
  EXPECT_NE(info.find("audio audio/x-wma"), std::string::npos) << info;
  EXPECT_GT(DecodeVideo(clip).frames, 10);
  std::string log;
  for (const auto& e : fs::directory_iterator(dir / "kit/log")) log += ReadAll(e.path());
  EXPECT_NE(log.find(platform::Utf8ToGbk("开始录像:") + clip), std::string::npos);
  EXPECT_NE(log.find(platform::Utf8ToGbk("停止录像")), std::string::npos);
  EXPECT_NE(log.find(platform::Utf8ToGbk("录像失败:") + dir / "missing/x.wmv"), std::string::npos);
}

// A capture's shutter sound still plays when the host ends: KcUninit, or the unload of a library
// that was never uninitialised, ends it cleanly (the sanitizers watch the exit).
TEST(KcHost, AShutterSoundStillPlayingAtTheEnd) {
  FakeCameras cams({kCameraB});
  const auto& dir = cams.dir();
  fs::create_directories(dir / "kit/log");
  testing_support::CopyWithDecoders(CAPTUREKIT_LIBRARY, dir / "kit/libcapturekit.so");
  for (const std::string last : {"KcUninit", "KcCloseCamera 0"}) {
    SCOPED_TRACE(last);
    std::string picture = dir / "shot.jpg";
    fs::remove(picture);
    testing_support::ChildProcess host;
    const std::vector<std::string> script = {"KcInit", "KcGetCameraCount", "window w 320 240 manual",
                                             "KcSetArrivalCB 0", "KcOpenCamera 0 w", "wait-arrival 5000",
                                             "sleep 100", "KcCapture 0 " + picture, "KcCapture 0 " + picture, last};
    std::vector<std::string> args = {"--library", dir / "kit/libcapturekit.so"};
    args.insert(args.end(), script.begin(), script.end());
    ASSERT_TRUE(host.Start(KCHOST_BINARY, args, dir.path(), dir / "out.txt"));
    ASSERT_EQ(host.Wait(std::chrono::seconds(60)), 0) << ReadAll(dir / "out.txt");
    // Nothing but the results: a machine without sound output leaves one log line, no complaints
    // of the audio libraries.
    std::vector<std::string> out = Results(Lines(dir / "out.txt"), script);
    out.resize(10);  // the sanitizers' summary may follow
    EXPECT_EQ(out, (std::vector<std::string>{"1", "1", "ok", "ok", "0", "1", "ok", "0", "0", "0"}));
    EXPECT_TRUE(fs::exists(picture));
  }
  // A machine without sound says so at most once a session.
  std::string log;
  for (const auto& e : fs::directory_iterator(dir / "kit/log")) log += ReadAll(e.path());
  const std::string line = platform::Utf8ToGbk("快门声音未能播放:");
  size_t lines = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
  EXPECT_LE(lines, 2u) << log;
}

// A host that ends without KcUninit while two cameras stream and their redraw timers run: at the
// library's unload, and at a plain exit that leaves it loaded, the pipelines and timers end before
// anything they reach is gone (the sanitizers watch the end).
TEST(KcHost, EndingWithoutUninitWhileCamerasStream) {
  FakeCameras cams({kCameraA, kCameraB});
  const auto& dir = cams.dir();
  fs::create_directories(dir / "kit/log");
  testing_support::CopyWithDecoders(CAPTUREKIT_LIBRARY, dir / "kit/libcapturekit.so");
  for (const std::string last : {"exit", "sleep 50"}) {
    SCOPED_TRACE(last);
    testing_support::ChildProcess host;
    const std::vector<std::string> script = {"KcInit", "KcGetCameraCount", "window a 320 240", "window b 160 120",
                                             "KcSetArrivalCB 0", "KcOpenCamera 0 a", "KcOpenCamera 1 b",
                                             "KcOpenCamera 1 null", "wait-arrival 5000", "sleep 300", last};
    std::vector<std::string> args = {"--library", dir / "kit/libcapturekit.so"};
    args.insert(args.end(), script.begin(), script.end());
    ASSERT_TRUE(host.Start(KCHOST_BINARY, args, dir.path(), dir / "out.txt"));
    ASSERT_EQ(host.Wait(std::chrono::seconds(60)), 0) << ReadAll(dir / "out.txt");
    auto out = Results(Lines(dir / "out.txt"), script);
    out.resize(11);  // the sanitizers' summary may follow
    EXPECT_EQ(out, (std::vector<std::string>{"1", "2", "ok", "ok", "ok", "0", "0", "-1", "1", "ok", "ok"}));
  }
}

// KcUninit takes down a message box still shown on a thread of the library and joins the
// thread, so the host may unload the library at once; an unload without KcUninit does the same.
TEST(KcHost, AnOpenBoxEndsBeforeTheUnload) {
  FakeCameras cams({kCameraA});
  const auto& dir = cams.dir();
  fs::create_directories(dir / "kit/log");
  testing_support::CopyWithDecoders(CAPTUREKIT_LIBRARY, dir / "kit/libcapturekit.so");
  fs::copy_file(KCMSGBOX_BINARY, dir / "kit/kcmsgbox");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("KCMSGBOX_CLOSE_AFTER_MS", "120000", 1);  // nobody closes it
  const std::vector<std::string> ends[] = {{"KcUninit", "unload", "sleep 300"}, {"unload", "sleep 300"}};
  for (const auto& end : ends) {
    SCOPED_TRACE(end[0]);
    std::vector<std::string> args = {"--library", dir / "kit/libcapturekit.so", "KcInit", "KcGetCameraCount",
                                     "KcShowVideoProperty 0", "sleep 1500"};
    args.insert(args.end(), end.begin(), end.end());
    testing_support::ChildProcess host;
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(host.Start(KCHOST_BINARY, args, dir.path(), dir / "out.txt"));
    auto code = host.Wait(std::chrono::seconds(60));
    if (!code) host.Kill();
    ASSERT_EQ(code, 0) << ReadAll(dir / "out.txt");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    auto out = Results(Lines(dir / "out.txt"), std::vector<std::string>(args.begin() + 2, args.end()));
    out.resize(args.size() - 2);
    std::vector<std::string> expected = {"1", "1", "ok", "ok"};
    if (end[0] == "KcUninit") expected.push_back("0");
    expected.insert(expected.end(), {"ok", "ok"});
    EXPECT_EQ(out, expected);
  }
  unsetenv("KCMSGBOX_CLOSE_AFTER_MS");
  // The box was taken down, not closed by a person; nothing said it went unseen.
  std::string log;
  for (const auto& e : fs::directory_iterator(dir / "kit/log")) log += ReadAll(e.path());
  EXPECT_EQ(log.find("NULL == g_pCamera->m_pVCap"), std::string::npos) << log;
}

TEST(KcHost, WithoutALogFolderNothingIsLogged) {
  FakeCameras cams({kCameraA});
  const auto& dir = cams.dir();
  fs::create_directories(dir / "kit");
  testing_support::CopyWithDecoders(CAPTUREKIT_LIBRARY, dir / "kit/libcapturekit.so");
  testing_support::ChildProcess host;
  const std::vector<std::string> script = {"KcInit", "KcGetCameraCount", "window w 64 48",
                                           "KcOpenCamera 0 w", "KcCloseCamera 0", "KcUninit"};
  std::vector<std::string> args = {"--library", dir / "kit/libcapturekit.so"};
  args.insert(args.end(), script.begin(), script.end());
  ASSERT_TRUE(host.Start(KCHOST_BINARY, args, dir.path(), dir / "out.txt"));
  ASSERT_EQ(host.Wait(std::chrono::seconds(60)), 0);
  auto out = Results(Lines(dir / "out.txt"), script);
  out.resize(6);  // the sanitizers' summary may follow
  EXPECT_EQ(out, (std::vector<std::string>{"1", "1", "ok", "0", "0", "0"}));
  EXPECT_FALSE(fs::exists(dir / "kit/log"));
}

}  // namespace

namespace {

// Installed beside the library, kchost finds it without being told; its usage, and a wait for a
// callback that was never set, say what to do.
TEST(KcHost, UsageAndTheLibraryBesideItself) {
  FakeCameras cams({kCameraA});
  const auto& dir = cams.dir();
  fs::create_directories(dir / "kit");
  testing_support::CopyWithDecoders(CAPTUREKIT_LIBRARY, dir / "kit/libcapturekit.so");
  fs::copy_file(KCHOST_BINARY, dir / "kit/kchost");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--help"}}) {
    testing_support::ChildProcess host;
    ASSERT_TRUE(host.Start(dir / "kit/kchost", args, dir.path(), dir / "out.txt"));
    EXPECT_EQ(host.Wait(std::chrono::seconds(60)), args.empty() ? 2 : 0);
    EXPECT_EQ(ReadAll(dir / "out.txt").rfind("usage: kchost [--library PATH] CALL...", 0), 0u) << ReadAll(dir / "out.txt");
  }
  const std::vector<std::string> script = {"KcInit", "KcGetCameraCount", "window w 64 48", "KcOpenCamera 0 w",
                                           "wait-arrival 100", "KcNoSuchCall", "KcUninit"};
  testing_support::ChildProcess host;
  ASSERT_TRUE(host.Start(dir / "kit/kchost", script, dir.path(), dir / "out.txt"));
  ASSERT_EQ(host.Wait(std::chrono::seconds(60)), 0);
  auto out = Lines(dir / "out.txt");
  out.resize(script.size());  // the sanitizers' summary may follow
  EXPECT_EQ(out, (std::vector<std::string>{"KcInit: 1", "KcGetCameraCount: 1", "window w 64 48: ok",
                                           "KcOpenCamera 0 w: 0",
                                           "wait-arrival 100: error no arrival callback: call KcSetArrivalCB first",
                                           "KcNoSuchCall: unknown call KcNoSuchCall", "KcUninit: 0"}));
}

}  // namespace
