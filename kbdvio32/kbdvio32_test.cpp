// The console library on its virtual screen (the tests run without a
// controlling terminal), loaded and called as the program does.
#include "kbdvio32/kbdvio32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/os2.h"
#include "tests/support/console_library.h"
#include "tests/support/harness.h"

namespace {

using Library = console_library::Procedures;
using console_library::Loaded;
using console_library::RowText;
using harness::Padded;

// A blank screen with the cursor at (column, row), counted from 1.
void Reset(int column = 1, int row = 1) {
  // ScrollUp clamps the 0xFFFF edges to the screen and the line count to its rows, so one call
  // blanks everything whatever the screen's size. It leaves the cursor alone, hence the separate
  // SetCursor, which counts from 0 where this helper counts from 1.
  const Library& library = Loaded();
  const BYTE blank[2] = {' ', 0x07};
  library.ScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, blank, 0);
  library.SetCursor(static_cast<USHORT>(row - 1), static_cast<USHORT>(column - 1), 0);
}

// Reports the bytes as already written, so that only the library's screen model follows them;
// nothing is printed here.
void Show(const std::string& bytes) { Loaded().Device->OutputWritten(bytes.data(), bytes.size()); }

std::pair<int, int> Cursor() { return {Loaded().Column(), Loaded().Row()}; }

// Two bytes are one whole cell, the character first and the attribute second. The result of
// ReadCells is not checked: a refused position leaves the zeroed cell and answers 0.
BYTE AttributeAt(int column, int row) {
  BYTE cell[2] = {};
  USHORT length = 2;
  Loaded().ReadCells(cell, &length, static_cast<USHORT>(row - 1), static_cast<USHORT>(column - 1),
                     0);
  return cell[1];
}

TEST(Kbdvio32, ModeRecordGivesTheVirtualScreen) {
  const Library& library = Loaded();
  BYTE record[40];
  // A filler that the library would not write here, so that any byte it leaves alone can be told
  // from one it filled in.
  std::memset(record, 0xEE, sizeof record);
  // The caller states the record's length in its first 16 bits, and GetMode reads it before
  // writing anything.
  const USHORT whole = 34;
  std::memcpy(record, &whole, 2);
  ASSERT_EQ(library.GetMode(record, 0), 0);
  USHORT columns = 0;
  USHORT rows = 0;
  std::memcpy(&columns, record + KbdVioModeColumnsAt, 2);
  std::memcpy(&rows, record + KbdVioModeRowsAt, 2);
  EXPECT_EQ(columns, 80);
  EXPECT_EQ(rows, 25);
  EXPECT_EQ(record[34], 0xEE) << "nothing written behind the record";

  // A shorter record is filled only as far as its length goes.
  std::memset(record, 0xEE, sizeof record);
  // Six bytes cover offsets 0 to 5: the columns at 4 and 5 still fit, while the rows, which start
  // at 6, must stay untouched.
  const USHORT shorter = 6;
  std::memcpy(record, &shorter, 2);
  ASSERT_EQ(library.GetMode(record, 0), 0);
  std::memcpy(&columns, record + KbdVioModeColumnsAt, 2);
  EXPECT_EQ(columns, 80);
  EXPECT_EQ(record[6], 0xEE);

  EXPECT_EQ(library.GetMode(record, 1), ERROR_VIO_INVALID_HANDLE);
  EXPECT_EQ(library.GetMode(nullptr, 0), ERROR_VIO_INVALID_PARMS);
}

struct OutputCase {
  const char* Name;
  int Column, Row;  // start
  std::string Bytes;
  int EndColumn, EndRow;
  int TextRow;  // a row to check, and what it holds from column 1
  std::string Text;
};

