// The model of the screen: its size, the cursor and every cell, kept the
// way a VT-style terminal keeps them, so that the cursor queries and the
// cell reads never need to ask the terminal. The same model, one copy
// more, stands for what the terminal shows, so that only the difference
// is ever drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kbdvio32 {

// What a cell holds that the library cannot read back from a terminal:
// everything on the screen before it started.
inline constexpr std::uint8_t DefaultAttribute = 0x07;
inline constexpr std::uint8_t MaxExtent = 255;

struct Cell {
  std::uint8_t Character = ' ';
  std::uint8_t Attribute = DefaultAttribute;
  // Put there by the library (written, filled or scrolled in). A cell that
  // is not known shows what the terminal had before: it reads as a blank
  // in the default attribute and is never drawn over.
  bool Known = false;

  bool LooksLike(const Cell& other) const {
    return Character == other.Character && Attribute == other.Attribute;
  }
};

// Told of a scroll before a screen makes it; answers whether the terminal
// moves the rows itself, so that cells not known move along. Otherwise
// every cell of the rectangle becomes known, drawn as the model has it.
class ScrollWatcher {
 public:
  virtual bool Scrolling(int top, int left, int bottom, int right, int lines, Cell fill) = 0;

 protected:
  ScrollWatcher() = default;
  ScrollWatcher(const ScrollWatcher&) = default;
  ScrollWatcher& operator=(const ScrollWatcher&) = default;
  ~ScrollWatcher() = default;
};

class Screen {
 public:
  // A screen of the given size (each 1 to 255), no cell known, the cursor
  // at (column, row), counted from 1. A pending wrap means the cursor
  // stands in the last column behind a character written there: the next
  // character goes to the next row. `columnSure` tells whether the column
  // is the terminal's for certain (it becomes so at the next carriage
  // return or cursor move).
  void Start(int columns, int rows, int column, int row, bool wrapPending, bool columnSure = true);

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  int Column() const { return column_; }
  int Row() const { return row_; }
  bool WrapPending() const { return wrapPending_; }
  bool ColumnSure() const { return columnSure_; }
  const Cell& At(int column, int row) const { return cells_[Index(column, row)]; }

  // Bytes that the terminal has shown: printable ones (and the first byte
  // of a UTF-8 sequence) fill a cell in the default attribute and advance,
  // with the wrap deferred at the last column; CR, LF (with a return to
  // column 1 when `newlineReturns`), BS and TAB move as a terminal moves;
  // other control bytes, UTF-8 continuation bytes and escape sequences
  // leave the cursor alone. The bottom row scrolls the screen up.
  void Show(const std::uint8_t* bytes, std::size_t count, bool newlineReturns);

  // Scrolls the rectangle (1-based, inclusive, inside the screen) up by
  // `lines` and fills the freed rows with `fill`; the cursor stays.
  void ScrollUp(int top, int left, int bottom, int right, int lines, Cell fill);

  void MoveCursor(int column, int row);
  // The cursor where the terminal says it is, a pending wrap included.
  void Place(int column, int row, bool wrapPending);
  // Moves every cell `rows` rows down (up when negative); the rows moved in
  // are not known. The cursor stays.
  void Shift(int rows);
  // No cell known any more.
  void Forget();

  void Set(int column, int row, Cell cell);
  void SetWatcher(ScrollWatcher* watcher) { watcher_ = watcher; }

  // The rows changed since the last ClearChanges.
  bool Changed(int row) const { return changed_[static_cast<std::size_t>(row - 1)] != 0; }
  bool AnyChanged() const { return anyChanged_; }
  void ClearChanges();
  // Every row counts as changed, as after a clear.
  void MarkAllChanged() { MarkRows(1, rows_); }

 private:
  enum class Sequence : std::uint8_t { None, Escape, Control, Text };

  std::size_t Index(int column, int row) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column - 1);
  }
  // What takes a cell: printable ASCII and the first byte of a UTF-8
  // sequence.
  static bool Printable(std::uint8_t byte) {
    return byte >= 0x20 && byte != 0x7F && (byte < 0x80 || byte >= 0xC0);
  }
  void Put(std::uint8_t character);
  std::size_t PutRun(const std::uint8_t* bytes, std::size_t count);
  void LineFeed();
  void MarkRows(int top, int bottom);

  int columns_ = 80;
  int rows_ = 25;
  int column_ = 1;
  int row_ = 1;
  bool wrapPending_ = false;
  bool columnSure_ = true;
  bool anyChanged_ = false;
  Sequence sequence_ = Sequence::None;
  ScrollWatcher* watcher_ = nullptr;
  std::vector<Cell> cells_;
  std::vector<std::uint8_t> changed_;
};

}  // namespace kbdvio32
