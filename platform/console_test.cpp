// The console operations on the virtual screen of the real console library
// (the tests run without a controlling terminal), with standard output and
// input redirected to files for the duration of each check.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "host/os2.h"
#include "tests/support/console_library.h"
#include "tests/support/harness.h"

namespace {

// A standard handle redirected to a fresh temporary file until destroyed.
class Redirected {
 public:
  // The name is unlinked at once, so the file lives only through its descriptors and is gone when
  // the last of them closes, even if a check fails.
  explicit Redirected(int handle, const std::string& content = {}) : handle_(handle) {
    std::string name = harness::TempBase() + "/tolvanix-console-XXXXXX";
    file_ = mkstemp(name.data());
    unlink(name.c_str());
    if (!content.empty() && write(file_, content.data(), content.size()) < 0) file_ = -1;
    // Writing the content left the offset at its end, and dup2 makes the handle share that offset:
    // without the rewind the first read would meet the end of the file.
    lseek(file_, 0, SEEK_SET);
    saved_ = dup(handle);
    dup2(file_, handle);
  }
  // The saved descriptor goes back over the handle before it is closed; the other order would lose
  // the original stream.
  ~Redirected() {
    dup2(saved_, handle_);
    close(saved_);
    close(file_);
  }
  // A copy would restore the handle and close the same descriptors a second time.
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;
  std::string Content() const {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    // pread leaves the offset shared with the handle alone, so the output can be looked at in the
    // middle of a check and later writes still land at the end.
    for (off_t at = 0; (got = pread(file_, buffer, sizeof buffer, at)) > 0; at += got) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  int handle_;
  int file_ = -1;
  int saved_ = -1;
};

// The library's own procedures, to set the scene and look at the screen.
const console_library::Procedures& Library() { return console_library::Loaded(); }

// The whole screen painted with one cell, the cursor at (column, row),
// then the console brought up on it.
void StartOn(BYTE attribute, int column = 1, int row = 1) {
  const BYTE cell[2] = {' ', attribute};
  // Scrolling rows 0 to 24 up by all 25 lines leaves nothing of the old screen, only the fill
  // cell.
  Library().ScrollUp(0, 0, 24, 79, 25, cell, 0);
  Library().SetCursor(static_cast<USHORT>(row - 1), static_cast<USHORT>(column - 1), 0);
  // Comes last because InitConsole takes TextAttribute from the cell under the cursor: the paint
  // and the cursor must be in place by then.
  InitConsole();
}

// Both halves count from 1, unlike the positions SetCursor takes.
std::pair<int, int> Cursor() { return {Library().Column(), CursorRow()}; }

using console_library::RowText;
using harness::Padded;

TEST(Console, InitConsoleLearnsTheScreen) {
  StartOn(0x07, 5, 6);
  EXPECT_EQ(ScreenColumns, 80);
  EXPECT_EQ(ScreenRows, 25);
  EXPECT_EQ(TextAttribute, 0x07);
  EXPECT_EQ(Cursor(), std::make_pair(5, 6)) << "bringing the console up leaves the cursor";
}

// Number chooses the call: WriteNumber with Value, or WriteText with Text; the other field then
// serves only the failure message.
struct WidthCase {
  bool Number;
  std::int32_t Value;
  std::string Text;
  std::uint32_t Width;
  std::string Expected;
};

TEST(Console, WriteNumberAndWriteTextPadToTheWidth) {
  const std::string long250(250, 'L');
  // The width is a minimum and cuts nothing: 12345 at width 3 stays whole. Blanks stop at 255
  // characters in all, so 9 at width 1000 gets 254 and the 250 letters at width 300 get 5. A lone
  // CR or LF passes through as ordinary text.
  const WidthCase cases[] = {
      {true, 0, "", 0, "0"},
      {true, -5, "", 0, "-5"},
      {true, 100000, "", 0, "100000"},
      {true, INT32_MIN, "", 0, "-2147483648"},
      {true, INT32_MAX, "", 0, "2147483647"},
      {true, 7, "", 3, "  7"},
      {true, -5, "", 4, "  -5"},
      {true, 12345, "", 3, "12345"},
      {true, -5, "", 2, "-5"},
      {true, 42, "", 2, "42"},
      {true, 9, "", 1000, std::string(254, ' ') + "9"},  // at most 255 characters
      {false, 0, "", 0, ""},
      {false, 0, "", 3, "   "},
      {false, 0, "ab", 5, "   ab"},
      {false, 0, "abcdef", 3, "abcdef"},
      {false, 0, "ab", 2, "ab"},
      {false, 0, long250, 300, "     " + long250},
      {false, 0, "a\rb\nc", 0, "a\rb\nc"},
  };
  for (const WidthCase& test : cases) {
    StartOn(0x07);
    {
      // A fresh file for each case, so Content holds this case's output alone; the block's end
      // gives standard output back before the next StartOn.
      Redirected output(STDOUT_FILENO);
      if (test.Number) {
        WriteNumber(test.Value, test.Width);
      } else {
        WriteText(MakeShort(test.Text), test.Width);
      }
      EXPECT_EQ(output.Content(), test.Expected)
          << test.Value << " [" << test.Text << "] " << test.Width;
    }
  }
  // Written text moves the cursor on the virtual screen.
  StartOn(0x07, 3, 2);
  {
    Redirected output(STDOUT_FILENO);
    WriteNumber(-42, 6);
  }
  // Six characters from column 3 end at column 8, leaving the cursor at 9. The row shows five
  // blanks: two before the start column and three of padding.
  EXPECT_EQ(Cursor(), std::make_pair(9, 2));
  EXPECT_EQ(RowText(2), Padded("     -42"));
}

TEST(Console, LinesAndLineEnds) {
  const std::string line79(79, '7');
  StartOn(0x07, 1, 3);
  Redirected output(STDOUT_FILENO);
  // Two lines of 79 characters: no empty row between them.
  WriteText(MakeShort(line79), 0);
  // 79 characters on an 80-column row stop one short of the edge, so nothing wraps and the line
  // end moves down just one row.
  EXPECT_EQ(Cursor(), std::make_pair(80, 3));
  EndLine();
  EXPECT_EQ(Cursor(), std::make_pair(1, 4));
  WriteText(MakeShort(line79), 0);
  EndLine();
  EXPECT_EQ(RowText(3), Padded(line79));
  EXPECT_EQ(RowText(4), Padded(line79));
  EXPECT_EQ(Cursor(), std::make_pair(1, 5));

  // A text with a CR LF pair shows as two lines.
  WriteText(MakeShort("Exception occured: x\r\nProgram is terminated."), 0);
  EndLine();
  // WriteLines sends the first part with its CR LF and steps the cursor to column 1 before the
  // rest goes out; EndLine then ends row 6.
  EXPECT_EQ(RowText(5), Padded("Exception occured: x"));
  EXPECT_EQ(RowText(6), Padded("Program is terminated."));
  EXPECT_EQ(Cursor(), std::make_pair(1, 7));

  // On the bottom row the screen scrolls up by one row.
  MoveCursor(1, 25);
  WriteText(MakeShort("bottom"), 0);
  EndLine();
  EXPECT_EQ(Cursor(), std::make_pair(1, 25));
  EXPECT_EQ(RowText(24), Padded("bottom"));
  EXPECT_EQ(RowText(25), Padded(""));
  // This line stood on row 6 before the scroll.
  EXPECT_EQ(RowText(5), Padded("Program is terminated."));

  EXPECT_EQ(output.Content(), line79 + "\r\n" + line79 +
                                  "\r\nException occured: x\r\nProgram is terminated.\r\n"
                                  "bottom\r\n");
}

TEST(Console, MoveCursorWithinTheScreenOnly) {
  StartOn(0x07, 1, 10);
  Redirected output(STDOUT_FILENO);
  WriteText(MakeShort(" Files to modify ..."), 0);
  MoveCursor(40, static_cast<std::uint8_t>(CursorRow()));
  WriteNumber(2, 0);
  // The text fills columns 1 to 20, the move skips 21 to 39, and the digit lands in column 40:
  // hence 19 blanks.
  EXPECT_EQ(RowText(10), Padded(" Files to modify ..." + std::string(19, ' ') + "2"));
  EXPECT_EQ(Cursor(), std::make_pair(41, 10));

  // Just past each edge of the 80 by 25 screen, 0 on either axis or both, and the largest column
  // the parameter can hold.
  const std::pair<int, int> outside[] = {{0, 10}, {81, 10}, {255, 10}, {40, 0}, {40, 26}, {0, 0}};
  for (const auto& [column, row] : outside) {
    MoveCursor(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
    EXPECT_EQ(Cursor(), std::make_pair(41, 10)) << column << "," << row;
  }
  WriteText(MakeShort("x"), 0);
  EndLine();
  // The x directly behind the 2 shows that the refused moves left the real writing position alone,
  // not just the reported one.
  EXPECT_EQ(RowText(10), Padded(" Files to modify ..." + std::string(19, ' ') + "2x"));
  EXPECT_EQ(output.Content(), " Files to modify ...2x\r\n") << "moves write nothing";
}

TEST(Console, ClearScreenBlanksInTheStartCellsAttribute) {
  StartOn(0x9F, 30, 12);
  // InitConsole masks the attribute with 0x7F: 0x9F loses its top bit and becomes 0x1F, which is
  // what ClearScreen must fill with.
  EXPECT_EQ(TextAttribute, 0x1F);
  Redirected output(STDOUT_FILENO);
  ClearScreen();
  EXPECT_EQ(Cursor(), std::make_pair(1, 1));
  BYTE cells[80 * 25 * 2] = {};
  // Goes in as the room in the buffer and comes back as the bytes read: 4000, a character and an
  // attribute for each of 2000 cells.
  USHORT length = sizeof cells;
  ASSERT_EQ(Library().ReadCells(cells, &length, 0, 0, 0), 0);
  ASSERT_EQ(length, sizeof cells);
  for (std::size_t at = 0; at < sizeof cells; at += 2) {
    // ASSERT ends the test at the first wrong cell instead of reporting up to 2000 of them.
    ASSERT_EQ(cells[at], ' ') << "cell " << at / 2;
    ASSERT_EQ(cells[at + 1], 0x1F) << "cell " << at / 2;
  }
  EXPECT_EQ(output.Content(), "") << "clearing writes nothing";
}

struct LineCase {
  std::string Input;
  std::string First;
  std::string Second;  // what a second read gives
};

TEST(Console, ReadKeyboardLineTakesOneLine) {
  // The second read shows what the first left behind. The LF after a CR is consumed, or "next"
  // would come back as an empty line. Byte 26 ends a read like the end of input but takes nothing
  // after it, so "y" remains. Of 300 letters 255 are kept and the other 45 are read and dropped,
  // so the next read starts at "z".
  const LineCase cases[] = {
      {"hello\r\nnext\r\n", "hello", "next"},
      {"unix\nline\n", "unix", "line"},
      {"", "", ""},
      {"last", "last", ""},
      {"x\x1Ay\n", "x", "y"},
      {std::string(300, 'k') + "\r\nz\r\n", std::string(255, 'k'), "z"},
  };
  for (const LineCase& test : cases) {
    StartOn(0x07, 7, 4);
    Redirected input(STDIN_FILENO, test.Input);
    Redirected output(STDOUT_FILENO);
    // Old content, so that the empty input also proves the text is reset.
    ShortString text = MakeShort("old");
    ReadKeyboardLine(text);
    EXPECT_EQ(std::string(View(text)), test.First) << test.Input;
    ReadKeyboardLine(text);
    EXPECT_EQ(std::string(View(text)), test.Second) << test.Input;
    // From column 7 to column 1 of the same row; the second read's step changes nothing more.
    EXPECT_EQ(Cursor(), std::make_pair(1, 4)) << "the line-end cursor step";
    EXPECT_EQ(output.Content(), "");
  }
}

}  // namespace
