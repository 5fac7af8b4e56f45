// The slot list's and the rich-edit box's behaviour on screen (Qt's offscreen platform).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTextCursor>
#include <QVBoxLayout>

#include "replaydesk/rich_edit_box.h"
#include "replaydesk/sort_list_widget.h"

namespace replaydesk {
namespace {

void Focus(QWidget& widget, QEvent::Type type) {
  QFocusEvent event(type, Qt::TabFocusReason);
  QApplication::sendEvent(&widget, &event);
}

QColor SystemWindowColour() { return QApplication::palette().color(QPalette::Base); }

TEST(SortListWidget, FocusColourAndTheFirstItem) {
  const QColor yellow(255, 255, 204);
  struct Case {
    const char* name;
    int items;
    int selectedBefore;
    int selectedAfter;
  } cases[] = {
      {"items without a selection", 3, -1, 0},
      {"a selection stays", 3, 2, 2},
      {"empty list", 0, -1, -1},
  };
  for (const Case& c : cases) {
    SortList list;
    std::vector<int> selections;
    for (int i = 0; i < c.items; ++i) list.InsertItem("item " + std::to_string(i));
    if (c.selectedBefore >= 0) list.SelectItem(c.selectedBefore);
    list.onSelected = [&selections](int item) { selections.push_back(item); };
    SortListWidget widget(list);
    widget.SetFocusColour(yellow);
    widget.Refresh();
    widget.show();
    EXPECT_EQ(widget.Background(), SystemWindowColour()) << c.name;

    Focus(widget, QEvent::FocusIn);
    EXPECT_EQ(widget.Background(), yellow) << c.name;
    EXPECT_EQ(list.Selected(), c.selectedAfter) << c.name;
    if (c.selectedAfter >= 0) {
      EXPECT_EQ(widget.currentItem(), widget.topLevelItem(c.selectedAfter)) << c.name;
    }
    if (c.selectedBefore < 0 && c.selectedAfter >= 0) {
      EXPECT_EQ(selections, std::vector<int>{0}) << c.name;
    } else {
      EXPECT_TRUE(selections.empty()) << c.name;
    }
    Focus(widget, QEvent::FocusOut);
    EXPECT_EQ(widget.Background(), SystemWindowColour()) << c.name;
  }
  // Without a focus colour of its own the list keeps the window colour.
  SortList list;
  SortListWidget plain(list);
  EXPECT_EQ(plain.FocusColour(), SystemWindowColour());
}

TEST(SortListWidget, FullRowSelectionAndGridLines) {
  for (bool on : {true, false}) {
    SortList list(2);
    for (int i = 0; i < 3; ++i) list.SetItemText(list.InsertItem("a" + std::to_string(i)), 1, "b");
    list.SetFullRowSelect(on);
    list.SetGridLines(on);
    SortListWidget widget(list);
    widget.setColumnWidth(0, 80);
    widget.resize(240, 160);
    widget.Refresh();
    widget.show();
    EXPECT_EQ(widget.selectionBehavior(),
              on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    EXPECT_EQ(widget.allColumnsShowFocus(), on);

    QImage image = widget.viewport()->grab().toImage();
    QRect row = widget.visualItemRect(widget.topLevelItem(0));
    ASSERT_FALSE(row.isEmpty());
    const QRgb grid = SortListWidget::GridColour().rgb();
    // The line under the first row, and the line at the first column's right edge.
    EXPECT_EQ(image.pixel(20, row.bottom()) == grid, on);
    EXPECT_EQ(image.pixel(79, row.center().y()) == grid, on);
  }
}

TEST(RichEditBox, EditingCommands) {
  QWidget window;
  auto* other = new QLineEdit(&window);
  auto* box = new RichEditBox(&window);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(other);
  layout->addWidget(box);
  window.show();
  box->setPlainText("hello world");
  auto select = [box](int from, int to) {
    QTextCursor cursor = box->textCursor();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    box->setTextCursor(cursor);
  };

  box->Command(106);  // select all
  EXPECT_EQ(box->textCursor().selectedText(), "hello world");
  box->Command(103);  // copy
  EXPECT_EQ(QApplication::clipboard()->text(), "hello world");
  box->Command(105);  // clear the selection
  EXPECT_EQ(box->toPlainText(), "");
  box->Command(101);  // undo
  EXPECT_EQ(box->toPlainText(), "hello world");
  select(0, 5);
  box->Command(102);  // cut
  EXPECT_EQ(box->toPlainText(), " world");
  EXPECT_EQ(QApplication::clipboard()->text(), "hello");
  select(6, 6);
  box->Command(104);  // paste
  EXPECT_EQ(box->toPlainText(), " worldhello");
  box->Command(999);  // not a command of the box
  EXPECT_EQ(box->toPlainText(), " worldhello");

  // Font: started from the selection's format; dismissed, nothing changes; chosen, the
  // selection takes it; without a selection it becomes the default format.
  QFont started;
  std::optional<QFont> answer;
  box->chooseFont = [&](const QFont& start) {
    started = start;
    return answer;
  };
  select(0, 6);
  const QTextCharFormat before = box->textCursor().charFormat();
  box->Command(107);
  EXPECT_EQ(started, before.font());
  EXPECT_EQ(box->textCursor().charFormat(), before);
  QFont big = box->font();
  big.setPointSize(20);
  big.setBold(true);
  answer = big;
  box->Command(107);
  select(1, 2);
  EXPECT_EQ(box->textCursor().charFormat().font().pointSize(), 20);
  EXPECT_TRUE(box->textCursor().charFormat().font().bold());
  select(8, 8);
  QFont italic = box->document()->defaultFont();
  italic.setItalic(true);
  answer = italic;
  box->Command(107);
  EXPECT_TRUE(box->document()->defaultFont().italic());

  // A right press only takes the focus: the cursor stays where it was.
  other->setFocus();
  select(2, 2);
  QPointF at(box->viewport()->width() - 2, box->viewport()->height() - 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, box->viewport()->mapToGlobal(at),
                    Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(box->viewport(), &press);
  EXPECT_EQ(window.focusWidget(), box);
  EXPECT_EQ(box->textCursor().position(), 2);
}

}  // namespace
}  // namespace replaydesk
