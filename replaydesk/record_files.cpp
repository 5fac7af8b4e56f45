#include "replaydesk/record_files.h"

#include <cstring>
#include <optional>

#include "platform/outside_path.h"
#include "replaydesk/record_ini_file.h"
#include "replaydesk/replay_texts.h"
#include "replaydesk/text_rules.h"

namespace replaydesk {

void FilterRecordBody(const unsigned char* body, size_t length, int& state,
                      std::vector<unsigned char>& out) {
  auto at = [&](size_t i) -> unsigned char { return i < length ? body[i] : 0; };
  static const unsigned char kTail22[] = {0xA4, 0x1B, '[', '7', '7', 'C', 0xA4};
  for (size_t i = 0; i < length; ++i) {
    unsigned char b = body[i];
    switch (state) {
      case 18:  // after ESC [ 1 1 B
        state = 0;
        if (b == 0xA4 && at(i + 1) == 0xA9 && at(i + 2) == 0xA4) {
          out.push_back(0x0D);
          out.push_back(0x00);
        } else {
          out.push_back(b);
        }
        continue;
      case 19:  // after ESC [ 7 7 C
        state = 0;
        if (b == 0xA4) {
          out.push_back(0x0D);
          out.push_back(0x00);
        } else {
          out.push_back(b);
        }
        continue;
      case 22: {  // after ESC [ 2 2 A CR
        state = 0;
        out.push_back(b);
        bool match = b == 0xA9;
        for (size_t k = 0; match && k < sizeof kTail22; ++k) match = at(i + 1 + k) == kTail22[k];
        if (match) out.push_back(0x00);
        continue;
      }
      default:
        break;
    }
    out.push_back(b);
    int next = 0;
    switch (state) {
      case 0: next = b == 0x1B ? 9 : 0; break;
      case 9: next = b == '[' ? 10 : 0; break;
      case 10: next = b == '2' ? 13 : b == '1' ? 11 : b == '7' ? 15 : 0; break;
      case 11: next = b == '1' ? 12 : 0; break;
      case 12: next = b == 'B' ? 18 : 0; break;
      case 13: next = b == '2' ? 14 : 0; break;
      case 14: next = b == 'A' ? 17 : 0; break;
      case 15: next = b == '7' ? 16 : 0; break;
      case 16: next = b == 'C' ? 19 : 0; break;
      case 17: next = b == 0x0D ? 22 : 0; break;
      default: next = 0; break;
    }
    state = next;
  }
}

std::string StartTextOfScreen(const char* screen, size_t length) {
  char area[kScreenRows * kScreenColumns + 1] = {};
  const size_t rowsBytes = kScreenRows * kScreenRowBytes;
  for (size_t i = 0; i < rowsBytes && i < length; ++i) {
    size_t column = i % kScreenRowBytes;
    if (column < static_cast<size_t>(kScreenColumns)) {
      area[(i / kScreenRowBytes) * kScreenColumns + column] = screen[i];
    }
  }
  return std::string(area);
}

int RecordReader::ReadSlot(int slot) {
  RecordIniFile ini;
  ini.SetFileName(recordFolder_ + "/" + kSlotIndexFile);
  ini.SetEmptyValueMeansDefault(true);
  curfile_ = ini.GetInt("curfile", "curfile", 0);
  std::string section = "pos_" + std::to_string(slot == 10 ? curfile_ : slot);
  posx_ = static_cast<int16_t>(ini.GetInt(section, "posx", 0));
  posy_ = static_cast<int16_t>(ini.GetInt(section, "posy", 0));
  // The index comes with the records from another terminal: its names stay inside the
  // record folder, and one that would leave it names nothing.
  std::optional<std::string> dataFile =
      platform::OutsideRelativePath(ini.GetString(section, "datafile", ""));
  if (!dataFile) {
    dataPath_.clear();
    return 0;
  }
  dataPath_ = recordFolder_ + "/" + *dataFile;
  std::optional<std::string> screenFile =
      platform::OutsideRelativePath(ini.GetString(section, "screenfile", ""));
  screenPath_ = screenFile ? recordFolder_ + "/" + *screenFile : std::string();
  return 1;
}

void RecordReader::LoadSlotScreen() {
  std::vector<char> buffer(kScreenFileBytes, 0);
  size_t got = 0;
  if (FILE* file = std::fopen(screenPath_.c_str(), "rb")) {
    got = std::fread(buffer.data(), 1, buffer.size(), file);
    screen_.LoadScreen(buffer.data(), static_cast<long>(got));
    std::fclose(file);
  }
  startText_ = StartTextOfScreen(buffer.data(), buffer.size());
}

int RecordReader::CountRecords() const {
  FILE* file = std::fopen(dataPath_.c_str(), "rb");
  if (!file) return 0;
  int count = 0;
  char line[3192];
  while (std::fgets(line, sizeof line, file)) {
    // The first "NR" on a character boundary of the GBK text, before the first zero byte.
    size_t length = std::strlen(line);
    for (size_t i = 0; i + 1 < length;) {
      if (line[i] == 'N' && line[i + 1] == 'R') {
        if (i > 0) ++count;
        break;
      }
      i += IsGbkLead(static_cast<unsigned char>(line[i])) ? 2 : 1;
    }
  }
  std::fclose(file);
  return count;
}

void RecordReader::CloseData() {
  if (!data_) return;
  std::fclose(data_);
  data_ = nullptr;
}

RecordReader::StepResult RecordReader::Step() {
  if (!data_) {
    data_ = std::fopen(dataPath_.c_str(), "rb");
    if (!data_) return StepResult::kCannotOpen;
    ReadSlot(currentSlot_);
    LoadSlotScreen();
    screen_.PutCursor(0, 0);
    screen_.PutCursor(static_cast<short>(posx_ + 1), static_cast<short>(posy_ + 1));
  }
  keepReading_ = true;
  std::vector<unsigned char> body(kBodyLimit, 0);
  std::vector<unsigned char> out;
  out.reserve(2 * kBodyLimit);
  long long length = 0;
  unsigned char previous = 0;
  // A read at the end of the data yields 0xFF, as the recorder's reader sees it.
  auto next = [this]() -> unsigned char {
    int c = std::fgetc(data_);
    return c == EOF ? 0xFF : static_cast<unsigned char>(c);
  };
  while (!std::feof(data_) && keepReading_) {
    unsigned char b = next();
    switch (headerState_) {
      case 0: if (b == 0xFE) headerState_ = 2; break;
      case 2: if (b == 0xFF) headerState_ = 3; break;
      case 3: if (b == 'N') headerState_ = 4; break;
      case 4: if (b == 'R') headerState_ = 5; break;
      case 5: if (b == '-') headerState_ = 6; break;
      case 6:
        if (b != '-') {
          // Digits are not checked; the value only has to stay within bounds.
          length = length * 10 + (static_cast<signed char>(b) - 48);
          if (length > (1LL << 40)) length = 1LL << 40;
          if (length < -(1LL << 40)) length = -(1LL << 40);
        } else if (previous != '-') {
          headerState_ = 7;
        }
        break;
      case 7: if (b == '\n') headerState_ = 8; break;
      case 8: {
        headerState_ = 0;
        size_t declared = length > 0 ? static_cast<size_t>(length) : 0;
        size_t kept = declared < kBodyLimit ? declared : kBodyLimit;
        body[0] = b;
        for (size_t k = 1; k < kept; ++k) body[k] = next();
        // What does not fit the step buffer is skipped, so the next step finds the next record.
        for (size_t k = kept; k < declared && !std::feof(data_); ++k) next();
        FilterRecordBody(body.data(), kept, filterState_, out);
        if (out.empty()) out.push_back(0);  // an empty record still writes one byte
        screen_.WriteData(out.data(), static_cast<short>(out.size()));
        keepReading_ = false;
        break;
      }
      default: break;
    }
    previous = b;
  }
  if (std::feof(data_)) {
    CloseData();
    return StepResult::kEnded;
  }
  return StepResult::kShown;
}

}  // namespace replaydesk
