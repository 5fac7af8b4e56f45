#include "replaydesk/record_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "replaydesk/tests/recording_screen.h"
#include "testing/temp_dir.h"

namespace replaydesk {
namespace {

using testing_support::TempDir;
using Bytes = std::string;

Bytes Filter(const Bytes& body, int& state) {
  std::vector<unsigned char> out;
  FilterRecordBody(reinterpret_cast<const unsigned char*>(body.data()), body.size(), state, out);
  return Bytes(out.begin(), out.end());
}

TEST(RecordFilter, InsertsLineEndsAfterTheThreeSequences) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes out;
  } cases[] = {
      {"77C then A4", Bytes("\x1B[77C\xA4" "A", 7), Bytes("\x1B[77C\x0D\x00" "A", 8)},
      {"11B then A4 A9 A4", Bytes("\x1B[11B\xA4\xA9\xA4", 8), Bytes("\x1B[11B\x0D\x00\xA9\xA4", 9)},
      {"22A CR then A9 and the 77C tail",
       Bytes("\x1B[22A\x0D\xA9\xA4\x1B[77C\xA4", 14),
       Bytes("\x1B[22A\x0D\xA9\x00\xA4\x1B[77C\x0D\x00", 16)},
      {"11B with the tail cut off", Bytes("\x1B[11B\xA4\xA9", 7), Bytes("\x1B[11B\xA4\xA9", 7)},
      {"a broken match starts nothing", Bytes("\x1B\x1B[77C\xA4", 7), Bytes("\x1B\x1B[77C\xA4", 7)},
      {"plain text", Bytes("ABC"), Bytes("ABC")},
  };
  for (const Case& c : cases) {
    int state = 0;
    EXPECT_EQ(Filter(c.in, state), c.out) << c.name;
  }
  // The state carries over into the next record.
  int state = 0;
  EXPECT_EQ(Filter(Bytes("\x1B[77C"), state), Bytes("\x1B[77C"));
  EXPECT_EQ(Filter(Bytes("\xA4", 1), state), Bytes("\x0D\x00", 2));
}

class RecordFolder : public ::testing::Test {
 protected:
  void SetUp() override { reader.SetRecordFolder(dir.path()); }
  void Write(const std::string& name, const Bytes& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  void Slot(const Bytes& data) {
    Write("VTScrClt.ini", "[curfile]\r\ncurfile=3\r\n[pos_3]\r\nposx=4\r\nposy=2\r\n"
                          "datafile=data3.dat\r\nscreenfile=screen3.dat\r\n");
    Write("data3.dat", data);
    ASSERT_EQ(reader.ReadSlot(10), 1);
    reader.SetCurrentSlot(3);
  }
  // Steps until the data ends (at most limit steps); the bytes written by each.
  std::vector<Bytes> Play(int limit = 20) {
    std::vector<Bytes> out;
    for (int i = 0; i < limit; ++i) {
      size_t before = screen.calls.size();
      RecordReader::StepResult result = reader.Step();
      for (size_t k = before; k < screen.calls.size(); ++k) {
        if (screen.calls[k].name == "WriteData") out.push_back(screen.calls[k].bytes);
      }
      if (result != RecordReader::StepResult::kShown) break;
    }
    return out;
  }

  TempDir dir;
  RecordingScreen screen;
  RecordReader reader{screen};
};

TEST_F(RecordFolder, StepsReadOneRecordEach) {
  struct Case {
    const char* name;
    Bytes data;
    std::vector<Bytes> written;
  } cases[] = {
      {"plain", Bytes("\xFE\xFF" "NR-3-\n" "ABC"), {Bytes("ABC")}},
      {"CR before the line feed", Bytes("\xFE\xFF" "NR-2-\r\n" "AB"), {Bytes("AB")}},
      {"doubled dash", Bytes("\xFE\xFF" "NR--5-\n" "12345"), {Bytes("12345")}},
      {"empty record consumes one byte",
       Bytes("\xFE\xFF" "NR-0-\n" "X" "\xFE\xFF" "NR-1-\n" "Y"), {Bytes(1, '\0'), Bytes("Y")}},
      {"junk and a stray N", Bytes("junk\xFE\xFF" "N" "NR-1-\n" "Z"), {Bytes("Z")}},
      {"body cut by the end of data", Bytes("\xFE\xFF" "NR-4-\n" "AB"), {Bytes("AB\xFF\xFF")}},
      {"negative length", Bytes("\xFE\xFF" "NR-\x20-\n" "Q"), {Bytes(1, '\0')}},
  };
  for (const Case& c : cases) {
    Slot(c.data);
    reader.ResetStates();
    EXPECT_EQ(Play(), c.written) << c.name;
    EXPECT_FALSE(reader.DataOpen()) << c.name;
  }
}

TEST_F(RecordFolder, OversizedBodyIsCutAndTheNextRecordFound) {
  Bytes big(5000, 'b');
  Slot(Bytes("\xFE\xFF" "NR-5000-\n") + big + Bytes("\xFE\xFF" "NR-1-\n" "E"));
  std::vector<Bytes> written = Play();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], Bytes(4096, 'b'));
  EXPECT_EQ(written[1], "E");
}

