#pragma once
// kcprops's logic: the rows of a camera's control set (one widget kind per control kind), and
// the changes a person makes, each sent to the camera at once. After every change all rows are
// read again, since one control can rule others (automatic exposure makes the exposure time
// inactive). A change the camera refuses is shown and the row shows the camera's value again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture/camera_control_set.h"

namespace kcprops {

enum class Widget { Slider, CheckBox, ComboBox, PushButton, Heading, Text };

Widget WidgetFor(platform::ControlKind kind);

struct Row {
  platform::ControlInfo info;
  Widget widget = Widget::Text;
  int64_t value = 0;
  bool has_value = false;  // read from the camera
};

class PropsView {
 public:
  virtual ~PropsView() = default;
  // A modal message box.
  virtual void ShowMessage(const std::string& text) = 0;
  // Values or states of rows changed: show them again.
  virtual void RowsChanged() = 0;
};

class PropsDialog {
 public:
  PropsDialog(platform::CameraControlSet& controls, PropsView& view) : controls_(controls), view_(view) {}

  // Reads the controls and their values.
  void Load();
  const std::vector<Row>& rows() const { return rows_; }
  // Index of the row of control id, or -1.
  int RowOf(uint32_t id) const;

  // A person set row i to value (slider, check box, menu item). Nothing for a control that
  // cannot be changed now; false when nothing was set.
  bool Change(size_t i, int64_t value);
  // A button row was pressed.
  bool Press(size_t i);
  // Row i back to its default.
  bool Reset(size_t i);
  // Every changeable row back to its default; the refusals are shown in one message.
  void ResetAll();

 private:
  bool Apply(size_t i, int64_t value, std::string& failure);
  void Reread();

  platform::CameraControlSet& controls_;
  PropsView& view_;
  std::vector<Row> rows_;
};

// printf-style filling of a message with texts.
std::string Fill(const char* format, const std::string& a, const std::string& b);

}  // namespace kcprops
