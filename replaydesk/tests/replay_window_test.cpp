// The replay window on Qt's offscreen platform: the dialog's items, a replay shown in our
// terminal screen (saved as a picture for a person to look at), and the one-window rule.
#include "replaydesk/replay_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSlider>
#include <filesystem>
#include <fstream>

#include "platform/code_page.h"
#include "replaydesk/replay_texts.h"
#include "replaydesk/single_instance.h"
#include "replaydesk/terminal_widget.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace replaydesk {
namespace {

using testing_support::TempDir;

std::string Record(const std::string& body) {
  return "\xFE\xFF" "NR-" + std::to_string(body.size()) + "-\r\n" + body;
}

// A recorded teller screen: a title line and a form, in GBK.
void MakeRecordFolder(const std::string& root) {
  std::filesystem::create_directories(root + "/vtrecord");
  std::string screen(21504, '\0');
  auto put = [&screen](int row, int column, const std::string& utf8) {
    std::string gbk = platform::Utf8ToGbk(utf8);
    screen.replace(static_cast<size_t>(row * 133 + column), gbk.size(), gbk);
  };
  put(0, 28, "柜员操作  个人存款");
  put(2, 4, "账号:");
  put(3, 4, "户名:");
  put(4, 4, "金额:");
  for (int c = 0; c < 80; ++c) screen[static_cast<size_t>(23 * 133 + 80 + (c < 53 ? c : 0))] = 1;
  put(23, 0, "F1 帮助  F3 返回  F12 提交");
  std::ofstream(root + "/vtrecord/screen0", std::ios::binary) << screen;
  std::string data = Record("\x1B[3;10H" "6222 0200 1234 5678") +
                     Record("\x1B[4;10H" + platform::Utf8ToGbk("张三")) +
                     Record("\x1B[5;10H" "10,000.00") +
                     Record("\x1B[7;4H\x1B[7m" + platform::Utf8ToGbk(" 交易成功 ") + "\x1B[0m");
  std::ofstream(root + "/vtrecord/data0", std::ios::binary) << data;
  std::ofstream(root + "/vtrecord/VTScrClt.ini")
      << "[curfile]\ncurfile=0\n[pos_0]\nposx=9\nposy=2\ndatafile=data0\nscreenfile=screen0\n";
  std::ofstream(root + "/ZeltSystem.ini") << "[VTRecord]\nVTRecordNum=5\nVTRecordDict=" << root << "\n";
}

void ProcessEventsUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

TEST(ReplayWindow, ReplaysARecordedScreen) {
  TempDir dir;
  MakeRecordFolder(dir.path());
  DialogEnvironment environment;
  environment.programDir = dir.path();
  environment.geometryDir = dir.path();
  ReplayWindow window({}, environment);
  std::vector<std::string> messages;
  window.messageHook = [&messages](const std::string& text, const std::string&) {
    messages.push_back(text);
  };
  window.show();
  EXPECT_EQ(window.windowTitle().toStdString(), "柜员操作回放");
  auto* play = static_cast<QPushButton*>(window.Item(kItemPlay));
  EXPECT_EQ(play->text().toStdString(), "播放(&E)");
  EXPECT_TRUE(play->isVisible());
  EXPECT_FALSE(window.Item(kItemNextFrame)->isVisible());
  EXPECT_FALSE(window.Item(kItemSlotList)->isVisible());
  EXPECT_EQ(window.Logic().Total(), 4);

  window.resize(820, 600);
  ProcessEventsUntil([] { return false; }, 100);
  // Three records, then stop before the last, as a person stepping through would.
  window.Logic().OnSpeedReleased(5);
  auto* progress = static_cast<QSlider*>(window.Item(kItemProgress));
  progress->setValue(2);
  play = static_cast<QPushButton*>(window.Item(kItemStep));
  play->click();
  ProcessEventsUntil([&window] { return window.Logic().Paused() && window.Logic().Current() == 4; });
  EXPECT_EQ(window.Logic().Current(), 4);
  const TerminalModel& model = window.Screen().Model();
  EXPECT_NE(model.RowText(2).find("6222 0200 1234 5678"), std::string::npos);
  EXPECT_NE(model.RowText(3).find("张三"), std::string::npos);
  EXPECT_NE(model.RowText(6).find("交易成功"), std::string::npos);
  EXPECT_TRUE(messages.empty());

  QPixmap shot = window.grab();
  std::string path = std::string(SCREENSHOT_DIR) + "/replaydesk_replay.png";
  EXPECT_TRUE(shot.save(QString::fromStdString(path)));
  window.close();
}

// Shown as it starts, never resized: the screen, the progress slider and the four buttons
// stand where the layout puts them, not piled in the corner.
TEST(ReplayWindow, TheFirstWindowIsLaidOut) {
  TempDir dir;
  MakeRecordFolder(dir.path());
  DialogEnvironment environment;
  environment.programDir = dir.path();
  environment.geometryDir = dir.path();
  ReplayWindow window({}, environment);
  window.show();
  ProcessEventsUntil([] { return false; }, 100);
  const int w = window.frameGeometry().width();
  const int h = window.frameGeometry().height();
  ASSERT_GE(w, 350);
  ASSERT_GE(h, 100);
  struct Case {
    int item;
    QRect expected;
  } cases[] = {
      {kItemScreen, QRect(5, 0, w - 15, h - 125)},
      {kItemProgress, QRect(0, h - 115, w, 25)},
      {kItemStep, QRect(w / 5 - 37, h - 80, 74, 25)},
      {kItemPlay, QRect(2 * (w / 5) - 37, h - 80, 74, 25)},
      {kItemReset, QRect(3 * (w / 5) - 37, h - 80, 74, 25)},
      {kItemFastForward, QRect(4 * (w / 5) - 37, h - 80, 74, 25)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window.Item(c.item)->geometry(), c.expected) << c.item;
    EXPECT_TRUE(window.Item(c.item)->isVisible()) << c.item;
  }
  std::string path = std::string(SCREENSHOT_DIR) + "/replaydesk_first_window.png";
  EXPECT_TRUE(window.grab().save(QString::fromStdString(path)));
  window.close();
}

TEST(SingleInstance, ASecondStartBringsTheFirstForward) {
  TempDir dir;
  SingleInstance first(QString::fromStdString(dir.path()), "replaydesk");
  ASSERT_TRUE(first.Claim());
  EXPECT_TRUE(std::filesystem::exists(dir / "replaydesk.lock"));
  EXPECT_TRUE(std::filesystem::is_socket(dir / "replaydesk"));
  int shown = 0;
  first.OnShowRequest([&shown] { ++shown; });
  SingleInstance second(QString::fromStdString(dir.path()), "replaydesk");
  EXPECT_FALSE(second.Claim());
  ProcessEventsUntil([&shown] { return shown > 0; });
  EXPECT_EQ(shown, 1);

  // Without a private folder there is no meeting place: every start runs.
  SingleInstance loose({}, "replaydesk");
  EXPECT_TRUE(loose.Claim());
}

// The program's own environment: a copy of the binary in a folder of the test's, so that the
// ZeltSystem.ini beside it is the test's, and a runtime folder of its own.
class ReplaydeskProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "run");
    std::filesystem::create_directories(dir / "tmp");
    std::filesystem::permissions(dir / "run", std::filesystem::perms(0700));
    std::filesystem::copy_file(REPLAYDESK_BINARY, binary);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("TMPDIR");
  }
  static bool WaitFor(const std::string& path) {
    for (int i = 0; i < 400 && !std::filesystem::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::filesystem::exists(path);
  }

  TempDir dir;
  std::string binary = dir / "bin/replaydesk";
};

