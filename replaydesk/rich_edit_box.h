#pragma once
// The dialog's rich-edit box: a text box that answers the seven editing commands.
#include <QFont>
#include <QTextEdit>
#include <functional>
#include <optional>

namespace replaydesk {

class RichEditBox : public QTextEdit {
 public:
  using QTextEdit::QTextEdit;
  // 101 undo, 102 cut, 103 copy, 104 paste, 105 clear the selection, 106 select all, 107 font.
  void Command(int id);

  // The font dialog of command 107, started from the given font: the chosen font, or nothing
  // when it was dismissed. Tests answer in its place; unset, QFontDialog asks.
  std::function<std::optional<QFont>(const QFont& start)> chooseFont;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace replaydesk
