#include "replaydesk/replay_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>

#include "replaydesk/replay_texts.h"
#include "replaydesk/rich_edit_box.h"
#include "replaydesk/sort_list_widget.h"
#include "replaydesk/terminal_widget.h"

namespace replaydesk {
namespace {

// The dialog's size in pixels for its 404 x 298 dialog units at the usual 9-point font.
constexpr int kClientWidth = 707;
constexpr int kClientHeight = 559;

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ReplayWindow::ReplayWindow(StartParameters start, DialogEnvironment environment, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(kCaption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  resize(kClientWidth, kClientHeight);

  screen_ = new TerminalWidget(this);
  screen_->setGeometry(0, 0, 705, 465);
  items_[kItemScreen] = screen_;

  progress_ = new QSlider(Qt::Horizontal, this);
  progress_->setRange(0, 0);
  progress_->setPageStep(1);
  progress_->installEventFilter(this);
  items_[kItemProgress] = progress_;
  connect(progress_, &QAbstractSlider::actionTriggered, this, [this](int action) {
    if (action == QAbstractSlider::SliderPageStepSub) {
      logic_->OnProgressScroll(2, progress_->sliderPosition());
    } else if (action == QAbstractSlider::SliderMove) {
      logic_->OnProgressScroll(4, progress_->sliderPosition());
    }
  });

  AddButton(kItemStep, kLabelStep, true);
  AddButton(kItemPlay, kLabelPlay, true);
  AddButton(kItemReset, kLabelReset, true);
  AddButton(kItemFastForward, kLabelFastForward, true);
  AddButton(kItemNextFrame, kLabelNextFrame, false);
  AddButton(kItemPause, kLabelPauseHidden, false);
  AddButton(kItemOk, kLabelClose, false);
  AddButton(kItemCancel, kLabelCancel, false);

  speed_ = new QSlider(Qt::Horizontal, this);
  speed_->installEventFilter(this);
  speed_->hide();
  items_[kItemSpeed] = speed_;
  auto* interval = new QLineEdit(this);
  interval->setReadOnly(true);
  interval->hide();
  items_[kItemInterval] = interval;
  auto* speedLabel = new QLabel(QString::fromUtf8(kLabelSpeed), this);
  speedLabel->hide();

  richEdit_ = new RichEditBox(this);
  richEdit_->hide();
  items_[kItemRichEdit] = richEdit_;

  stepTimer_ = new QTimer(this);
  connect(stepTimer_, &QTimer::timeout, this, [this] { logic_->OnTimer(kStepTimer); });

  logic_ = std::make_unique<ReplayDialog>(*this, *screen_, std::move(start), std::move(environment));
  slotList_ = new SortListWidget(logic_->SlotList(), this);
  slotList_->setHeaderLabels({QString::fromUtf8(kSlotColumn)});
  slotList_->setColumnWidth(0, 160);
  slotList_->hide();
  items_[kItemSlotList] = slotList_;
  logic_->SlotList().onReordered = [this] { SlotListChanged(); };
  // Creating the window brings its first size message, which lays nothing out; the resize
  // that show() delivers (the size the geometry file restores) is the one that lays it out.
  logic_->OnSize(frameGeometry().width(), frameGeometry().height());
  logic_->Initialize();
}

ReplayWindow::~ReplayWindow() {
  if (logic_) logic_->Shutdown();
}

void ReplayWindow::AddButton(int id, const char* text, bool shown) {
  auto* button = new QPushButton(QString::fromUtf8(text), this);
  button->resize(74, 25);
  if (!shown) button->hide();
  items_[id] = button;
  connect(button, &QPushButton::clicked, this, [this, id] {
    logic_->OnCommand(id);
    if (id == kItemOk) accept();
    if (id == kItemCancel) reject();
  });
}

QWidget* ReplayWindow::Item(int id) const {
  auto found = items_.find(id);
  return found == items_.end() ? nullptr : found->second;
}

void ReplayWindow::BringForward() {
  show();
  raise();
  activateWindow();
}

void ReplayWindow::SetEnabled(int item, bool on) {
  if (QWidget* widget = Item(item)) widget->setEnabled(on);
}

void ReplayWindow::SetText(int item, const std::string& text) {
  QWidget* widget = Item(item);
  if (auto* button = qobject_cast<QPushButton*>(widget)) button->setText(Q(text));
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->setText(Q(text));
}

void ReplayWindow::SetProgressRange(int total) { progress_->setRange(0, total); }
void ReplayWindow::SetProgressPosition(int position) { progress_->setValue(position); }
int ReplayWindow::ProgressPosition() const { return progress_->value(); }
void ReplayWindow::SetSpeedRange(int low, int high) { speed_->setRange(low, high); }
void ReplayWindow::SetSpeedPosition(int position) { speed_->setValue(position); }

void ReplayWindow::StartTimer(int id, int ms) {
  if (id == kStepTimer) stepTimer_->start(ms);
}

void ReplayWindow::StopTimer(int id) {
  if (id == kStepTimer) stepTimer_->stop();
}

void ReplayWindow::ShowMessage(const std::string& text, const std::string& caption) {
  if (messageHook) {
    messageHook(text, caption);
    return;
  }
  QMessageBox::information(this, Q(caption), Q(text), QMessageBox::Ok);
}

void ReplayWindow::FocusScreen() { screen_->setFocus(); }

void ReplayWindow::SlotListChanged() { slotList_->Refresh(); }

void ReplayWindow::SetTopmost() { setWindowFlag(Qt::WindowStaysOnTopHint, true); }

WindowRect ReplayWindow::OuterRect() const {
  QRect frame = frameGeometry();
  return {frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
}

int ReplayWindow::ScreenHeight() const {
  const QScreen* screen = this->screen() ? this->screen() : QApplication::primaryScreen();
  return screen ? screen->geometry().height() : 768;
}

void ReplayWindow::MoveWindow(const WindowRect& rect) {
  move(rect.left, rect.top);
  int decorationWidth = frameGeometry().width() - width();
  int decorationHeight = frameGeometry().height() - height();
  resize(std::max(rect.right - rect.left - decorationWidth, 1),
         std::max(rect.bottom - rect.top - decorationHeight, 1));
}

void ReplayWindow::PlaceItem(int item, int x, int y, int width, int height) {
  if (QWidget* widget = Item(item)) widget->setGeometry(x, y, width, height);
}

void ReplayWindow::InvalidateClient() { update(); }

void ReplayWindow::PostRequest(WorkerRequest request) {
  QMetaObject::invokeMethod(this, [this, request] { logic_->HandleRequest(request); },
                            Qt::QueuedConnection);
}

void ReplayWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (logic_) logic_->OnSize(frameGeometry().width(), frameGeometry().height());
}

void ReplayWindow::closeEvent(QCloseEvent* event) {
  logic_->Shutdown();
  QDialog::closeEvent(event);
}

bool ReplayWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (watched == progress_) {
      QPoint inDialog = progress_->mapTo(this, mouse->position().toPoint());
      logic_->OnProgressReleased(inDialog.x(), progress_->width());
    } else if (watched == speed_) {
      logic_->OnSpeedReleased(speed_->value());
    }
  }
  return QDialog::eventFilter(watched, event);
}

void ReplayWindow::contextMenuEvent(QContextMenuEvent* event) {
  // The about entry of the window's menu.
  QMenu menu(this);
  menu.addAction(QString::fromUtf8(kAboutMenuEntry), this, [this] { ShowAbout(); });
  menu.exec(event->globalPos());
}

void ReplayWindow::ShowAbout() {
  QMessageBox box(this);
  box.setWindowTitle(QString::fromUtf8(kAboutMenuEntry));
  box.setText(QString::fromUtf8(kAboutText));
  box.setIconPixmap(windowIcon().pixmap(32, 32));
  box.addButton(QString::fromUtf8(kAboutOk), QMessageBox::AcceptRole);
  box.exec();
}

}  // namespace replaydesk