TEST(Kbdvio32, OutputMovesTheCursorAsATerminalDoes) {
  const std::string full(80, 'x');
  // The end positions follow from the 80 x 25 screen. For example, 90 characters from column 75
  // put 6 on row 1, 80 on row 2 and 4 on row 3, which leaves the cursor at column 5. A character
  // in column 80 does not wrap by itself; the wrap waits for the next character.
  const OutputCase cases[] = {
      {"text", 1, 1, "abc", 4, 1, 1, "abc"},
      {"a full row waits at the last column", 1, 1, full, 80, 1, 1, full},
      {"the next character wraps", 1, 1, full + "y", 2, 2, 2, "y"},
      {"79 characters and a line end", 1, 1, std::string(79, 'z') + "\r\n", 1, 2, 2, ""},
      {"a full row and a line end", 1, 1, full + "\r\n", 1, 2, 2, ""},
      {"line end on the bottom row scrolls", 1, 25, "last\r\n", 1, 25, 24, "last"},
      {"wrap on the bottom row scrolls", 71, 25, std::string(11, 'w'), 2, 25, 24,
       std::string(70, ' ') + std::string(10, 'w')},
      {"a text over two row ends", 75, 1, std::string(90, 'r'), 5, 3, 2, std::string(80, 'r')},
      {"to the last column from the middle, then CR", 41, 1, std::string(40, 'm') + "\rX", 2, 1, 1,
       std::string(1, 'X') + std::string(39, ' ') + std::string(40, 'm')},
      {"text behind an escape sequence at the row's end", 78, 1, "a\x1b[0mbcd", 2, 2, 1,
       std::string(77, ' ') + "abc"},
      {"LF returns to column 1, as with ONLCR", 5, 3, "ab\n", 1, 4, 3, "    ab"},
      {"CR", 1, 1, "abc\rX", 2, 1, 1, "Xbc"},
      {"backspace", 1, 1, "ab\bc", 3, 1, 1, "ac"},
      {"backspace at column 1 stays", 1, 1, "\b", 1, 1, 1, ""},
      {"tab to the next stop", 3, 1, "\tT", 10, 1, 1, "        T"},
      {"tab stops at the last column", 78, 1, "\t", 80, 1, 1, ""},
      {"UTF-8 takes one column", 1, 1, "\xC3\xA9!", 3, 1, 1, "\xC3!"},
      {"escape sequences and control bytes do not advance", 1, 1,
       "a\x1b[31mb\x1b]0;title\x07"
       "c\x07\x1b(Bd",
       5, 1, 1, "abcd"},
  };
  // All cases share the library's one console, so each starts from a blanked screen and a cursor
  // set anew.
  for (const OutputCase& test : cases) {
    Reset(test.Column, test.Row);
    Show(test.Bytes);
    EXPECT_EQ(Cursor(), std::make_pair(test.EndColumn, test.EndRow)) << test.Name;
    EXPECT_EQ(RowText(test.TextRow), Padded(test.Text)) << test.Name;
  }
  // What the output writes is in the default attribute.
  Reset();
  // Fills the screen with an attribute other than the default, so that the cell written by the
  // output differs from its untouched neighbour.
  const BYTE coloured[2] = {'.', 0x4E};
  Loaded().ScrollUp(0, 0, 24, 79, 25, coloured, 0);
  Show("a");
  EXPECT_EQ(AttributeAt(1, 1), 0x07);
  EXPECT_EQ(AttributeAt(2, 1), 0x4E);
}

TEST(Kbdvio32, ScrollMovesTheRectangleAndFillsTheFreedRows) {
  const Library& library = Loaded();
  Reset();
  // The last line has no line end; the four texts stand on rows 1 to 4.
  for (const char* line : {"0123456789\r\n", "abcdefghij\r\n", "ABCDEFGHIJ\r\n", "klmnopqrst"})
    Show(line);
  library.SetCursor(6, 7, 0);

  const BYTE fill[2] = {'*', 0x1E};
  // In the rectangle, row 1 takes "cde" from row 2, row 2 takes "CDE" from row 3, row 3 takes
  // "mno" from row 4, and row 4 gets the fill. Columns outside 3 to 5 keep their text.
  ASSERT_EQ(library.ScrollUp(0, 2, 3, 4, 1, fill, 0), 0);  // rows 1-4, columns 3-5
  EXPECT_EQ(RowText(1), Padded("01cde56789"));
  EXPECT_EQ(RowText(2), Padded("abCDEfghij"));
  EXPECT_EQ(RowText(3), Padded("ABmnoFGHIJ"));
  EXPECT_EQ(RowText(4), Padded("kl***pqrst"));
  EXPECT_EQ(AttributeAt(3, 4), 0x1E);
  EXPECT_EQ(AttributeAt(6, 4), 0x07);
  EXPECT_EQ(Cursor(), std::make_pair(8, 7)) << "scrolling leaves the cursor";

  // More lines than the rectangle has rows blank it; edges beyond the
  // screen are the screen's edges.
  ASSERT_EQ(library.ScrollUp(2, 0, 0xFFFF, 0xFFFF, 200, fill, 0), 0);
  // The top edge 2, counted from 0, is row 3, so row 2 lies just above the blanked area.
  EXPECT_EQ(RowText(2), Padded("abCDEfghij"));
  EXPECT_EQ(RowText(3), std::string(80, '*'));
  EXPECT_EQ(RowText(25), std::string(80, '*'));

  EXPECT_EQ(library.ScrollUp(0, 0, 24, 79, 0, fill, 0), 0);  // no lines: nothing
  EXPECT_EQ(RowText(2), Padded("abCDEfghij"));

  // Only the far edges are clamped. A top of 25 becomes row 26, below the clamped bottom of 25,
  // and the rectangle is refused as empty; the left edge of 80 fails the same way.
  EXPECT_EQ(library.ScrollUp(25, 0, 30, 79, 1, fill, 0), ERROR_VIO_ROW);
  EXPECT_EQ(library.ScrollUp(0, 80, 24, 90, 1, fill, 0), ERROR_VIO_COL);
  EXPECT_EQ(library.ScrollUp(0, 0, 24, 79, 1, nullptr, 0), ERROR_VIO_INVALID_PARMS);
  EXPECT_EQ(library.ScrollUp(0, 0, 24, 79, 1, fill, 3), ERROR_VIO_INVALID_HANDLE);
  EXPECT_EQ(RowText(2), Padded("abCDEfghij"));
}

