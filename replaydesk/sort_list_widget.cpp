#include "replaydesk/sort_list_widget.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QPainter>

namespace replaydesk {
namespace {

QColor SystemWindowColour() { return QApplication::palette().color(QPalette::Base); }

}  // namespace

SortListWidget::SortListWidget(SortList& list, QWidget* parent) : QTreeWidget(parent), list_(list) {
  setRootIsDecorated(false);
  setColumnCount(list_.ColumnCount());
  header()->setSectionsClickable(true);
  connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
    list_.OnColumnClick(column);
    Refresh();
  });
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (refreshing_ || !item) return;
    list_.SelectItem(indexOfTopLevelItem(item));
  });
}

QColor SortListWidget::FocusColour() const {
  return focusColour_.isValid() ? focusColour_ : SystemWindowColour();
}

QColor SortListWidget::Background() const { return viewport()->palette().color(QPalette::Base); }

void SortListWidget::SetBackground(const QColor& colour) {
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, colour);
  setPalette(palette);
  viewport()->repaint();
}

void SortListWidget::focusInEvent(QFocusEvent* event) {
  QTreeWidget::focusInEvent(event);
  SetBackground(FocusColour());
  // A list that gains the focus without a selection selects its first item.
  if (list_.Selected() < 0 && list_.Count() > 0) {
    list_.OnSetFocus();
    Refresh();
  }
}

void SortListWidget::focusOutEvent(QFocusEvent* event) {
  QTreeWidget::focusOutEvent(event);
  SetBackground(SystemWindowColour());
}

void SortListWidget::Refresh() {
  refreshing_ = true;
  clear();
  setSelectionBehavior(list_.FullRowSelect() ? SelectRows : SelectItems);
  setAllColumnsShowFocus(list_.FullRowSelect());
  for (int i = 0; i < list_.Count(); ++i) {
    auto* item = new QTreeWidgetItem(this);
    const std::vector<std::string>& texts = list_.At(i).texts;
    for (size_t c = 0; c < texts.size(); ++c) {
      item->setText(static_cast<int>(c), QString::fromStdString(texts[c]));
    }
  }
  if (list_.Selected() >= 0 && list_.Selected() < list_.Count()) {
    setCurrentItem(topLevelItem(list_.Selected()));
  }
  header()->setSortIndicatorShown(false);
  for (int c = 0; c < list_.ColumnCount(); ++c) {
    SortList::Arrow arrow = list_.ArrowOf(c);
    if (arrow == SortList::Arrow::kNone) continue;
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(c, arrow == SortList::Arrow::kDown ? Qt::DescendingOrder
                                                                  : Qt::AscendingOrder);
  }
  viewport()->update();
  refreshing_ = false;
}

void SortListWidget::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  QTreeWidget::drawRow(painter, option, index);
  if (!list_.GridLines()) return;
  painter->save();
  painter->setPen(GridColour());
  const QRect row = option.rect;
  painter->drawLine(row.left(), row.bottom(), row.right(), row.bottom());
  for (int c = 0; c < columnCount(); ++c) {
    int x = header()->sectionViewportPosition(c) + header()->sectionSize(c) - 1;
    painter->drawLine(x, row.top(), x, row.bottom());
  }
  painter->restore();
}

}  // namespace replaydesk
