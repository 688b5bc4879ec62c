// The painter on its own: the model and the shown copy in, the bytes for
// the terminal out, with an xterm's strings (no terminfo needed).
#include "kbdvio32/painter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kbdvio32/screen.h"
#include "kbdvio32/terminfo.h"

namespace {

using kbdvio32::Cell;
using kbdvio32::Screen;
using kbdvio32::TerminalScroll;

// Each text made a string first: g++ 12 at -O3 warns falsely (-Wrestrict)
// about a literal assigned to a string member here.
const kbdvio32::Capabilities& Xterm() {
  static const kbdvio32::Capabilities terminal = [] {
    kbdvio32::Capabilities made;
    made.Clear = std::string("\x1b[H\x1b[2J");
    made.CursorAddress = std::string("\x1b[%i%p1%d;%p2%dH");
    made.ColumnAddress = std::string("\x1b[%i%p1%dG");
    made.CarriageReturn = std::string("\r");
    made.ScrollRegion = std::string("\x1b[%i%p1%d;%p2%dr");
    made.Index = std::string("\n");
    made.EraseChars = std::string("\x1b[%p1%dX");
    made.Default = std::string("\x1b[m");
    made.Foreground = std::string("\x1b[3%p1%dm");
    made.Background = std::string("\x1b[4%p1%dm");
    made.Colours = 8;
    made.AutoMargin = true;
    made.EatsNewline = true;
    return made;
  }();
  return terminal;
}

void Write(Screen& screen, const std::string& text) {
  screen.Show(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), true);
}

// A screen of blanks, every cell known, the cursor at the top left, with
// `text` written on it.
Screen Blank(int columns, int rows, const std::string& text = "") {
  Screen screen;
  screen.Start(columns, rows, 1, 1, false);
  screen.ScrollUp(1, 1, rows, columns, rows, Cell{' ', 0x07, true});
  Write(screen, text);
  screen.ClearChanges();
  return screen;
}

TEST(Painter, BringsTheTerminalFromTheShownCopyToTheModel) {
  struct Case {
    const char* Name;
    Screen Shown;
    std::function<void(Screen&)> Change;  // the model: the shown copy, changed so
    std::vector<TerminalScroll> Scrolls;
    bool ShownForgotten;  // nothing of what the terminal shows is known: all is drawn
    std::string Bytes;
  };
  const std::string counterRow = "\r\n\r\n Processing loop 1/1 ...";
  const Case cases[] = {
      {"a counter's next value: its cells only, the cursor left behind them",
       Blank(80, 25, counterRow),
       [](Screen& model) {
         model.MoveCursor(40, 3);
         Write(model, "4999");
         model.ClearChanges();
         model.MoveCursor(40, 3);
         Write(model, "5000");
       },
       {},
       false,
       "\x1b[3;40H5000"},
      {"the whole screen after a stop: every known cell, runs of blanks erased",
       Blank(20, 3),
       [](Screen& model) { Write(model, "Done"); },
       {},
       true,
       "\x1b[1;1HDone\x1b[16X\x1b[2;1H\x1b[20X\x1b[3;1H\x1b[20X\x1b[1;5H"},
      {"a line end on the bottom row: the terminal scrolls, then the new row",
       Blank(20, 3, "a\r\nb\r\nc"),
       [](Screen& model) { Write(model, "\r\nd"); },
       {TerminalScroll{false, 1, 3, 1}},
       false,
       "\x1b[3;1H\nd"},
      {"a clear, then what was written after it",
       Blank(20, 3, "abc\r\ndef"),
       [](Screen& model) {
         model.ScrollUp(1, 1, 3, 20, 3, Cell{' ', 0x07, true});
         model.MoveCursor(1, 1);
         Write(model, "X");
       },
       {TerminalScroll{true, 1, 3, 3}},
       false,
       "\x1b[H\x1b[2JX"},
      {"a full row leaves the wrap pending: the last cell is written again",
       Blank(5, 2),
       [](Screen& model) { Write(model, "abcde"); },
       {},
       false,
       "\x1b[1;1Habcde\x1b[1;5He"},
      {"nothing changed: the cursor only, where the model has it (the terminal's own echo may "
       "have moved it)",
       Blank(20, 3, "same"), [](Screen&) {}, {}, false, "\x1b[1;5H"},
  };
  for (const Case& test : cases) {
    Screen model = test.Shown;
    test.Change(model);
    Screen shown = test.Shown;
    if (test.ShownForgotten) {
      shown.Forget();
      model.MarkAllChanged();
    }
    kbdvio32::Painter painter;
    painter.Use(Xterm());
    std::string bytes;
    painter.Paint(model, shown, test.Scrolls.data(), test.Scrolls.size(), bytes);
    EXPECT_EQ(bytes, test.Bytes) << test.Name;
    // The shown copy is now what the terminal shows: the model.
    for (int row = 1; row <= model.Rows(); ++row) {
      for (int column = 1; column <= model.Columns(); ++column) {
        EXPECT_TRUE(shown.At(column, row).LooksLike(model.At(column, row)))
            << test.Name << " at " << column << "," << row;
      }
    }
    EXPECT_EQ(shown.Column(), model.Column()) << test.Name;
    EXPECT_EQ(shown.Row(), model.Row()) << test.Name;
  }
}

// On a terminal of another size than the model (it was resized), only the
// model's cells that fit are drawn, from the top left, and the cursor goes
// to the nearest cell that fits.
TEST(Painter, DrawsOnlyTheCellsThatFitOnATerminalOfAnotherSize) {
  kbdvio32::Capabilities noDeferredWrap = Xterm();
  noDeferredWrap.EatsNewline = false;
  struct Case {
    const char* Name;
    const kbdvio32::Capabilities& Terminal;
    Screen Shown;
    std::string Text;  // written on the model
    int Columns;       // the terminal's size
    int Rows;
    std::string Bytes;
  };
  const Case cases[] = {
      {"a smaller terminal: the top left, the cursor on its last row", Xterm(), Blank(20, 3),
       "abcdefghijklmnopqrst\r\nrow2\r\nrow3xyz", 10, 2, "\x1b[1;1Habcdefghij\x1b[2;1Hrow2\x1b[8G"},
      {"a larger terminal: no wrap made where the model's last column is not the terminal's",
       Xterm(), Blank(5, 2), "abcde", 8, 4, "\x1b[1;1Habcde\x1b[1;5H"},
      {"the bottom-right cell of a terminal that wraps at once is left out", noDeferredWrap,
       Blank(20, 3), "\r\n0123456789ABC", 10, 2, "\x1b[2;1H012345678"},
  };
  for (const Case& test : cases) {
    Screen model = test.Shown;
    Write(model, test.Text);
    Screen shown = test.Shown;
    kbdvio32::Painter painter;
    painter.Use(test.Terminal);
    painter.Clip(test.Columns, test.Rows);
    std::string bytes;
    painter.Paint(model, shown, nullptr, 0, bytes);
    EXPECT_EQ(bytes, test.Bytes) << test.Name;
  }
}

}  // namespace
