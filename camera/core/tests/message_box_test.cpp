// The library's message box: the box program kcmsgbox shown off-screen and closed by its test
// script, what happens without a screen or when the library ends, and the two-sided capture that
// takes its second side only after the box was closed.
#include "camera/core/message_box.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <thread>

#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/kc_codes.h"
#include "camera/core/picture.h"
#include "camera/core/tests/fake_cameras.h"
#include "camera/core/tests/test_pictures.h"
#include "platform/process_runner.h"
#include "platform/window/window_surface.h"

using namespace capturekit;
using namespace capturekit_test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Environment variables of one test, restored afterwards.
class Environment {
 public:
  ~Environment() {
    for (auto& [name, value] : saved_)
      value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }
  void Set(const std::string& name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    value ? setenv(name.c_str(), value, 1) : unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

int RunBox(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KCMSGBOX_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions options;
  options.timeout = std::chrono::seconds(30);
  platform::ProcessRun run = platform::RunProcess(argv, options);
  return run.outcome == platform::ProcessRun::Outcome::kExited ? run.exitCode : -1;
}

TEST(MessageBox, TheBoxProgramShowsTheTextUntilItIsClosed) {
  Environment env;
  env.Set("QT_QPA_PLATFORM", "offscreen");
  const std::string shot = std::string(KWEP_SCREENSHOT_DIR) + "/capturekit_message_box.png";
  fs::remove(shot);
  env.Set("KCMSGBOX_CLOSE_AFTER_MS", "600");
  env.Set("KCMSGBOX_SCREENSHOT", shot.c_str());
  std::atomic<bool> stop{false};
  auto started = Clock::now();
  EXPECT_TRUE(
      RunMessageBoxProgram(KCMSGBOX_BINARY, kTurnPageText, kNoticeCaption, MessageBoxIcon::kNone, stop));
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(600));
  Picture picture;
  ASSERT_TRUE(capturekit_test::LoadPictureFile(shot, picture));  // kept for a person to look at
  EXPECT_GT(picture.pixels.cols, 150);
  EXPECT_GT(picture.pixels.rows, 60);
  // The printer's box with its information icon.
  const std::string printer_shot = std::string(KWEP_SCREENSHOT_DIR) + "/capturekit_message_box_printer.png";
  env.Set("KCMSGBOX_SCREENSHOT", printer_shot.c_str());
  EXPECT_TRUE(RunMessageBoxProgram(KCMSGBOX_BINARY, "没有默认打印机,或者没有安装打印机!", kNoticeCaption,
                                   MessageBoxIcon::kInformation, stop));

  // An off-screen box that nobody scripted would wait for ever: the program says nobody sees it.
  env.Set("KCMSGBOX_CLOSE_AFTER_MS", nullptr);
  EXPECT_EQ(RunBox({"提示", "text"}), kBoxNoScreen);
  EXPECT_FALSE(RunMessageBoxProgram(KCMSGBOX_BINARY, "text", "", MessageBoxIcon::kNone, stop));
  EXPECT_EQ(RunBox({"only a caption"}), 2);
  EXPECT_EQ(RunBox({"c", "t", "question"}), 2);
  // Without any screen the program is not even started.
  env.Set("QT_QPA_PLATFORM", nullptr);
  env.Set("DISPLAY", nullptr);
  env.Set("WAYLAND_DISPLAY", nullptr);
  EXPECT_FALSE(ScreenMayBePresent());
  env.Set("KCMSGBOX_CLOSE_AFTER_MS", "0");
  EXPECT_FALSE(RunMessageBoxProgram(KCMSGBOX_BINARY, "text", "", MessageBoxIcon::kNone, stop));
  EXPECT_EQ(RunBox({"c", "t"}), kBoxNoScreen);
}

// A caption or text that looks like one of Qt's own options is shown, never obeyed: no other
// platform plug-in, no style sheet from a file the text names.
TEST(MessageBox, OptionLikeCaptionAndTextAreShownNotObeyed) {
  Environment env;
  env.Set("QT_QPA_PLATFORM", "offscreen");
  env.Set("KCMSGBOX_CLOSE_AFTER_MS", "300");
  testing_support::TempDir dir;
  EXPECT_EQ(RunBox({"-platform", "nosuchplatform"}), kBoxClosed);

  const std::string sheet = dir / "red.qss", shot = dir / "box.png";
  std::ofstream(sheet) << "* { background-color: rgb(255, 0, 0); }";
  env.Set("KCMSGBOX_SCREENSHOT", shot.c_str());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-stylesheet", sheet},
                                               std::vector<std::string>{"caption", "-stylesheet=" + sheet}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    fs::remove(shot);
    ASSERT_EQ(RunBox(args), kBoxClosed);
    Picture picture;
    ASSERT_TRUE(capturekit_test::LoadPictureFile(shot, picture));
    ASSERT_EQ(picture.pixels.type(), CV_8UC3);
    cv::Mat red;
    cv::inRange(picture.pixels, cv::Scalar(0, 0, 200), cv::Scalar(60, 60, 255), red);
    EXPECT_EQ(cv::countNonZero(red), 0);
  }
}

