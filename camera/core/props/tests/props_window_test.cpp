// kcprops's window on Qt's offscreen platform over the fake control set (a screenshot is saved
// for a person to look at), and the real program given nodes it cannot use.
#include "camera/core/props/props_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "camera/core/props/tests/fake_controls.h"
#include "platform/process_runner.h"

namespace kcprops {
namespace {

using namespace kcprops_testing;
using Sets = std::vector<std::pair<uint32_t, int64_t>>;

template <typename T>
T* As(QWidget* w) {
  return qobject_cast<T*>(w);
}

TEST(PropsWindow, ShowsEveryControlAndActsOnChangesAtOnce) {
  FakeControls fake;
  PropsWindow window(fake);
  std::vector<std::string> messages;
  window.messageHook = [&messages](const std::string& text) { messages.push_back(text); };
  window.show();
  EXPECT_TRUE(window.windowTitle().isEmpty());

  // Widgets by kind, with the camera's values; what cannot be changed is greyed.
  ASSERT_NE(As<QSlider>(window.Control(kBrightness)), nullptr);
  EXPECT_EQ(As<QSlider>(window.Control(kBrightness))->value(), 10);
  EXPECT_EQ(window.ValueLabel(kBrightness)->text(), "10");
  ASSERT_NE(As<QCheckBox>(window.Control(kAutoWhite)), nullptr);
  EXPECT_FALSE(As<QCheckBox>(window.Control(kAutoWhite))->isChecked());
  ASSERT_NE(As<QComboBox>(window.Control(kPowerLine)), nullptr);
  EXPECT_EQ(As<QComboBox>(window.Control(kPowerLine))->currentText(), "60 Hz");
  EXPECT_EQ(As<QComboBox>(window.Control(kZoomSteps))->currentText(), "200");
  ASSERT_NE(As<QPushButton>(window.Control(kRestore)), nullptr);
  EXPECT_EQ(window.DefaultButton(kRestore), nullptr);
  EXPECT_NE(As<QLabel>(window.Control(kPixelRate)), nullptr);
  EXPECT_EQ(window.Control(kUserClass), nullptr);  // a heading
  for (uint32_t id : {kGain, kSharpness, kExposure}) {
    EXPECT_FALSE(window.Control(id)->isEnabled()) << id;
    EXPECT_FALSE(window.DefaultButton(id)->isEnabled()) << id;
  }
  EXPECT_TRUE(fake.sets.empty());  // showing the values sends nothing

  const std::string path = std::string(SCREENSHOT_DIR) + "/kcprops.png";
  EXPECT_TRUE(window.grab().save(QString::fromStdString(path)));

  As<QSlider>(window.Control(kBrightness))->setValue(-20);
  As<QCheckBox>(window.Control(kAutoWhite))->click();
  As<QComboBox>(window.Control(kAutoExposure))->setCurrentIndex(0);  // manual
  EXPECT_TRUE(window.Control(kExposure)->isEnabled());
  As<QPushButton>(window.Control(kRestore))->click();
  window.DefaultButton(kBrightness)->click();
  EXPECT_EQ(fake.sets, (Sets{{kBrightness, -20}, {kAutoWhite, 1}, {kAutoExposure, 1}, {kRestore, 1}, {kBrightness, 0}}));
  EXPECT_EQ(As<QSlider>(window.Control(kBrightness))->value(), 0);
  EXPECT_EQ(window.ValueLabel(kBrightness)->text(), "0");

  // A refusal: one message, and the slider shows the camera's value again.
  fake.refused = {kContrast};
  fake.sets.clear();
  As<QSlider>(window.Control(kContrast))->setValue(80);
  EXPECT_EQ(fake.sets, (Sets{{kContrast, 80}}));
  EXPECT_EQ(messages, std::vector<std::string>{"无法设置“Contrast”：Invalid argument"});
  EXPECT_EQ(As<QSlider>(window.Control(kContrast))->value(), 32);

  fake.sets.clear();
  window.AllDefaultsButton()->click();
  EXPECT_EQ(fake.sets, (Sets{{kPowerLine, 1}, {kAutoExposure, 3}, {kZoomSteps, 0}}));
  EXPECT_FALSE(window.Control(kExposure)->isEnabled());  // automatic again
  window.CloseButton()->click();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.result(), QDialog::Accepted);
}

TEST(KcpropsProgram, NodesItCannotUseEndItWithAMessage) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  } cases[] = {
      {{"/nonexistent/video0", "30", "30"}, 1, "无法打开摄像头设备 /nonexistent/video0：No such file or directory\n"},
      {{"/dev/null"}, 1, "无法打开摄像头设备 /dev/null：not a video device\n"},
      {{}, 2, "usage: kcprops <device node> [x y]\n"},
      {{"/dev/null", "30"}, 2, "usage: kcprops <device node> [x y]\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{KCPROPS_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    platform::ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    platform::ProcessRun run = platform::RunProcess(argv, options);
    ASSERT_EQ(run.outcome, platform::ProcessRun::Outcome::kExited) << argv.size();
    EXPECT_EQ(run.exitCode, c.exit_code) << run.output;
    EXPECT_EQ(run.output.substr(0, c.output.size()), c.output);  // Qt may add notes of its own
  }
}

}  // namespace
}  // namespace kcprops

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
