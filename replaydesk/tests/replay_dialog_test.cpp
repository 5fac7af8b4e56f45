#include "replaydesk/replay_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/profile_ini.h"
#include "replaydesk/replay_texts.h"
#include "replaydesk/tests/recording_screen.h"
#include "testing/temp_dir.h"

namespace replaydesk {
namespace {

using testing_support::TempDir;

// A dialog window that records what the logic does to it; the test plays the user, the
// window timer and the dialog thread's message queue.
class FakeView : public DialogView {
 public:
  void SetEnabled(int item, bool on) override { enabled[item] = on; }
  void SetText(int item, const std::string& text) override { texts[item] = text; }
  void SetProgressRange(int total) override { range = total; }
  void SetProgressPosition(int position) override { progress = position; }
  int ProgressPosition() const override { return progress; }
  void SetSpeedRange(int, int) override {}
  void SetSpeedPosition(int position) override { speed = position; }
  void StartTimer(int id, int ms) override {
    timers[id] = ms;
    ++timerStarts;
  }
  void StopTimer(int id) override { timers.erase(id); }
  void ShowMessage(const std::string& text, const std::string& caption) override {
    messages.push_back(caption + ": " + text);
  }
  void FocusScreen() override {}
  void SlotListChanged() override {}
  void SetTopmost() override { topmost = true; }
  WindowRect OuterRect() const override { return rect; }
  int ScreenHeight() const override { return 1080; }
  void MoveWindow(const WindowRect& to) override {
    rect = to;
    moved = true;
  }
  void PlaceItem(int item, int x, int y, int width, int height) override {
    placed[item] = {x, y, width, height};
  }
  void InvalidateClient() override {}
  void PostRequest(WorkerRequest request) override {
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(request);
    posted.notify_all();
  }

  // Waits for the worker's next request (up to two seconds).
  bool NextRequest(WorkerRequest& request) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!posted.wait_for(lock, std::chrono::seconds(2), [this] { return !requests.empty(); })) {
      return false;
    }
    request = requests.front();
    requests.pop_front();
    return true;
  }

  std::map<int, bool> enabled;
  std::map<int, std::string> texts;
  std::map<int, int> timers;
  std::map<int, std::array<int, 4>> placed;
  std::vector<std::string> messages;
  int range = 0, progress = 0, speed = 0, timerStarts = 0;
  bool topmost = false, moved = false;
  WindowRect rect{100, 200, 800, 700};
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<WorkerRequest> requests;
};

std::string Record(const std::string& body) {
  return "\xFE\xFF" "NR-" + std::to_string(body.size()) + "-\r\n" + body;
}

class ReplayDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "vtrecord");
    Settings("[VTRecord]\nVTRecordNum=3\nVTRecordDict=" + dir.path() + "\n");
  }
  void TearDown() override {
    if (dialog) dialog->Shutdown();
  }
  void Settings(const std::string& text) { std::ofstream(dir / "ZeltSystem.ini") << text; }
  void Slot(int slot, int records, int curfile = 0) {
    std::string data;
    for (int i = 1; i <= records; ++i) data += Record("R" + std::to_string(i));
    std::ofstream(dir / ("vtrecord/data" + std::to_string(slot)), std::ios::binary) << data;
    std::string screenFile(21504, '\0');
    screenFile.replace(0, 5, "START");
    std::ofstream(dir / ("vtrecord/screen" + std::to_string(slot)), std::ios::binary) << screenFile;
    std::ofstream ini(dir / "vtrecord/VTScrClt.ini", std::ios::app);
    ini << "[curfile]\ncurfile=" << curfile << "\n[pos_" << slot << "]\nposx=2\nposy=3\ndatafile=data"
        << slot << "\nscreenfile=screen" << slot << "\n";
  }
  void Open(StartParameters start = {}) {
    DialogEnvironment environment;
    environment.programDir = dir.path();
    environment.geometryDir = dir.path();
    environment.sleep = [](int) {};
    environment.runArchiver = [this](const std::vector<std::string>& argv) {
      archiverCalls.push_back(argv);
      return true;
    };
    dialog = std::make_unique<ReplayDialog>(view, screen, start, environment);
    dialog->Initialize();
  }
  // One firing of timer 2 and the request the worker makes of it.
  WorkerRequest Tick() {
    dialog->OnTimer(kStepTimer);
    WorkerRequest request{};
    EXPECT_TRUE(view.NextRequest(request));
    dialog->HandleRequest(request);
    // The worker merges the tick into the step it asked for; a timer that fires before that
    // is part of the same step, so the next tick waits for it.
    for (int i = 0; request == WorkerRequest::kAdvance && dialog->TickPending() && i < 2000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return request;
  }
  // Ticks until the worker asks for a pause or playing ends; the records written meanwhile.
  std::vector<std::string> PlayOut(int limit = 30) {
    screen.calls.clear();
    for (int i = 0; i < limit && dialog->Playing(); ++i) {
      if (Tick() == WorkerRequest::kPause) break;
    }
    std::vector<std::string> records;
    for (const std::string& bytes : screen.Written()) {
      if (!bytes.empty() && bytes[0] == 'R') records.push_back(bytes);
    }
    return records;
  }

  TempDir dir;
  FakeView view;
  RecordingScreen screen;
  std::unique_ptr<ReplayDialog> dialog;
  std::vector<std::vector<std::string>> archiverCalls;
};

TEST_F(ReplayDialogTest, StartSelectsTheCurrentTransaction) {
  Slot(1, 12, 1);
  Open();
  ASSERT_EQ(dialog->SlotList().Count(), 3);
  EXPECT_EQ(dialog->SlotList().At(0).texts[0], "前2笔交易操作");
  EXPECT_EQ(dialog->SlotList().At(1).texts[0], "前1笔交易操作");
  EXPECT_EQ(dialog->SlotList().At(2).texts[0], "当前交易操作");
  EXPECT_EQ(dialog->SlotList().Selected(), 2);
  EXPECT_TRUE(dialog->SlotList().FullRowSelect());
  EXPECT_TRUE(dialog->SlotList().GridLines());
  EXPECT_EQ(dialog->Total(), 12);
  EXPECT_EQ(view.range, 12);
  EXPECT_EQ(view.texts[kItemInterval], "100毫秒");
  EXPECT_EQ(view.speed, 2);
  EXPECT_TRUE(view.enabled[kItemPlay]);
  EXPECT_FALSE(view.enabled[kItemPause]);
  EXPECT_TRUE(view.topmost);
  EXPECT_TRUE(dialog->WorkerRunning());
  // The start text went to the control after the screen was loaded.
  std::vector<std::string> written = screen.Written();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back().substr(0, 5), "START");
  EXPECT_EQ(screen.calls.back().name, "PutCursor");
  EXPECT_EQ(screen.calls.back().a, 3);
  EXPECT_EQ(screen.calls.back().b, 4);
}

TEST_F(ReplayDialogTest, PlayShowsEveryRecordThenResets) {
  Slot(0, 3);
  Open();
  dialog->OnCommand(kItemPlay);
  EXPECT_EQ(view.timers[kStepTimer], 100);
  EXPECT_EQ(view.texts[kItemPlay], kLabelPause);
  EXPECT_EQ(PlayOut(), (std::vector<std::string>{"R1", "R2", "R3"}));
  // The fourth tick reached the end of the data: back to the start.
  EXPECT_FALSE(dialog->Playing());
  EXPECT_EQ(view.texts[kItemPlay], kLabelPlay);
  EXPECT_EQ(view.progress, 0);
  EXPECT_EQ(view.timers.count(kStepTimer), 0u);
  EXPECT_EQ(screen.Written().back().substr(0, 5), "START");
}

