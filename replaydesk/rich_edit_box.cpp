#include "replaydesk/rich_edit_box.h"

#include <QFontDialog>
#include <QMouseEvent>
#include <QTextCursor>

namespace replaydesk {

void RichEditBox::Command(int id) {
  switch (id) {
    case 101: undo(); break;
    case 102: cut(); break;
    case 103: copy(); break;
    case 104: paste(); break;
    case 105: textCursor().removeSelectedText(); break;
    case 106: selectAll(); break;
    case 107: {
      QTextCursor cursor = textCursor();
      bool selection = cursor.hasSelection();
      QFont start = selection ? cursor.charFormat().font() : document()->defaultFont();
      std::optional<QFont> chosen;
      if (chooseFont) {
        chosen = chooseFont(start);
      } else {
        bool ok = false;
        QFont font = QFontDialog::getFont(&ok, start, this);
        if (ok) chosen = font;
      }
      if (!chosen) break;
      if (selection) {
        QTextCharFormat format;
        format.setFont(*chosen);
        cursor.mergeCharFormat(format);
      } else {
        document()->setDefaultFont(*chosen);
      }
      break;
    }
    default: break;
  }
}

void RichEditBox::mousePressEvent(QMouseEvent* event) {
  // A right press only takes the focus.
  if (event->button() == Qt::RightButton) {
    setFocus(Qt::MouseFocusReason);
    return;
  }
  QTextEdit::mousePressEvent(event);
}

}  // namespace replaydesk
