#pragma once
// The sortable list on screen: shows a SortList, sorts it on header clicks, selects its first
// item when it gains the focus, takes its focus colour while it has the focus, and draws the
// full-row selection and grid lines that the list's styles ask for.
#include <QColor>
#include <QTreeWidget>

#include "replaydesk/sort_list.h"

namespace replaydesk {

class SortListWidget : public QTreeWidget {
 public:
  explicit SortListWidget(SortList& list, QWidget* parent = nullptr);

  // Shows the list's items, selection, sort arrow and styles again.
  void Refresh();
  // The background while the list has the focus; the system window colour until set.
  void SetFocusColour(const QColor& colour) { focusColour_ = colour; }
  QColor FocusColour() const;
  QColor Background() const;
  static QColor GridColour() { return QColor(192, 192, 192); }

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

 private:
  void SetBackground(const QColor& colour);

  SortList& list_;
  QColor focusColour_;
  bool refreshing_ = false;
};

}  // namespace replaydesk