TEST_F(ReplayDialogTest, StepFastForwardAndSeek) {
  Slot(0, 12);
  Open();
  dialog->OnCommand(kItemFastForward);
  EXPECT_EQ(view.timers[kStepTimer], 10);
  EXPECT_EQ(PlayOut(), (std::vector<std::string>{"R1", "R2", "R3", "R4", "R5", "R6"}));
  EXPECT_EQ(dialog->Current(), 6);
  EXPECT_TRUE(dialog->Paused());

  dialog->OnCommand(kItemStep);  // from position 6
  EXPECT_EQ(PlayOut(), (std::vector<std::string>{"R7", "R8"}));
  EXPECT_EQ(dialog->Current(), 8);

  // Step with the trackbar one below the current record: a reset, then a replay from R1.
  view.progress = 7;
  dialog->OnCommand(kItemStep);
  EXPECT_EQ(dialog->Target(), 8);
  EXPECT_EQ(PlayOut().size(), 9u);

  // Releasing the trackbar at x = 150 of 300 with 12 records: target 6.
  dialog->OnCommand(kItemReset);
  dialog->OnProgressReleased(150, 300);
  EXPECT_EQ(dialog->Target(), 6);
  // A page to the left resets at once.
  dialog->OnProgressScroll(2, 0);
  EXPECT_EQ(dialog->Current(), 0);
  EXPECT_FALSE(dialog->Playing());
}

TEST_F(ReplayDialogTest, SpeedTable) {
  Slot(0, 2);
  Open();
  struct Case { int position; int interval; } cases[] = {{1, 1000}, {2, 500}, {3, 200}, {4, 100}, {5, 10}};
  for (const Case& c : cases) {
    dialog->OnSpeedReleased(c.position);
    EXPECT_EQ(dialog->ChosenInterval(), c.interval);
    EXPECT_EQ(view.texts[kItemInterval], std::to_string(c.interval) + "毫秒");
  }
  int starts = view.timerStarts;
  dialog->OnSpeedReleased(5);  // already applied: the timer is not restarted
  EXPECT_EQ(view.timerStarts, starts);
  dialog->OnSpeedReleased(2);
  EXPECT_EQ(view.timerStarts, starts + 1);
  EXPECT_EQ(view.timers[kStepTimer], 500);
}

TEST_F(ReplayDialogTest, SlotsWithoutRecordsAndNoRing) {
  Slot(0, 0);
  Open();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0], "replaydesk: 没有相应的日志文件。");
  EXPECT_FALSE(view.enabled[kItemProgress]);
  EXPECT_FALSE(view.enabled[kItemPlay]);
  EXPECT_FALSE(view.enabled[kItemFastForward]);
  EXPECT_FALSE(view.enabled[kItemReset]);
  dialog->Shutdown();

  Settings("[VTRecord]\nVTRecordNum=x\nVTRecordDict=" + dir.path() + "\n");
  FakeView other;
  RecordingScreen otherScreen;
  DialogEnvironment environment;
  environment.programDir = dir.path();
  environment.geometryDir = dir.path();
  ReplayDialog empty(other, otherScreen, {}, environment);
  empty.Initialize();
  EXPECT_EQ(empty.SlotList().Count(), 0);
  empty.OnCommand(kItemPlay);
  EXPECT_EQ(other.messages, std::vector<std::string>{"replaydesk: 没有相应的日志文件"});
  empty.Shutdown();
}

