#include "replaydesk/replay_dialog.h"

#include <chrono>
#include <cstdio>
#include <new>

#include "platform/profile_ini.h"
#include "replaydesk/replay_texts.h"

namespace replaydesk {
namespace {

std::string Format(const char* format, int value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

ReplayDialog::ReplayDialog(DialogView& view, TerminalScreen& screen, StartParameters start,
                           DialogEnvironment environment)
    : view_(view), screen_(screen), start_(std::move(start)), env_(std::move(environment)),
      reader_(screen) {
  if (!env_.sleep) {
    env_.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  }
  if (!env_.runArchiver) env_.runArchiver = SystemArchiverRunner();
  slotList_.onSelected = [this](int item) { OnSlotItemChanged(item, true); };
}

// The window shuts the dialog down while its view still exists; this is the last resort.
ReplayDialog::~ReplayDialog() { Shutdown(); }

void ReplayDialog::WriteStartText() {
  const std::string& text = reader_.StartText();
  screen_.WriteData(reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<short>(text.size()));
}

bool ReplayDialog::Initialize() {
  // Where the recorded transactions are: an archive unpacked beside itself, or the
  // terminal's record folder named by the system settings.
  SystemSettings settings = LoadSystemSettings(env_.programDir);
  if (start_.startedWithArguments) {
    std::string out = ArchiveOutputFolder(start_.recordFolder);
    UnpackArchive(out, start_.recordFolder, settings.archiver, env_.programDir,
                  env_.runArchiver, env_.sleep);
    start_.recordFolder = out;
  } else {
    start_.ringSize = settings.ringSize;
    start_.recordFolder = settings.recordFolder;
  }
  reader_.SetRecordFolder(start_.recordFolder);

  view_.SetSpeedRange(1, 5);
  view_.SetSpeedPosition(2);
  chosenInterval_ = appliedInterval_ = 100;
  reader_.SetCurfile(0);
  reader_.SetCurrentSlot(0);
  view_.SetText(kItemInterval, Format(kIntervalFormat, 100));

  reader_.ResetStates();
  screen_.PutCursor(0, 0);
  WriteStartText();
  reader_.CloseData();
  reader_.SetKeepReading(true);
  paused_ = true;

  reader_.ReadSlot(10);
  reader_.SetCurrentSlot(reader_.Curfile());
  view_.SetEnabled(kItemPlay, true);
  view_.SetEnabled(kItemPause, false);

  for (int b = 1; b <= start_.ringSize; ++b) {
    int item = slotList_.InsertItem("");
    if (item < 0) return false;
    view_.SlotListChanged();
    if (b == start_.ringSize) {
      slotList_.SetItemText(item, 0, kSlotCurrent);
      view_.SlotListChanged();
      slotList_.SelectItem(item);
    } else {
      slotList_.SetItemText(item, 0, Format(kSlotEarlierFormat, start_.ringSize - b));
      view_.SlotListChanged();
    }
  }

  slotList_.SetFullRowSelect(true);
  slotList_.SetGridLines(true);
  view_.SlotListChanged();

  playing_ = false;
  running_ = false;
  tick_ = false;
  StartPlaybackThread();
  view_.SetTopmost();
  RestoreWindowRect();
  return true;
}

void ReplayDialog::OnSlotItemChanged(int item, bool selected) {
  if (!selected || item < 0 || item >= slotList_.Count()) return;
  SelectSlot(item);
}

void ReplayDialog::SelectSlot(int item) {
  view_.StopTimer(kStepTimer);
  playing_ = false;
  view_.SetText(kItemPlay, kLabelPlay);
  paused_ = true;
  reader_.ResetStates();
  view_.SetEnabled(kItemPlay, true);
  view_.SetEnabled(kItemNextFrame, true);
  view_.SetEnabled(kItemPause, false);
  reader_.SetKeepReading(true);
  reader_.CloseData();
  int n = start_.ringSize;
  int slot = n > 0 ? (reader_.Curfile() + item + 1) % n : 0;
  view_.SetEnabled(kItemPlay, true);
  view_.SetEnabled(kItemNextFrame, true);
  if (!reader_.ReadSlot(slot)) return;
  reader_.LoadSlotScreen();
  total_ = reader_.CountRecords();
  if (total_ > 0) {
    view_.SetProgressRange(total_);
    view_.SetProgressPosition(0);
  } else {
    view_.ShowMessage(kSlotWithoutRecords, env_.programName);
    view_.SetEnabled(kItemProgress, false);
    view_.SetEnabled(kItemPlay, false);
    view_.SetEnabled(kItemFastForward, false);
    view_.SetEnabled(kItemReset, false);
  }
  current_ = 0;
  target_ = total_;
  reader_.SetCurrentSlot(slot);
  screen_.PutCursor(0, 0);
  WriteStartText();
  screen_.PutCursor(static_cast<short>(reader_.PosX() + 1), static_cast<short>(reader_.PosY() + 1));
  view_.FocusScreen();
}

void ReplayDialog::ResetReplay() {
  view_.StopTimer(kStepTimer);
  playing_ = false;
  screen_.PutCursor(0, 0);
  WriteStartText();
  reader_.ResetStates();
  paused_ = true;
  view_.SetText(kItemPlay, kLabelPlay);
  view_.SetEnabled(kItemPlay, true);
  view_.SetEnabled(kItemNextFrame, true);
  view_.SetEnabled(kItemPause, false);
  reader_.SetKeepReading(true);
  reader_.CloseData();
  screen_.PutCursor(static_cast<short>(reader_.PosX() + 1), static_cast<short>(reader_.PosY() + 1));
  current_ = 0;
  view_.SetProgressPosition(0);
}

void ReplayDialog::PlayPause() {
  SaveWindowRect();
  if (paused_) {
    if (total_ <= 0) {
      view_.ShowMessage(kNoRecords, env_.programName);
      return;
    }
    target_ = total_;
    playing_ = true;
    view_.SetEnabled(kItemPlay, true);
    view_.SetEnabled(kItemNextFrame, false);
    view_.StartTimer(kStepTimer, chosenInterval_);
    view_.SetText(kItemPlay, kLabelPause);
    paused_ = false;
    return;
  }
  view_.StopTimer(kStepTimer);
  playing_ = false;
  view_.SetEnabled(kItemPlay, true);
  view_.SetEnabled(kItemNextFrame, true);
  view_.SetText(kItemPlay, kLabelPlay);
  paused_ = true;
}

void ReplayDialog::StartFastPlay() {
  playing_ = true;
  view_.SetEnabled(kItemPlay, true);
  view_.SetEnabled(kItemNextFrame, false);
  view_.StartTimer(kStepTimer, 10);
  view_.SetText(kItemPlay, kLabelPause);
  paused_ = false;
}

void ReplayDialog::StepOrFastForward(int distance) {
  int target = view_.ProgressPosition() + distance;
  target_ = target;
  if (target == current_) ResetReplay();
  StartFastPlay();
}

void ReplayDialog::OnCommand(int id) {
  switch (id) {
    case kItemPlay: PlayPause(); break;
    case kItemStep: StepOrFastForward(1); break;
    case kItemFastForward: StepOrFastForward(5); break;
    case kItemReset: ResetReplay(); break;
    case kItemNextFrame: ReplayStep(); break;
    case kItemPause:
      view_.StopTimer(kStepTimer);
      playing_ = false;
      view_.SetEnabled(kItemPlay, true);
      view_.SetEnabled(kItemNextFrame, true);
      view_.SetEnabled(kItemPause, false);
      paused_ = true;
      break;
    case kItemOk:
      view_.StopTimer(kStepTimer);
      reader_.CloseData();
      break;
    default: break;
  }
}

void ReplayDialog::ReplayStep() {
  try {
    switch (reader_.Step()) {
      case RecordReader::StepResult::kShown: break;
      case RecordReader::StepResult::kCannotOpen: view_.StopTimer(kStepTimer); break;
      case RecordReader::StepResult::kEnded:
        view_.StopTimer(kStepTimer);
        ResetReplay();
        break;
    }
  } catch (const std::bad_alloc&) {
    view_.ShowMessage(kOutOfMemory, kHint);
  }
}

void ReplayDialog::OnProgressScroll(int code, int thumbPosition) {
  if (code == 2 || (code == 4 && thumbPosition < current_)) ResetReplay();
}

void ReplayDialog::OnProgressReleased(int cursorX, int trackbarWidth) {
  if (total_ <= 0) {
    view_.ShowMessage(kNoRecords, env_.programName);
    return;
  }
  double perRecord = static_cast<double>(trackbarWidth) / total_;
  double target = perRecord > 0 ? cursorX / perRecord : 0;
  // Out-of-range values (a trackbar narrower than its range) stay within int.
  if (!(target < 2147483647.0)) target = 2147483647.0;
  if (!(target > -2147483647.0)) target = -2147483647.0;
  target_ = static_cast<int>(target);
  StartFastPlay();
}

void ReplayDialog::OnSpeedReleased(int position) {
  int interval = position == 1 ? 1000 : position == 2 ? 500 : position == 4 ? 100
                                                      : position == 5 ? 10 : 200;
  chosenInterval_ = interval;
  ApplySpeed(interval);
}

void ReplayDialog::ApplySpeed(int ms) {
  if (ms != appliedInterval_) {
    view_.StopTimer(kStepTimer);
    view_.StartTimer(kStepTimer, ms);
    appliedInterval_ = ms;
  }
  view_.SetText(kItemInterval, Format(kIntervalFormat, ms));
}

void ReplayDialog::OnTimer(int id) {
  if (id != kStepTimer) return;
  tick_ = true;
  appliedInterval_ = chosenInterval_;
}

void ReplayDialog::OnSize(int width, int height) {
  if (!sizedOnce_) {
    sizedOnce_ = true;
    return;
  }
  if (width < 350 || height < 100) return;
  view_.PlaceItem(kItemScreen, 5, 0, width - 15, height - 125);
  view_.PlaceItem(kItemProgress, 0, height - 115, width, 25);
  int b = width / 5;
  int y = height - 80;
  view_.PlaceItem(kItemStep, b - 37, y, 74, 25);
  view_.PlaceItem(kItemPlay, 2 * b - 37, y, 74, 25);
  view_.PlaceItem(kItemReset, 3 * b - 37, y, 74, 25);
  view_.PlaceItem(kItemFastForward, 4 * b - 37, y, 74, 25);
  view_.InvalidateClient();
  SaveWindowRect();
}

void ReplayDialog::SaveWindowRect() {
  WindowRect rect = view_.OuterRect();
  std::string file = env_.geometryDir + "/ZeltReplay.ini";
  platform::WriteProfileString(file, kGeometrySection, "left", std::to_string(rect.left));
  platform::WriteProfileString(file, kGeometrySection, "right", std::to_string(rect.right));
  platform::WriteProfileString(file, kGeometrySection, "top", std::to_string(rect.top));
  platform::WriteProfileString(file, kGeometrySection, "bottom", std::to_string(rect.bottom));
}

void ReplayDialog::RestoreWindowRect() {
  WindowRect now = view_.OuterRect();
  int screenHeight = view_.ScreenHeight();
  std::string file = env_.geometryDir + "/ZeltReplay.ini";
  WindowRect rect;
  rect.left = platform::ReadProfileInt(file, kGeometrySection, "left", 0);
  rect.right = platform::ReadProfileInt(file, kGeometrySection, "right", now.right - rect.left);
  rect.top = platform::ReadProfileInt(file, kGeometrySection, "top",
                                      now.top - now.bottom + screenHeight - 35);
  rect.bottom = platform::ReadProfileInt(file, kGeometrySection, "bottom", screenHeight - 35);
  view_.MoveWindow(rect);
}

void ReplayDialog::StartPlaybackThread() {
  // Set before the thread exists, so a shut-down right after the start never misses it.
  running_ = true;
  try {
    worker_ = std::thread([this] { PlaybackThread(); });
  } catch (const std::system_error&) {
    // Without a worker playback never advances, as on a terminal that cannot start it.
    running_ = false;
  }
}

void ReplayDialog::PlaybackThread() {
  while (running_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (playing_ && running_) {
      if (!tick_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      WorkerRequest request =
          target_ < current_ ? WorkerRequest::kPause : WorkerRequest::kAdvance;
      {
        std::unique_lock<std::mutex> lock(requestMutex_);
        requestPending_ = true;
      }
      view_.PostRequest(request);
      {
        std::unique_lock<std::mutex> lock(requestMutex_);
        requestHandled_.wait(lock, [this] { return !requestPending_ || !running_; });
      }
      // Ticks that came during the step are merged into it.
      if (request == WorkerRequest::kAdvance) tick_ = false;
    }
  }
}

void ReplayDialog::ReleaseWorker() {
  {
    std::lock_guard<std::mutex> lock(requestMutex_);
    requestPending_ = false;
  }
  requestHandled_.notify_all();
}

void ReplayDialog::HandleRequest(WorkerRequest request) {
  if (request == WorkerRequest::kAdvance) {
    current_ += 1;
    view_.SetProgressPosition(current_);
    ReplayStep();
  } else if (playing_) {
    PlayPause();
  }
  ReleaseWorker();
}

void ReplayDialog::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  view_.StopTimer(kStepTimer);
  playing_ = false;
  {
    std::lock_guard<std::mutex> lock(requestMutex_);
    running_ = false;
  }
  ReleaseWorker();
  if (worker_.joinable()) worker_.join();
  reader_.ClearPaths();
  reader_.CloseData();
}

}  // namespace replaydesk