TEST_F(ReplaydeskProgram, OnlyOneWindowPerUser) {
  MakeRecordFolder(dir.path());
  std::filesystem::copy_file(dir / "ZeltSystem.ini", dir / "bin/ZeltSystem.ini");
  testing_support::ChildProcess first;
  ASSERT_TRUE(first.Start(binary, {}, dir.path(), dir / "first.log"));
  // The first start holds the lock in the user's runtime folder once its window is up.
  ASSERT_TRUE(WaitFor(dir / "run/replaydesk.lock"));
  testing_support::ChildProcess second;
  ASSERT_TRUE(second.Start(binary, {}, dir.path(), dir / "second.log"));
  EXPECT_EQ(second.Wait(std::chrono::seconds(20)), std::optional<int>(0));
  EXPECT_FALSE(first.Wait(std::chrono::milliseconds(200)).has_value());  // still running
  first.Signal(SIGTERM);
  first.Wait(std::chrono::seconds(10));
  // Nothing of the lock or the socket in the shared temporary folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "tmp")) {
    EXPECT_EQ(entry.path().filename().string().rfind("replaydesk", 0), std::string::npos)
        << entry.path();
  }
}

// Each argument arrives as the caller gave it: one with a blank that ends in a backslash does
// not swallow the arguments after it.
TEST_F(ReplaydeskProgram, ArgumentsArriveAsGiven) {
  std::string archiver = dir / "archiver.sh";
  std::ofstream(archiver) << "#!/bin/sh\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\n"
                             "mv \"$0.tmp\" \"$0.args\"\n";
  std::filesystem::permissions(archiver, std::filesystem::perms(0700));
  std::ofstream(dir / "bin/ZeltSystem.ini") << "[Replay]\nArchiver=" << archiver << "\n";
  std::string archive = dir / "rec one\\";
  testing_support::ChildProcess program;
  ASSERT_TRUE(program.Start(binary, {"-p", archive, "/t", "3"}, dir.path(), dir / "program.log"));
  ASSERT_TRUE(WaitFor(archiver + ".args"));
  program.Signal(SIGTERM);
  program.Wait(std::chrono::seconds(10));
  std::ifstream in(archiver + ".args");
  std::vector<std::string> seen;
  for (std::string line; std::getline(in, line);) seen.push_back(line);
  EXPECT_EQ(seen, (std::vector<std::string>{"x", dir / "rec one", "-o" + dir / "rec ", "*.*", "-y"}));
}

}  // namespace
}  // namespace replaydesk

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
