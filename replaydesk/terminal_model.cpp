#include "replaydesk/terminal_model.h"

#include <algorithm>
#include <cstdlib>

#include "platform/code_page.h"
#include "replaydesk/replay_texts.h"
#include "replaydesk/text_rules.h"

namespace replaydesk {

void TerminalModel::Clear() {
  for (auto& row : cells_) row.fill(' ');
  for (auto& row : reverse_) row.fill(false);
  row_ = column_ = 0;
}

long TerminalModel::PutCursor(short column, short row) {
  column_ = std::clamp(column - 1, 0, kColumns - 1);
  row_ = std::clamp(row - 1, 0, kRows - 1);
  return 0;
}

long TerminalModel::LoadScreen(const char* bytes, long length) {
  Clear();
  if (!bytes || length <= 0) return 0;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      long at = static_cast<long>(r) * kScreenRowBytes + c;
      if (at >= length) return 0;
      auto byte = static_cast<unsigned char>(bytes[at]);
      cells_[r][c] = byte ? byte : ' ';
      long attribute = static_cast<long>(r) * kScreenRowBytes + kColumns + c;
      if (c < kScreenRowBytes - kColumns && attribute < length) {
        reverse_[r][c] = (bytes[attribute] & 1) != 0;
      }
    }
  }
  return 0;
}

void TerminalModel::LineFeed() {
  if (row_ < kRows - 1) {
    ++row_;
    return;
  }
  std::rotate(cells_.begin(), cells_.begin() + 1, cells_.end());
  std::rotate(reverse_.begin(), reverse_.begin() + 1, reverse_.end());
  cells_[kRows - 1].fill(' ');
  reverse_[kRows - 1].fill(false);
}

void TerminalModel::Put(unsigned char byte) {
  if (column_ >= kColumns) {
    column_ = 0;
    LineFeed();
  }
  if (row_ < 0 || row_ >= kRows || column_ < 0 || column_ >= kColumns) return;
  cells_[row_][column_] = byte;
  reverse_[row_][column_] = reverseOn_;
  ++column_;
}

void TerminalModel::Escape(unsigned char final) {
  // Parameters separated by ';'; a missing one counts as its default.
  int values[2] = {0, 0};
  int count = 0;
  size_t start = 0;
  while (count < 2 && start <= parameters_.size()) {
    size_t end = parameters_.find(';', start);
    if (end == std::string::npos) end = parameters_.size();
    values[count++] = AtoiRule(std::string_view(parameters_).substr(start, end - start));
    start = end + 1;
  }
  // Counts come from recorded files: no move goes further than the screen is wide or high,
  // so the sums below cannot overflow.
  int rows = std::clamp(values[0], 1, kRows);
  int columns = std::clamp(values[0], 1, kColumns);
  switch (final) {
    case 'A': row_ = std::clamp(row_ - rows, 0, kRows - 1); break;
    case 'B': row_ = std::clamp(row_ + rows, 0, kRows - 1); break;
    case 'C': column_ = std::clamp(column_ + columns, 0, kColumns - 1); break;
    case 'D': column_ = std::clamp(column_ - columns, 0, kColumns - 1); break;
    case 'H':
    case 'f':
      row_ = std::clamp(values[0], 1, kRows) - 1;
      column_ = std::clamp(values[1], 1, kColumns) - 1;
      break;
    case 'J':
      if (values[0] == 2) {
        int r = row_, c = column_;
        Clear();
        row_ = r;
        column_ = c;
      } else {
        for (int c = column_; c < kColumns; ++c) cells_[row_][c] = ' ';
        for (int r = row_ + 1; r < kRows; ++r) cells_[r].fill(' ');
      }
      break;
    case 'K':
      for (int c = column_; c < kColumns; ++c) cells_[row_][c] = ' ';
      break;
    case 'm':
      if (parameters_.empty() || values[0] == 0) reverseOn_ = false;
      if (values[0] == 7 || values[1] == 7) reverseOn_ = true;
      break;
    default: break;
  }
}

short TerminalModel::WriteData(const unsigned char* bytes, short length) {
  if (!bytes) return 0;
  for (short i = 0; i < length; ++i) {
    unsigned char b = bytes[i];
    if (escape_ == 1) {
      escape_ = b == '[' ? 2 : 0;
      parameters_.clear();
      continue;
    }
    if (escape_ == 2) {
      if ((b >= '0' && b <= '9') || b == ';' || b == '?') {
        if (parameters_.size() < 32) parameters_.push_back(static_cast<char>(b));
        continue;
      }
      escape_ = 0;
      Escape(b);
      continue;
    }
    switch (b) {
      case 0x1B: escape_ = 1; break;
      case 0x0D: column_ = 0; break;
      case 0x0A: LineFeed(); break;
      case 0x08: if (column_ > 0) --column_; break;
      case 0x00: break;
      default:
        if (b >= 0x20) Put(b);
        break;
    }
  }
  return length;
}

std::string TerminalModel::GbkCellText(const std::string& gbk) {
  if (gbk.size() == 1 && static_cast<unsigned char>(gbk[0]) < 0x80) return gbk;
  return platform::GbkToUtf8(gbk);
}

std::string TerminalModel::RowText(int row) const {
  std::string gbk(cells_[row].begin(), cells_[row].end());
  return platform::GbkToUtf8(gbk);
}

}  // namespace replaydesk
