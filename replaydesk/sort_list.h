#pragma once
// The sortable list's logic: items with their insertion numbers, header clicks that cycle
// ascending, descending and insertion order, and comparisons by text, integer, number or
// IPv4 address. A Qt view shows it (sort_list_widget.h).
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace replaydesk {

class SortList {
 public:
  enum class Arrow { kNone, kUp, kDown };
  struct Item {
    std::vector<std::string> texts;  // by column
    long data = 0;                   // the insertion number
  };

  explicit SortList(int columns = 1) : columns_(columns) {}

  int InsertItem(const std::string& text);
  void SetItemText(int item, int column, const std::string& text);
  // Selects index (moving the focus to it); -1 when outside the list.
  int SelectItem(int index);
  // A focused list without a selection selects its first item.
  void OnSetFocus();
  // Sorts by column with order 0, 1, or -1 for the next order; 1 when sorted.
  int SortByColumn(int column, int order);
  void OnColumnClick(int column) {
    if (sortingEnabled_) SortByColumn(column, -1);
  }
  void SetColumnType(int column, int type) { columnTypes_[column] = type; }
  void SetSortingEnabled(bool on) { sortingEnabled_ = on; }
  // The list's extended styles: a selection spans the whole row; lines between cells.
  void SetFullRowSelect(bool on) { fullRowSelect_ = on; }
  void SetGridLines(bool on) { gridLines_ = on; }
  bool FullRowSelect() const { return fullRowSelect_; }
  bool GridLines() const { return gridLines_; }

  int Count() const { return static_cast<int>(items_.size()); }
  int ColumnCount() const { return columns_; }
  const Item& At(int index) const { return items_[static_cast<size_t>(index)]; }
  int Selected() const { return selected_; }
  int SortOrder() const { return sortOrder_; }
  Arrow ArrowOf(int column) const;

  // Called after a selection change with the newly selected index.
  std::function<void(int)> onSelected;
  // Called after the order of the items changed.
  std::function<void()> onReordered;

  static uint32_t ParseIPv4(const std::string& text);

 private:
  int Compare(const Item& x, const Item& y) const;
  std::string TextOf(const Item& item) const;

  int columns_;
  std::vector<Item> items_;
  long inserted_ = 0;
  int sortOrder_ = 0;
  int sortColumn_ = -1;
  std::map<int, int> columnTypes_;
  std::map<long, std::string> textCache_;
  bool sortingEnabled_ = true;
  bool fullRowSelect_ = false;
  bool gridLines_ = false;
  int selected_ = -1;
  std::map<int, Arrow> arrows_;
};

}  // namespace replaydesk
