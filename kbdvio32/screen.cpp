/*
 * Keeps a grid of cells, the cursor and one change mark per row in step with bytes a terminal has
 * shown. Start has to come first, since it sizes the cells and the marks that the other methods
 * index into. Show then passes bytes through an escape-sequence state that outlives the call; text
 * goes to PutRun where it can and to Put otherwise. Both leave a wrap pending at the last column,
 * and a line feed on the bottom row goes through ScrollUp, which asks the watcher before it moves
 * a cell.
 */
#include "kbdvio32/screen.h"

#include <algorithm>

namespace kbdvio32 {

namespace {
constexpr std::uint8_t Escape = 0x1B;
constexpr int TabStop = 8;
}  // namespace

void Screen::Start(int columns, int rows, int column, int row, bool wrapPending, bool columnSure) {
  columns_ = std::clamp(columns, 1, static_cast<int>(MaxExtent));
  rows_ = std::clamp(rows, 1, static_cast<int>(MaxExtent));
  cells_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), Cell{});
  changed_.assign(static_cast<std::size_t>(rows_), 1);
  anyChanged_ = true;
  columnSure_ = columnSure;
  Place(column, row, wrapPending);
  // Place sets this to true, so the caller's answer has to be stored after it.
  columnSure_ = columnSure;
  sequence_ = Sequence::None;
}

// The position is taken as given, without the clamping that Place does, and dropping the wrap
// makes the next character land on this very cell.
void Screen::MoveCursor(int column, int row) {
  column_ = column;
  row_ = row;
  wrapPending_ = false;
  columnSure_ = true;
}

void Screen::Place(int column, int row, bool wrapPending) {
  column_ = std::clamp(column, 1, columns_);
  row_ = std::clamp(row, 1, rows_);
  // A wrap can only wait in the last column: on 80 columns, column 81 is clamped to 80 and keeps
  // it, while column 40 loses it.
  wrapPending_ = wrapPending && column_ == columns_;
  columnSure_ = true;
}

void Screen::Set(int column, int row, Cell cell) {
  cells_[Index(column, row)] = cell;
  MarkRows(row, row);
}

void Screen::MarkRows(int top, int bottom) {
  for (int row = top; row <= bottom; ++row) changed_[static_cast<std::size_t>(row - 1)] = 1;
  anyChanged_ = true;
}

void Screen::ClearChanges() {
  std::fill(changed_.begin(), changed_.end(), 0);
  anyChanged_ = false;
}

void Screen::Shift(int rows) {
  const auto width = static_cast<std::ptrdiff_t>(columns_);
  if (rows > 0) {
    // Going down, the bottom row is filled first so that no row is overwritten before it is
    // copied: with 5 rows shifted by 2, row 5 takes row 3, row 3 takes row 1, and rows 2 and 1
    // become unknown. The upward branch runs the other way for the same reason.
    for (int row = rows_; row >= 1; --row) {
      const auto to = cells_.begin() + static_cast<std::ptrdiff_t>(Index(1, row));
      if (row - rows >= 1) {
        std::copy_n(cells_.begin() + static_cast<std::ptrdiff_t>(Index(1, row - rows)), width, to);
      } else {
        std::fill_n(to, width, Cell{});
      }
    }
  } else if (rows < 0) {
    for (int row = 1; row <= rows_; ++row) {
      const auto to = cells_.begin() + static_cast<std::ptrdiff_t>(Index(1, row));
      if (row - rows <= rows_) {
        std::copy_n(cells_.begin() + static_cast<std::ptrdiff_t>(Index(1, row - rows)), width, to);
      } else {
        std::fill_n(to, width, Cell{});
      }
    }
  }
  MarkRows(1, rows_);
}

void Screen::Forget() {
  std::fill(cells_.begin(), cells_.end(), Cell{});
  MarkRows(1, rows_);
}

void Screen::LineFeed() {
  if (row_ < rows_) {
    ++row_;
  } else {
    // The column stays as it is. ScrollUp turns this fill into a known one, so the new row counts
    // as blanks to be drawn.
    ScrollUp(1, 1, rows_, columns_, 1, Cell{});
  }
}

void Screen::Put(std::uint8_t character) {
  // The wrap put off by the previous character is made now, before the cell is indexed, because
  // LineFeed may change the row or scroll.
  if (wrapPending_) {
    wrapPending_ = false;
    column_ = 1;
    LineFeed();
  }
  cells_[Index(column_, row_)] = Cell{character, DefaultAttribute, true};
  MarkRows(row_, row_);
  if (column_ < columns_) {
    ++column_;
  } else {
    wrapPending_ = true;
  }
}

