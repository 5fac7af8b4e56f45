// kcprops's logic over a fake control set: changes go to the camera once and at once, defaults,
// controls that cannot be changed, and refusals.
#include "camera/core/props/props_dialog.h"

#include <gtest/gtest.h>

#include "camera/core/props/tests/fake_controls.h"

namespace kcprops {
namespace {

using namespace kcprops_testing;
using Sets = std::vector<std::pair<uint32_t, int64_t>>;

class RecordingView : public PropsView {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void RowsChanged() override { ++refreshes; }
  std::vector<std::string> messages;
  int refreshes = 0;
};

class PropsDialogTest : public ::testing::Test {
 protected:
  PropsDialogTest() : dialog_(fake_, view_) { dialog_.Load(); }
  size_t Row(uint32_t id) { return static_cast<size_t>(dialog_.RowOf(id)); }
  int64_t Shown(uint32_t id) { return dialog_.rows()[Row(id)].value; }

  FakeControls fake_;
  RecordingView view_;
  PropsDialog dialog_;
};

TEST_F(PropsDialogTest, EveryControlIsListedWithItsWidgetAndValue) {
  const struct {
    uint32_t id;
    Widget widget;
    bool has_value;
  } cases[] = {
      {kUserClass, Widget::Heading, false},   {kBrightness, Widget::Slider, true},
      {kAutoWhite, Widget::CheckBox, true},   {kPowerLine, Widget::ComboBox, true},
      {kRestore, Widget::PushButton, false},  {kZoomSteps, Widget::ComboBox, true},
      {kPixelRate, Widget::Text, true},
  };
  ASSERT_EQ(dialog_.rows().size(), 13u);
  for (const auto& c : cases) {
    ASSERT_GE(dialog_.RowOf(c.id), 0) << c.id;
    const kcprops::Row& row = dialog_.rows()[Row(c.id)];
    EXPECT_EQ(row.widget, c.widget) << row.info.name;
    EXPECT_EQ(row.has_value, c.has_value) << row.info.name;
  }
  EXPECT_EQ(Shown(kBrightness), 10);
  EXPECT_TRUE(fake_.sets.empty());
}

TEST_F(PropsDialogTest, AChangeIsSentOnceAndRulesTheControlsThatFollowIt) {
  EXPECT_FALSE(dialog_.Change(Row(kExposure), 200));  // inactive while exposure is automatic
  EXPECT_TRUE(dialog_.Change(Row(kAutoExposure), 1));
  EXPECT_FALSE(dialog_.Change(Row(kAutoExposure), 1));  // the value it has: nothing sent
  EXPECT_TRUE(dialog_.rows()[Row(kExposure)].info.changeable());
  EXPECT_TRUE(dialog_.Change(Row(kExposure), 200));
  EXPECT_TRUE(dialog_.Press(Row(kRestore)));
  EXPECT_EQ(fake_.sets, (Sets{{kAutoExposure, 1}, {kExposure, 200}, {kRestore, 1}}));
  EXPECT_EQ(Shown(kExposure), 200);
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_EQ(view_.refreshes, 3);
}

TEST_F(PropsDialogTest, ControlsThatCannotBeChangedAreLeftAlone) {
  for (uint32_t id : {kGain, kSharpness, kUserClass, kPixelRate, kExposure}) {
    EXPECT_FALSE(dialog_.Change(Row(id), 5)) << id;
    EXPECT_FALSE(dialog_.Reset(Row(id))) << id;
  }
  EXPECT_FALSE(dialog_.Change(Row(kRestore), 1));  // a button is pressed, not set
  EXPECT_FALSE(dialog_.Press(Row(kBrightness)));
  EXPECT_FALSE(dialog_.Change(99, 1));
  dialog_.ResetAll();
  EXPECT_EQ(fake_.sets, (Sets{{kBrightness, 0}, {kAutoWhite, 1}, {kPowerLine, 1}, {kZoomSteps, 0}}));
}

TEST_F(PropsDialogTest, DefaultsForOneControlOrForAll) {
  EXPECT_TRUE(dialog_.Reset(Row(kBrightness)));
  EXPECT_FALSE(dialog_.Reset(Row(kContrast)));  // already at its default
  EXPECT_EQ(fake_.sets, (Sets{{kBrightness, 0}}));
  fake_.sets.clear();
  fake_.refused = {kPowerLine, kZoomSteps};
  dialog_.ResetAll();
  // Only controls away from their defaults; the refusals in one message.
  EXPECT_EQ(fake_.sets, (Sets{{kAutoWhite, 1}, {kPowerLine, 1}, {kZoomSteps, 0}}));
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0],
            "无法设置“Power Line Frequency”：Invalid argument\n无法设置“Zoom Steps”：Invalid argument");
  EXPECT_EQ(Shown(kAutoWhite), 1);
  EXPECT_EQ(Shown(kPowerLine), 2);  // the camera's own value
}

TEST_F(PropsDialogTest, ARefusedChangeIsShownAndTheCamerasValuePutBack) {
  fake_.refused = {kContrast};
  EXPECT_FALSE(dialog_.Change(Row(kContrast), 90));
  EXPECT_EQ(fake_.sets, (Sets{{kContrast, 90}}));
  EXPECT_EQ(view_.messages, std::vector<std::string>{"无法设置“Contrast”：Invalid argument"});
  EXPECT_EQ(Shown(kContrast), 32);
  EXPECT_EQ(view_.refreshes, 1);
}

}  // namespace
}  // namespace kcprops
