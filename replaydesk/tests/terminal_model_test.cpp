#include "replaydesk/terminal_model.h"

#include <gtest/gtest.h>

#include <fstream>

#include "replaydesk/record_files.h"
#include "testing/temp_dir.h"

namespace replaydesk {
namespace {

void Write(TerminalModel& model, const std::string& bytes) {
  model.WriteData(reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<short>(bytes.size()));
}

std::string Trimmed(const TerminalModel& model, int row) {
  std::string text = model.RowText(row);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(TerminalModel, TextCursorAndSequences) {
  TerminalModel model;
  model.PutCursor(3, 2);
  Write(model, "AB");
  EXPECT_EQ(Trimmed(model, 1), "  AB");
  Write(model, "\x1B[5;10H\xB9\xF1\xD4\xB1");  // "柜员" in GBK at row 5, column 10
  EXPECT_EQ(Trimmed(model, 4), "         柜员");
  Write(model, "\r\x1B[2CX\x1B[1AY");
  EXPECT_EQ(Trimmed(model, 4), "  X      柜员");
  EXPECT_EQ(model.Cell(3, 3), 'Y');
  Write(model, std::string("\x1B[7mR\x1B[0mN\x00", 11));
  EXPECT_TRUE(model.Reverse(3, 4));
  EXPECT_FALSE(model.Reverse(3, 5));
  Write(model, "\x1B[2J");
  EXPECT_EQ(Trimmed(model, 4), "");
}

TEST(TerminalModel, ScreenImageRowsAndScrolling) {
  std::string screen(21504, '\0');
  screen.replace(133, 5, "HELLO");
  screen[133 + 80] = 1;  // reverse attribute of the row's first cell
  TerminalModel model;
  model.LoadScreen(screen.data(), static_cast<long>(screen.size()));
  EXPECT_EQ(Trimmed(model, 1), "HELLO");
  EXPECT_TRUE(model.Reverse(1, 0));
  model.PutCursor(1, 24);
  Write(model, "\nlast");
  EXPECT_EQ(Trimmed(model, 0), "HELLO");
  EXPECT_EQ(Trimmed(model, 23), "last");
  model.LoadScreen(nullptr, 0);
  EXPECT_EQ(Trimmed(model, 0), "");
}

// Record files come from other terminals: whatever counts their escape sequences carry, the
// cursor stays on the screen and every byte lands in a cell of it.
TEST(TerminalModel, HostileRecordFileStaysOnTheScreen) {
  struct Case {
    const char* name;
    std::string sequence;
    int row, column;  // where the cursor stands afterwards, from row 10, column 40
  } cases[] = {
      {"down by INT_MAX", "\x1B[2147483647B", 23, 40},
      {"right by INT_MAX", "\x1B[2147483647C", 10, 79},
      {"up by INT_MAX", "\x1B[2147483647A", 0, 40},
      {"left by INT_MAX", "\x1B[2147483647D", 10, 0},
      {"down past INT_MAX", "\x1B[99999999999999999999B", 23, 40},
      {"right past INT_MAX", "\x1B[99999999999999999999C", 10, 79},
      {"position at INT_MAX", "\x1B[2147483647;2147483647H", 23, 79},
      {"position past INT_MAX", "\x1B[99999999999;99999999999f", 23, 79},
      {"position zero", "\x1B[0;0H", 0, 0},
      {"position without numbers", "\x1B[;H", 0, 0},
      {"extra parameters", "\x1B[5;6;2147483647;2147483647H", 4, 5},
      {"erase with a huge count", "\x1B[2147483647J\x1B[2147483647K", 10, 40},
      {"attributes with huge counts", "\x1B[2147483647;2147483647m", 10, 40},
      {"private marks", "\x1B[?2147483647B", 11, 40},
  };
  for (const Case& c : cases) {
    testing_support::TempDir dir;
    std::string body = "\x1B[11;41H" + c.sequence;
    std::string record = "\xFE\xFF" "NR-" + std::to_string(body.size()) + "-\n" + body;
    std::string tail = "XY";
    std::string second = "\xFE\xFF" "NR-" + std::to_string(tail.size()) + "-\n" + tail;
    std::ofstream(dir / "VTScrClt.ini") << "[curfile]\ncurfile=0\n[pos_0]\ndatafile=data0\n";
    std::ofstream(dir / "data0", std::ios::binary) << record << second;
    TerminalModel model;
    RecordReader reader(model);
    reader.SetRecordFolder(dir.path());
    ASSERT_EQ(reader.ReadSlot(10), 1) << c.name;
    ASSERT_EQ(reader.Step(), RecordReader::StepResult::kShown) << c.name;
    EXPECT_EQ(model.CursorRow(), c.row) << c.name;
    EXPECT_EQ(model.CursorColumn(), c.column) << c.name;
    reader.Step();
    EXPECT_GE(model.CursorRow(), 0) << c.name;
    EXPECT_LT(model.CursorRow(), TerminalModel::kRows) << c.name;
    EXPECT_GE(model.CursorColumn(), 0) << c.name;
    EXPECT_LE(model.CursorColumn(), TerminalModel::kColumns) << c.name;
  }
}

}  // namespace
}  // namespace replaydesk
