#pragma once
// kcprops's window: one line per control (name, widget, value, default button) under the
// headings of the camera's control classes, and "all defaults" and "close" at the bottom. The
// window has no title. Widgets bind to PropsDialog.
#include <QDialog>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "camera/core/props/props_dialog.h"

class QLabel;
class QPushButton;

namespace kcprops {

class PropsWindow : public QDialog, public PropsView {
 public:
  explicit PropsWindow(platform::CameraControlSet& controls, QWidget* parent = nullptr);
  ~PropsWindow() override;

  PropsDialog& Logic() { return *logic_; }
  // The widget that changes control id, its value label and its default button (null when none).
  QWidget* Control(uint32_t id) const;
  QLabel* ValueLabel(uint32_t id) const;
  QPushButton* DefaultButton(uint32_t id) const;
  QPushButton* AllDefaultsButton() const { return all_defaults_; }
  QPushButton* CloseButton() const { return close_; }

  // PropsView
  void ShowMessage(const std::string& text) override;
  void RowsChanged() override;

  // Message boxes go to this hook when set (tests), else to QMessageBox.
  std::function<void(const std::string&)> messageHook;

 private:
  struct Line {
    QWidget* control = nullptr;
    QLabel* value = nullptr;
    QPushButton* reset = nullptr;
  };
  void Build();
  void Show(const Row& row, Line& line);
  void Changed(uint32_t id, int64_t value);

  std::unique_ptr<PropsDialog> logic_;
  std::map<uint32_t, Line> lines_;
  QPushButton* all_defaults_ = nullptr;
  QPushButton* close_ = nullptr;
  bool showing_ = false;  // widgets are being set from the rows, not by a person
};

}  // namespace kcprops
