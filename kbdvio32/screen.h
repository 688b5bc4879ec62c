// The model of the screen: its size, the cursor and every cell, kept the
// way a VT-style terminal keeps them, so that the cursor queries and the
// cell reads never need to ask the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kbdvio32 {

struct Cell {
  std::uint8_t Character = ' ';
  std::uint8_t Attribute = 0x07;
};

// What a cell holds that the library cannot read back from a terminal:
// everything on the screen before it started.
inline constexpr std::uint8_t DefaultAttribute = 0x07;
inline constexpr std::uint8_t MaxExtent = 255;

class Screen {
 public:
  // A screen of the given size (each 1 to 255), every cell a blank in the
  // default attribute, the cursor at (column, row), counted from 1. A
  // pending wrap means the cursor stands in the last column behind a
  // character written there: the next character goes to the next row.
  void Start(int columns, int rows, int column, int row, bool wrapPending);

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  int Column() const { return column_; }
  int Row() const { return row_; }
  bool WrapPending() const { return wrapPending_; }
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

 private:
  enum class Sequence { None, Escape, Control, Text };

  std::size_t Index(int column, int row) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column - 1);
  }
  void Put(std::uint8_t character);
  void LineFeed();

  int columns_ = 80;
  int rows_ = 25;
  int column_ = 1;
  int row_ = 1;
  bool wrapPending_ = false;
  Sequence sequence_ = Sequence::None;
  std::vector<Cell> cells_;
};

}  // namespace kbdvio32
