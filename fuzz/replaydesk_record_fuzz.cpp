// replaydesk's record files, which come from other terminals through archives: the slot
// index, the data file read record by record, the screen image and our terminal screen.
//
// The input is a record folder in one text: when it holds the line "@@data@@", what comes
// before is the slot index VTScrClt.ini and what follows is the data file; otherwise the whole
// input is the data file under a slot index that names it. The data file is also the screen
// file, so the screen loader and the start text read the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/temp_folder.h"
#include "replaydesk/record_files.h"
#include "replaydesk/terminal_model.h"

namespace {

using replaydesk::RecordReader;
using replaydesk::TerminalModel;

constexpr std::string_view kSeparator = "@@data@@\n";
constexpr std::string_view kDefaultIndex =
    "[curfile]\ncurfile=0\n[pos_0]\nposx=3\nposy=4\ndatafile=data\nscreenfile=data\n";

[[noreturn]] void Die(const char* what, const TerminalModel& model) {
  std::fprintf(stderr, "replaydesk_record_fuzz: %s (cursor row %d, column %d)\n", what,
               model.CursorRow(), model.CursorColumn());
  std::abort();
}

// The cursor may stand one past the last column (the next byte wraps), never further.
void CheckCursor(const TerminalModel& model) {
  if (model.CursorRow() < 0 || model.CursorRow() >= TerminalModel::kRows ||
      model.CursorColumn() < 0 || model.CursorColumn() > TerminalModel::kColumns) {
    Die("cursor off the screen", model);
  }
}

bool WriteFile(const std::string& path, std::string_view bytes) {
  // A new file each time: rewriting one in place makes some file systems flush it on close.
  std::remove(path.c_str());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

// The screen alone, fed the raw bytes in pieces, with cursor placements taken from them.
void FeedScreen(const uint8_t* data, size_t size) {
  TerminalModel model;
  size_t at = 0;
  while (at < size) {
    size_t piece = std::min<size_t>(size - at, 1 + data[at] % 97);
    if (data[at] == 0xFD && at + 4 < size) {
      model.PutCursor(static_cast<short>(data[at + 1] | data[at + 2] << 8),
                      static_cast<short>(data[at + 3] | data[at + 4] << 8));
      CheckCursor(model);
    }
    model.WriteData(data + at, static_cast<short>(piece));
    CheckCursor(model);
    at += piece;
  }
  for (int row = 0; row < TerminalModel::kRows; ++row) (void)model.RowText(row);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FeedScreen(data, size);

  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view index = kDefaultIndex;
  std::string_view records = input;
  if (size_t split = input.find(kSeparator); split != std::string_view::npos) {
    index = input.substr(0, split);
    records = input.substr(split + kSeparator.size());
  }
  const std::string dir = platform::ProcessTempDirectory();
  if (dir.empty() || !WriteFile(dir + "VTScrClt.ini", index) || !WriteFile(dir + "data", records)) {
    std::abort();
  }

  TerminalModel model;
  RecordReader reader(model);
  reader.SetRecordFolder(dir.substr(0, dir.size() - 1));
  if (!reader.ReadSlot(10)) return 0;
  reader.SetCurrentSlot(reader.Curfile());
  reader.LoadSlotScreen();
  CheckCursor(model);
  (void)reader.CountRecords();
  // Every step takes at least one byte of the data file, so a pass ends within its size (the
  // slot index may name either file).
  for (size_t step = 0;; ++step) {
    if (step > index.size() + records.size() + 2) Die("a step read nothing", model);
    RecordReader::StepResult result = reader.Step();
    CheckCursor(model);
    if (result != RecordReader::StepResult::kShown) break;
  }
  return 0;
}