TEST_F(RecordFolder, FirstStepLoadsTheScreenAndPlacesTheCursor) {
  Bytes screenFile(21504, '\0');
  for (int row = 0; row < 24; ++row) {
    for (int col = 0; col < 80; ++col) screenFile[static_cast<size_t>(row * 133 + col)] = 'R';
  }
  Write("screen3.dat", screenFile);
  Slot(Bytes("\xFE\xFF" "NR-1-\n" "A" "\xFE\xFF" "NR-1-\n" "B"));
  reader.Step();
  ASSERT_GE(screen.calls.size(), 4u);
  EXPECT_EQ(screen.calls[0].name, "LoadScreen");
  EXPECT_EQ(screen.calls[0].a, 21504);
  EXPECT_EQ(screen.calls[1].name, "PutCursor");
  EXPECT_EQ(screen.calls[1].a, 0);
  EXPECT_EQ(screen.calls[2].a, 5);
  EXPECT_EQ(screen.calls[2].b, 3);
  EXPECT_EQ(reader.StartText(), Bytes(1920, 'R'));
  // The second step goes on in the open file.
  screen.calls.clear();
  EXPECT_EQ(reader.Step(), RecordReader::StepResult::kShown);
  ASSERT_EQ(screen.calls.size(), 1u);
  EXPECT_EQ(screen.calls[0].bytes, "B");
}

TEST_F(RecordFolder, StartTextEndsAtTheFirstZero) {
  EXPECT_EQ(StartTextOfScreen("HELLO\0WORLD", 11), "HELLO");
  EXPECT_EQ(StartTextOfScreen("", 0), "");
  // A missing screen file: no LoadScreen call and an empty start text.
  Slot(Bytes("\xFE\xFF" "NR-1-\n" "A"));
  reader.LoadSlotScreen();
  EXPECT_TRUE(screen.calls.empty());
  EXPECT_EQ(reader.StartText(), "");
}

TEST_F(RecordFolder, ReadSlotAndCountRecords) {
  Write("VTScrClt.ini", "[curfile]\ncurfile=3\n[pos_3]\nposx=70000\ndatafile=d3\nscreenfile=s3\n"
                        "[pos_4]\nposy=9\ndatafile=d4\nscreenfile=s4\n[pos_5]\nposx=1\n");
  EXPECT_EQ(reader.ReadSlot(10), 1);
  EXPECT_EQ(reader.DataPath(), dir / "d3");
  EXPECT_EQ(reader.ScreenPath(), dir / "s3");
  EXPECT_EQ(reader.PosX(), static_cast<int16_t>(70000 & 0xFFFF));
  EXPECT_EQ(reader.ReadSlot(4), 1);
  EXPECT_EQ(reader.DataPath(), dir / "d4");
  EXPECT_EQ(reader.PosY(), 9);
  EXPECT_EQ(reader.ReadSlot(5), 0);
  EXPECT_EQ(reader.ScreenPath(), dir / "s4");  // kept from before

  // Names that would leave the record folder name nothing.
  Write("VTScrClt.ini", "[pos_1]\ndatafile=..\\..\\etc\\passwd\n[pos_2]\ndatafile=/dev/zero\n"
                        "[pos_3]\ndatafile=d:\\rec\\d3\n"
                        "[pos_4]\ndatafile=day\\d4\nscreenfile=../s4\n");
  for (int slot : {1, 2, 3}) {
    EXPECT_EQ(reader.ReadSlot(slot), 0) << slot;
    EXPECT_EQ(reader.DataPath(), "") << slot;
  }
  EXPECT_EQ(reader.ReadSlot(4), 1);
  EXPECT_EQ(reader.DataPath(), dir / "day/d4");
  EXPECT_EQ(reader.ScreenPath(), "");

  Write("VTScrClt.ini", "[curfile]\ncurfile=0\n[pos_0]\ndatafile=d0\n");
  Write("d0", Bytes("\xFE\xFF" "NR-1-\nA\n\xFE\xFF" "NR-1-\nB\n\xFE\xFF" "NR-1-\nC\n"
                    "ABCNR\nNR at the start, NR again\n"));
  ASSERT_EQ(reader.ReadSlot(10), 1);
  EXPECT_EQ(reader.CountRecords(), 4);
  Write("VTScrClt.ini", "");
  EXPECT_EQ(reader.ReadSlot(10), 0);
  EXPECT_EQ(reader.CountRecords(), 0);
}

}  // namespace
}  // namespace replaydesk