TEST(MessageBox, UninitTakesDownABoxStillShownOnAnotherThread) {
  Environment env;
  env.Set("QT_QPA_PLATFORM", "offscreen");
  env.Set("KCMSGBOX_CLOSE_AFTER_MS", "120000");  // nobody closes it
  testing_support::TempDir dir;
  // Without the program the text goes to the log and standard error and the call returns at once.
  SetMessageBoxProgram(dir / "kcmsgbox");
  auto started = Clock::now();
  ShowMessageBox(nullptr, "nobody sees this", kNoticeCaption);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));

  SetMessageBoxProgram(KCMSGBOX_BINARY);
  std::atomic<bool> returned{false};
  std::thread shower([&] {
    ShowMessageBox(nullptr, "waits", kNoticeCaption);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_FALSE(returned);
  started = Clock::now();
  EXPECT_EQ(KcUninit(), 0);  // the box is taken down at once
  shower.join();
  EXPECT_TRUE(returned);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  SetMessageBoxProgram("");
}

// A two-sided capture shows the prompt and takes the second side from the frames that arrive
// after the box was closed: the moving test picture differs between the two halves.
TEST(MessageBox, TwoSidedCaptureTakesTheSecondSideAfterTheBoxIsClosed) {
  Environment env;
  env.Set("QT_QPA_PLATFORM", "offscreen");
  env.Set("KCMSGBOX_CLOSE_AFTER_MS", "1000");
  FakeCameras cams({"kind=video;vid=1DFC;pid=8413;name=Ball;formats=YUY2 320x240;pattern=ball"});
  testing_support::TempDir dir;
  fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  ASSERT_EQ(KcInit(), 1);
  ASSERT_EQ(KcGetCameraCount(), 1);
  auto window = platform::CreateSurfaceWindow(320, 240, platform::TimerMode::Manual);
  ASSERT_EQ(KcOpenCamera(0, window), 0);
  int w = 0, h = 0;
  ASSERT_TRUE(WaitFor([&] { return KcGetBuffer(0, &w, &h) != nullptr; }));
  SetMessageBoxProgram(KCMSGBOX_BINARY);
  KcSetCaptureMode(0, 1);
  const std::string path = dir / "both.png";
  auto started = Clock::now();
  EXPECT_EQ(KcCapture(0, path.c_str()), 0);
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1000));
  SetMessageBoxProgram("");
  Picture both;
  ASSERT_TRUE(capturekit_test::LoadPictureFile(path, both));
  ASSERT_EQ(both.pixels.rows, 480);
  cv::Mat first = both.pixels(cv::Rect(0, 0, 320, 240)), second = both.pixels(cv::Rect(0, 240, 320, 240));
  EXPECT_GT(cv::norm(first, second, cv::NORM_L1), 0.0);
  EXPECT_FALSE(fs::exists(dir / "comp00001.png"));
  KcUninit();
  platform::DestroySurfaceWindow(window);
  fs::current_path(cwd);
}

}  // namespace