TEST(Kbdvio32, SetCursorStaysInsideTheScreen) {
  const Library& library = Loaded();
  Reset(10, 5);
  EXPECT_EQ(library.SetCursor(25, 0, 0), ERROR_VIO_ROW);
  EXPECT_EQ(library.SetCursor(0, 80, 0), ERROR_VIO_COL);
  EXPECT_EQ(library.SetCursor(0, 0, 1), ERROR_VIO_INVALID_HANDLE);
  EXPECT_EQ(Cursor(), std::make_pair(10, 5));
  ASSERT_EQ(library.SetCursor(24, 79, 0), 0);
  EXPECT_EQ(Cursor(), std::make_pair(80, 25));

  // A move to where the cursor already stands ends a pending wrap.
  Reset(1, 3);
  // Leaves the cursor on column 80 with the wrap pending. Without the SetCursor below, "q" would
  // go to column 1 of row 4.
  Show(std::string(80, 'p'));
  library.SetCursor(2, 79, 0);
  Show("q");
  EXPECT_EQ(Cursor(), std::make_pair(80, 3)) << "written over the last column";
  EXPECT_EQ(RowText(3), std::string(79, 'p') + "q");
}

TEST(Kbdvio32, ReadCellsStopsAtTheEndOfTheScreen) {
  const Library& library = Loaded();
  // Columns 78 to 80 of row 24 take "ABC", and "DE" wraps to the start of row 25.
  Reset(78, 24);
  Show("ABCDE");  // to the end of row 24, then on row 25
  BYTE cells[12] = {};
  // An odd length ends in the middle of a cell: three whole cells and the character of the fourth,
  // without its attribute.
  USHORT length = 7;
  ASSERT_EQ(library.ReadCells(cells, &length, 23, 77, 0), 0);
  EXPECT_EQ(length, 7);
  // The literal is split after each \x07 because a hex escape takes in every hex digit that
  // follows, and B, C and D are such digits.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cells), 7), std::string("A\x07"
                                                                        "B\x07"
                                                                        "C\x07"
                                                                        "D"));

  // The length is both input and output, so it must be set again before each read that needs the
  // full room.
  length = sizeof cells;
  ASSERT_EQ(library.ReadCells(cells, &length, 24, 77, 0), 0);
  EXPECT_EQ(length, 6) << "three cells up to the bottom-right corner";
  EXPECT_EQ(library.ReadCells(cells, &length, 25, 0, 0), ERROR_VIO_ROW);
  EXPECT_EQ(library.ReadCells(cells, &length, 0, 80, 0), ERROR_VIO_COL);
}

TEST(Kbdvio32, KeyboardInputNeedsATerminal) {
  const Library& library = Loaded();
  Reset(4, 4);
  library.Device->BeforeRead();
  char typeahead[8];
  EXPECT_EQ(library.Device->TakeTypeahead(typeahead, sizeof typeahead), 0u);
  library.Device->InputRead("line\n", 5);
  EXPECT_EQ(Cursor(), std::make_pair(4, 4)) << "nothing echoes without a terminal";
}

TEST(Kbdvio32, OutputIsNeverTakenWithoutATerminal) {
  const Library& library = Loaded();
  Reset(1, 2);
  // Standard output is written by the caller; the screen only follows it.
  EXPECT_FALSE(library.Device->TakeOutput("abc", 3));
  // The refused bytes have not moved the model. It advances only when they are reported as
  // written, so the same text is not counted twice.
  EXPECT_EQ(Cursor(), std::make_pair(1, 2));
  Show("abc");
  EXPECT_EQ(Cursor(), std::make_pair(4, 2));
}

}  // namespace
