#include "camera/core/props/props_dialog.h"

#include <cstdio>

#include "camera/core/props/props_texts.h"

namespace kcprops {

Widget WidgetFor(platform::ControlKind kind) {
  switch (kind) {
    case platform::ControlKind::Integer: return Widget::Slider;
    case platform::ControlKind::Boolean: return Widget::CheckBox;
    case platform::ControlKind::Menu:
    case platform::ControlKind::IntegerMenu: return Widget::ComboBox;
    case platform::ControlKind::Button: return Widget::PushButton;
    case platform::ControlKind::Heading: return Widget::Heading;
    case platform::ControlKind::Other: break;
  }
  return Widget::Text;
}

std::string Fill(const char* format, const std::string& a, const std::string& b) {
  int n = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
  std::string text(n > 0 ? n : 0, '\0');
  std::snprintf(text.data(), text.size() + 1, format, a.c_str(), b.c_str());
  return text;
}

void PropsDialog::Load() { Reread(); }

void PropsDialog::Reread() {
  std::vector<Row> rows;
  for (platform::ControlInfo& info : controls_.List()) {
    Row row;
    row.widget = WidgetFor(info.kind);
    if (row.widget != Widget::Heading && row.widget != Widget::PushButton && !info.write_only)
      row.has_value = controls_.Get(info.id, row.value);
    row.info = std::move(info);
    rows.push_back(std::move(row));
  }
  rows_ = std::move(rows);
}

int PropsDialog::RowOf(uint32_t id) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].info.id == id) return static_cast<int>(i);
  return -1;
}

bool PropsDialog::Apply(size_t i, int64_t value, std::string& failure) {
  const Row& row = rows_[i];
  std::string error;
  if (controls_.Set(row.info.id, value, error)) return true;
  failure = Fill(kBoxSetFailed, row.info.name, error);
  return false;
}

bool PropsDialog::Change(size_t i, int64_t value) {
  if (i >= rows_.size() || !rows_[i].info.changeable() || rows_[i].widget == Widget::PushButton) return false;
  if (rows_[i].has_value && rows_[i].value == value) return false;
  std::string failure;
  bool done = Apply(i, value, failure);
  Reread();  // a refused value goes back to the camera's own
  view_.RowsChanged();
  if (!done) view_.ShowMessage(failure);
  return done;
}

bool PropsDialog::Press(size_t i) {
  if (i >= rows_.size() || !rows_[i].info.changeable() || rows_[i].widget != Widget::PushButton) return false;
  std::string failure;
  bool done = Apply(i, 1, failure);
  Reread();
  view_.RowsChanged();
  if (!done) view_.ShowMessage(failure);
  return done;
}

bool PropsDialog::Reset(size_t i) {
  if (i >= rows_.size()) return false;
  return Change(i, rows_[i].info.fallback);
}

void PropsDialog::ResetAll() {
  std::string failures;
  // By id, since a reset can rule the rows after it.
  std::vector<uint32_t> ids;
  for (const Row& row : rows_)
    if (row.info.changeable() && row.widget != Widget::PushButton) ids.push_back(row.info.id);
  for (uint32_t id : ids) {
    int i = RowOf(id);
    if (i < 0 || !rows_[i].info.changeable()) continue;
    if (rows_[i].has_value && rows_[i].value == rows_[i].info.fallback) continue;
    std::string failure;
    if (!Apply(i, rows_[i].info.fallback, failure)) failures += (failures.empty() ? "" : "\n") + failure;
    Reread();
  }
  view_.RowsChanged();
  if (!failures.empty()) view_.ShowMessage(failures);
}

}  // namespace kcprops