TEST_F(ReplayDialogTest, LayoutAndWindowGeometry) {
  Slot(0, 1);
  Open();
  // Without a geometry file: left edge at 0, bottom 35 pixels above the screen's bottom.
  EXPECT_EQ(view.rect.left, 0);
  EXPECT_EQ(view.rect.right, 800);
  EXPECT_EQ(view.rect.top, 200 - 700 + 1080 - 35);
  EXPECT_EQ(view.rect.bottom, 1080 - 35);

  dialog->OnSize(700, 600);  // the first size message never lays out
  EXPECT_TRUE(view.placed.empty());
  dialog->OnSize(340, 600);
  EXPECT_TRUE(view.placed.empty());
  dialog->OnSize(700, 600);
  EXPECT_EQ(view.placed[kItemScreen], (std::array<int, 4>{5, 0, 685, 475}));
  EXPECT_EQ(view.placed[kItemProgress], (std::array<int, 4>{0, 485, 700, 25}));
  EXPECT_EQ(view.placed[kItemStep], (std::array<int, 4>{103, 520, 74, 25}));
  EXPECT_EQ(view.placed[kItemFastForward], (std::array<int, 4>{523, 520, 74, 25}));
  std::string file = dir / "ZeltReplay.ini";
  EXPECT_EQ(platform::ReadProfileInt(file, "Dlg Size", "left", -1), view.rect.left);
  EXPECT_EQ(platform::ReadProfileInt(file, "Dlg Size", "bottom", -1), view.rect.bottom);

  // A stored geometry is restored.
  platform::WriteProfileString(file, "Dlg Size", "left", "10");
  platform::WriteProfileString(file, "Dlg Size", "right", "510");
  platform::WriteProfileString(file, "Dlg Size", "top", "20");
  platform::WriteProfileString(file, "Dlg Size", "bottom", "420");
  dialog->Shutdown();
  FakeView second;
  RecordingScreen secondScreen;
  DialogEnvironment environment;
  environment.programDir = dir.path();
  environment.geometryDir = dir.path();
  ReplayDialog again(second, secondScreen, {}, environment);
  again.Initialize();
  EXPECT_EQ(second.rect.left, 10);
  EXPECT_EQ(second.rect.right, 510);
  EXPECT_EQ(second.rect.top, 20);
  EXPECT_EQ(second.rect.bottom, 420);
  again.Shutdown();
}

TEST_F(ReplayDialogTest, ArchiveModeUnpacksBesideTheArchive) {
  std::string archive = dir / "day1.zip";
  StartParameters start;
  start.recordFolder = archive;
  start.startedWithArguments = true;
  Open(start);
  ASSERT_EQ(archiverCalls.size(), 1u);
  EXPECT_EQ(archiverCalls[0],
            (std::vector<std::string>{"/usr/bin/7za", "x", archive, "-o" + dir / "day1", "*.*", "-y"}));
  EXPECT_EQ(dialog->RecordFolder(), dir / "day1");
  EXPECT_EQ(dialog->RingSize(), 5);
}

TEST_F(ReplayDialogTest, ShutdownWhilePlayingEndsTheWorkerAndClosesTheData) {
  Slot(0, 50);
  Open();
  dialog->OnCommand(kItemFastForward);
  Tick();
  Tick();
  EXPECT_TRUE(dialog->Reader().DataOpen());
  dialog->OnTimer(kStepTimer);  // a request is in flight and never handled
  dialog->Shutdown();
  EXPECT_FALSE(dialog->WorkerRunning());
  EXPECT_FALSE(dialog->Reader().DataOpen());
  // Close and then the window's end close the data once; a second shut-down does nothing.
  dialog->OnCommand(kItemOk);
  dialog->Shutdown();
}

TEST_F(ReplayDialogTest, WritesTheFilteredRecordBytes) {
  std::ofstream(dir / "vtrecord/data0", std::ios::binary)
      << Record(std::string("\x1B[77C\xA4" "A", 7));
  std::ofstream(dir / "vtrecord/VTScrClt.ini") << "[curfile]\ncurfile=0\n[pos_0]\ndatafile=data0\n";
  Open();
  screen.calls.clear();
  dialog->OnCommand(kItemNextFrame);
  std::vector<std::string> written = screen.Written();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], std::string("\x1B[77C\x0D\x00" "A", 8));
}

}  // namespace
}  // namespace replaydesk