// Printable bytes one after another, as text mostly comes, up to the end
// of the cursor's row: each in its cell, as Put puts it, with the row
// marked once. How many were taken; none when a wrap is pending (Put
// makes it) or the cursor stands outside the screen (Put deals with it).
std::size_t Screen::PutRun(const std::uint8_t* bytes, std::size_t count) {
  if (wrapPending_ || column_ < 1 || column_ > columns_ || row_ < 1 || row_ > rows_) return 0;
  const int cells = columns_ - column_ + 1;  // at least 1: the cursor is inside its row
  const auto room = static_cast<std::size_t>(cells);
  // Never past the row's end: at column 78 of 80, ten letters give 3 here, and the fourth is left
  // for Put, which makes the wrap.
  const std::size_t most = count < room ? count : room;
  Cell* cell = &cells_[Index(column_, row_)];
  std::size_t taken = 0;
  while (taken < most && Printable(bytes[taken])) {
    cell[taken] = Cell{bytes[taken], DefaultAttribute, true};
    ++taken;
  }
  if (taken == 0) return 0;
  MarkRows(row_, row_);
  column_ += static_cast<int>(taken);
  if (column_ > columns_) {  // the last column written: the wrap waits
    column_ = columns_;
    wrapPending_ = true;
  }
  return taken;
}

void Screen::Show(const std::uint8_t* bytes, std::size_t count, bool newlineReturns) {
  for (std::size_t at = 0; at < count; ++at) {
    if (sequence_ == Sequence::None) {
      if (const std::size_t taken = PutRun(bytes + at, count - at); taken > 0) {
        // The loop's own increment adds the last one.
        at += taken - 1;
        continue;
      }
    }
    const std::uint8_t byte = bytes[at];
    // An escape sequence moves the terminal's cursor in ways this model
    // does not follow; its bytes at least are not shown as text.
    switch (sequence_) {
      case Sequence::Escape:
        if (byte == '[') {
          sequence_ = Sequence::Control;
        } else if (byte == ']' || byte == 'P' || byte == '_' || byte == '^') {
          sequence_ = Sequence::Text;
        } else if (byte < 0x20 || byte > 0x2F) {
          sequence_ = Sequence::None;  // final byte; 0x20-0x2F are intermediates
        }
        continue;
      case Sequence::Control:
        if (byte >= 0x40 && byte <= 0x7E) sequence_ = Sequence::None;
        continue;
      case Sequence::Text:
        if (byte == 0x07) sequence_ = Sequence::None;
        if (byte == Escape) sequence_ = Sequence::Escape;  // ESC \ ends it
        continue;
      case Sequence::None:
        break;
    }
    if (Printable(byte)) {
      Put(byte);
      continue;
    }
    switch (byte) {
      case '\r':
        column_ = 1;
        wrapPending_ = false;
        columnSure_ = true;
        break;
      case '\n':
      case 0x0B:  // VT and FF move down like LF
      case 0x0C:
        // Dropped first, or the next character would move down a second row.
        wrapPending_ = false;
        LineFeed();
        if (newlineReturns) {
          column_ = 1;
          columnSure_ = true;
        }
        break;
      case '\b':
        // With a wrap pending the cursor already stands on the last column, so only the wrap is
        // undone.
        if (wrapPending_) {
          wrapPending_ = false;
        } else if (column_ > 1) {
          --column_;
        }
        break;
      case '\t':
        // Columns 1 to 8 go to 9, and 9 to 16 go to 17; on 80 columns, 78 would give 81 and stops
        // at 80.
        if (!wrapPending_)
          column_ = std::min(columns_, ((column_ - 1) / TabStop + 1) * TabStop + 1);
        break;
      case Escape:
        sequence_ = Sequence::Escape;
        break;
      default:
        break;  // other control bytes, UTF-8 continuation bytes
    }
  }
}

void Screen::ScrollUp(int top, int left, int bottom, int right, int lines, Cell fill) {
  fill.Known = true;
  const bool movesAlong =
      watcher_ == nullptr || watcher_->Scrolling(top, left, bottom, right, lines, fill);
  const int height = bottom - top + 1;
  const int columns = right - left + 1;
  const auto width = static_cast<std::size_t>(columns);
  // Scrolling 25 rows by 1 moves 24 and fills one; by 25 or more it moves none and fills them all.
  const int moved = lines < height ? height - lines : 0;
  for (int row = top; row < top + moved; ++row) {
    std::copy_n(cells_.begin() + static_cast<std::ptrdiff_t>(Index(left, row + lines)), width,
                cells_.begin() + static_cast<std::ptrdiff_t>(Index(left, row)));
  }
  for (int row = top + moved; row <= bottom; ++row) {
    std::fill_n(cells_.begin() + static_cast<std::ptrdiff_t>(Index(left, row)), width, fill);
  }
  // The terminal leaves its old contents in place here, so even cells never written must become
  // known, or they would not be drawn over.
  if (!movesAlong) {
    for (int row = top; row <= bottom; ++row) {
      for (int column = left; column <= right; ++column) cells_[Index(column, row)].Known = true;
    }
  }
  MarkRows(top, bottom);
}

}  // namespace kbdvio32
