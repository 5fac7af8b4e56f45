#include "camera/core/props/props_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "camera/core/props/props_texts.h"

namespace kcprops {
namespace {

int Clamp(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

PropsWindow::PropsWindow(platform::CameraControlSet& controls, QWidget* parent) : QDialog(parent) {
  logic_ = std::make_unique<PropsDialog>(controls, *this);
  setWindowTitle(QString());
  logic_->Load();
  Build();
  RowsChanged();
}

PropsWindow::~PropsWindow() = default;

void PropsWindow::Build() {
  auto* outer = new QVBoxLayout(this);
  auto* area = new QScrollArea(this);
  area->setWidgetResizable(true);
  auto* page = new QWidget(area);
  auto* grid = new QGridLayout(page);
  grid->setColumnStretch(1, 1);
  int r = 0;
  for (const Row& row : logic_->rows()) {
    const uint32_t id = row.info.id;
    if (row.widget == Widget::Heading) {
      auto* title = new QLabel(Q(row.info.name), page);
      QFont bold = title->font();
      bold.setBold(true);
      title->setFont(bold);
      grid->addWidget(title, r++, 0, 1, 4);
      continue;
    }
    grid->addWidget(new QLabel(Q(row.info.name), page), r, 0);
    Line line;
    switch (row.widget) {
      case Widget::Slider: {
        auto* slider = new QSlider(Qt::Horizontal, page);
        slider->setRange(Clamp(row.info.minimum), Clamp(row.info.maximum));
        slider->setSingleStep(Clamp(std::max<int64_t>(row.info.step, 1)));
        slider->setPageStep(Clamp(std::max<int64_t>(row.info.step, (row.info.maximum - row.info.minimum) / 10)));
        slider->setMinimumWidth(200);
        connect(slider, &QSlider::valueChanged, this, [this, id](int v) { Changed(id, v); });
        line.control = slider;
        line.value = new QLabel(page);
        line.value->setMinimumWidth(50);
        break;
      }
      case Widget::CheckBox: {
        auto* box = new QCheckBox(page);
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) { Changed(id, on ? 1 : 0); });
        line.control = box;
        break;
      }
      case Widget::ComboBox: {
        auto* combo = new QComboBox(page);
        for (const platform::ControlItem& item : row.info.items)
          combo->addItem(Q(item.label), QVariant::fromValue<qlonglong>(item.index));
        connect(combo, &QComboBox::currentIndexChanged, this, [this, id, combo](int i) {
          if (i >= 0) Changed(id, combo->itemData(i).toLongLong());
        });
        line.control = combo;
        break;
      }
      case Widget::PushButton: {
        auto* button = new QPushButton(kLabelPress, page);
        connect(button, &QPushButton::clicked, this, [this, id] {
          int i = logic_->RowOf(id);
          if (i >= 0) logic_->Press(i);
        });
        line.control = button;
        break;
      }
      default:
        line.control = new QLabel(kLabelNotAdjustable, page);
        break;
    }
    grid->addWidget(line.control, r, 1);
    if (line.value) grid->addWidget(line.value, r, 2);
    if (row.widget != Widget::PushButton && row.widget != Widget::Text) {
      line.reset = new QPushButton(kLabelDefault, page);
      connect(line.reset, &QPushButton::clicked, this, [this, id] {
        int i = logic_->RowOf(id);
        if (i >= 0) logic_->Reset(i);
      });
      grid->addWidget(line.reset, r, 3);
    }
    lines_[id] = line;
    ++r;
  }
  if (lines_.empty()) grid->addWidget(new QLabel(kLabelNoControls, page), r++, 0, 1, 4);
  grid->setRowStretch(r, 1);
  area->setWidget(page);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Wide enough for every line and, when the lines need less than a screenful, as high as
  // they need, so the scroll bar shows only on a long list.
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  page->ensurePolished();
  grid->activate();
  const QSize need = page->sizeHint().expandedTo(page->minimumSizeHint());
  const int scroll = area->verticalScrollBar()->sizeHint().width();
  area->setMinimumWidth(need.width() + scroll + 2 * area->frameWidth());
  const int height = need.height() + 2 * area->frameWidth();
  area->setMinimumHeight(std::min(640, height));
  if (height <= 640) area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(area);

  auto* buttons = new QHBoxLayout;
  all_defaults_ = new QPushButton(kLabelAllDefaults, this);
  close_ = new QPushButton(kLabelClose, this);
  connect(all_defaults_, &QPushButton::clicked, this, [this] { logic_->ResetAll(); });
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addStretch(1);
  buttons->addWidget(all_defaults_);
  buttons->addWidget(close_);
  outer->addLayout(buttons);
  resize(sizeHint());
}

void PropsWindow::Show(const Row& row, Line& line) {
  const bool enabled = row.info.changeable();
  line.control->setEnabled(enabled && (row.has_value || row.widget == Widget::PushButton));
  if (line.reset) line.reset->setEnabled(enabled);
  if (!row.has_value) return;
  if (auto* slider = qobject_cast<QSlider*>(line.control)) slider->setValue(Clamp(row.value));
  if (auto* box = qobject_cast<QCheckBox*>(line.control)) box->setChecked(row.value != 0);
  if (auto* combo = qobject_cast<QComboBox*>(line.control))
    combo->setCurrentIndex(combo->findData(QVariant::fromValue<qlonglong>(row.value)));
  if (line.value) line.value->setText(QString::number(static_cast<qlonglong>(row.value)));
}

void PropsWindow::RowsChanged() {
  showing_ = true;
  for (const Row& row : logic_->rows()) {
    auto it = lines_.find(row.info.id);
    if (it != lines_.end()) Show(row, it->second);
  }
  showing_ = false;
}

void PropsWindow::Changed(uint32_t id, int64_t value) {
  if (showing_) return;
  int i = logic_->RowOf(id);
  if (i >= 0) logic_->Change(i, value);
}

QWidget* PropsWindow::Control(uint32_t id) const {
  auto it = lines_.find(id);
  return it == lines_.end() ? nullptr : it->second.control;
}

QLabel* PropsWindow::ValueLabel(uint32_t id) const {
  auto it = lines_.find(id);
  return it == lines_.end() ? nullptr : it->second.value;
}

QPushButton* PropsWindow::DefaultButton(uint32_t id) const {
  auto it = lines_.find(id);
  return it == lines_.end() ? nullptr : it->second.reset;
}

void PropsWindow::ShowMessage(const std::string& text) {
  if (messageHook) {
    messageHook(text);
    return;
  }
  QMessageBox::warning(this, QString(), Q(text));
}

}  // namespace kcprops
