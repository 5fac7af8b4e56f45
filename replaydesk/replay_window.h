#pragma once
// The replay window: the dialog's items as Qt widgets, bound to ReplayDialog's logic.
#include <QDialog>
#include <map>
#include <memory>

#include "replaydesk/replay_dialog.h"

class QSlider;
class QTimer;

namespace replaydesk {

class TerminalWidget;
class RichEditBox;
class SortListWidget;

class ReplayWindow : public QDialog, public DialogView {
 public:
  ReplayWindow(StartParameters start, DialogEnvironment environment, QWidget* parent = nullptr);
  ~ReplayWindow() override;

  ReplayDialog& Logic() { return *logic_; }
  TerminalWidget& Screen() { return *screen_; }
  QWidget* Item(int id) const;
  // Brings the window forward (a second start of the program asks for it).
  void BringForward();

  // DialogView
  void SetEnabled(int item, bool on) override;
  void SetText(int item, const std::string& text) override;
  void SetProgressRange(int total) override;
  void SetProgressPosition(int position) override;
  int ProgressPosition() const override;
  void SetSpeedRange(int low, int high) override;
  void SetSpeedPosition(int position) override;
  void StartTimer(int id, int ms) override;
  void StopTimer(int id) override;
  void ShowMessage(const std::string& text, const std::string& caption) override;
  void FocusScreen() override;
  void SlotListChanged() override;
  void SetTopmost() override;
  WindowRect OuterRect() const override;
  int ScreenHeight() const override;
  void MoveWindow(const WindowRect& rect) override;
  void PlaceItem(int item, int x, int y, int width, int height) override;
  void InvalidateClient() override;
  void PostRequest(WorkerRequest request) override;

  // Message boxes are shown by this hook when set (tests), else by QMessageBox.
  std::function<void(const std::string&, const std::string&)> messageHook;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void AddButton(int id, const char* text, bool shown);
  void ShowAbout();

  TerminalWidget* screen_ = nullptr;
  QSlider* progress_ = nullptr;
  QSlider* speed_ = nullptr;
  SortListWidget* slotList_ = nullptr;
  RichEditBox* richEdit_ = nullptr;
  QTimer* stepTimer_ = nullptr;
  std::map<int, QWidget*> items_;
  std::unique_ptr<ReplayDialog> logic_;
};

}  // namespace replaydesk
