// The echo of keys read, on its own: the screen model and the copy of what
// the terminal shows in, what each of them shows out.
#include "kbdvio32/echo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "kbdvio32/screen.h"

namespace {

using kbdvio32::Cell;
using kbdvio32::KeyEcho;
using kbdvio32::Screen;

// A screen of 20 x 3, nothing on it, the cursor at (column, row).
Screen Blank(int column = 1, int row = 1) {
  Screen screen;
  screen.Start(20, 3, column, row, false);
  return screen;
}

// The characters put on a row, up to the last one put there.
std::string RowText(const Screen& screen, int row) {
  std::string text;
  for (int column = 1; column <= screen.Columns(); ++column) {
    const Cell& cell = screen.At(column, row);
    text += cell.Known ? static_cast<char>(cell.Character) : ' ';
  }
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::pair<int, int> CursorOf(const Screen& screen) { return {screen.Column(), screen.Row()}; }

const std::uint8_t* Bytes(const std::string& keys) {
  return reinterpret_cast<const std::uint8_t*>(keys.data());
}

struct FormCase {
  const char* Name;
  bool ControlShown;    // ECHOCTL
  bool NewlineReturns;  // OPOST and ONLCR
  std::string Keys;
  std::string Row1, Row2;
  std::pair<int, int> Cursor;
};

TEST(KeyEcho, ShowsEachKeyAsTheTerminalEchoesIt) {
  const FormCase cases[] = {
      {"printable keys", true, true, "ab1", "ab1", "", {4, 1}},
      {"control keys as ^X", true, true, "\x01\x1b\x7f", "^A^[^?", "", {7, 1}},
      {"control keys as they are without ECHOCTL", false, true, "a\x01m", "am", "", {3, 1}},
      {"a tab moves to its stop", true, true, "a\tb", "a       b", "", {10, 1}},
      {"a line end returns with ONLCR", true, true, "ab\ncd", "ab", "cd", {3, 2}},
      {"a line end only goes down without it", true, false, "ab\ncd", "ab", "  cd", {5, 2}},
  };
  for (const FormCase& test : cases) {
    KeyEcho echo;
    echo.Start(true, test.ControlShown, test.NewlineReturns);
    // Not drawing: the model follows the terminal's echo.
    Screen model = Blank();
    echo.Follow(model, Bytes(test.Keys), test.Keys.size());
    EXPECT_EQ(RowText(model, 1), test.Row1) << test.Name;
    EXPECT_EQ(RowText(model, 2), test.Row2) << test.Name;
    EXPECT_EQ(CursorOf(model), test.Cursor) << test.Name;

    // Drawing, nothing typed ahead: the terminal echoed every key, and
    // the copy of what it shows has them too.
    Screen drawn = Blank();
    Screen shown = Blank();
    EXPECT_FALSE(echo.Draw(drawn, shown, Bytes(test.Keys), test.Keys.size())) << test.Name;
    for (const Screen* screen : {&drawn, &shown}) {
      EXPECT_EQ(RowText(*screen, 1), test.Row1) << test.Name;
      EXPECT_EQ(RowText(*screen, 2), test.Row2) << test.Name;
      EXPECT_EQ(CursorOf(*screen), test.Cursor) << test.Name;
    }
  }
}

TEST(KeyEcho, KeysTypedAheadAreTheLibrarysToDrawOnce) {
  KeyEcho echo;
  echo.Start(true, true, true);
  EXPECT_TRUE(echo.TypedAheadUncounted());
  echo.CountTypedAhead(3);  // "ab\n", typed while the echo was off
  EXPECT_FALSE(echo.TypedAheadUncounted()) << "counted once before the reads";

  Screen model = Blank();
  Screen shown = Blank(1, 2);  // the terminal's cursor, where its echo went on
  const std::string keys = "ab\ncd";
  EXPECT_TRUE(echo.Draw(model, shown, Bytes(keys), keys.size())) << "the library's echo waits";
  EXPECT_EQ(RowText(model, 1), "ab");
  EXPECT_EQ(RowText(model, 2), "cd");
  EXPECT_EQ(RowText(shown, 1), "") << "the terminal never showed the keys typed ahead";
  EXPECT_EQ(RowText(shown, 2), "cd") << "but did echo the ones typed at the read";

  echo.Drawn();
  const std::string more = "e";
  EXPECT_FALSE(echo.Draw(model, shown, Bytes(more), more.size()))
      << "the count is spent: the terminal echoed this one";
  EXPECT_EQ(RowText(shown, 2), "cde");

  echo.OutputShown();
  EXPECT_TRUE(echo.TypedAheadUncounted()) << "counted again after the program wrote";

  KeyEcho silent;
  silent.Start(false, true, true);
  EXPECT_FALSE(silent.TypedAheadUncounted()) << "nothing to count where nothing is echoed";
}

// Records, for each scroll the model is told of, whether the terminal's
// own echo was being followed then.
class Watcher final : public kbdvio32::ScrollWatcher {
 public:
  explicit Watcher(const KeyEcho& echo) : echo_(echo) {}
  bool Scrolling(int, int, int, int, int, Cell) override {
    seen_ += echo_.FollowingTerminal() ? 'T' : 'L';
    return true;
  }
  const std::string& Seen() const { return seen_; }

 private:
  const KeyEcho& echo_;
  std::string seen_;
};

TEST(KeyEcho, AScrollOfTheTerminalsOwnEchoIsTheTerminals) {
  struct Case {
    const char* Name;
    std::size_t TypedAhead;
    std::string Seen;  // T: the terminal's own scroll, L: the library's
  } cases[] = {
      {"echoed by the terminal", 0, "TT"},
      {"typed ahead", 2, "LL"},
      {"the first typed ahead", 1, "LT"},
  };
  for (const Case& test : cases) {
    KeyEcho echo;
    echo.Start(true, true, true);
    echo.CountTypedAhead(test.TypedAhead);
    Watcher watcher(echo);
    Screen model = Blank(1, 3);  // on the bottom row: every line end scrolls
    model.SetWatcher(&watcher);
    Screen shown = Blank(1, 3);
    const std::string keys = "\n\n";
    echo.Draw(model, shown, Bytes(keys), keys.size());
    EXPECT_EQ(watcher.Seen(), test.Seen) << test.Name;
    EXPECT_FALSE(echo.FollowingTerminal()) << test.Name;
  }
}

}  // namespace
