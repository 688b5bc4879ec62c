// The console on real terminals: in tmux, where the screen and the cursor
// can be compared with what the console library believes, and on a
// terminal of the test's own (a pseudo-terminal) that answers the start-up
// cursor query as the test likes, or not at all. A test driver
// (driver/console_driver.cpp) runs the console operations step by step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/harness.h"

namespace {

using harness::Padded;
using harness::ReadFile;

// Waits for a file that the driver writes; empty when it never comes.
std::string WaitForFile(const std::string& path) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (harness::Exists(path)) return ReadFile(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

std::pair<int, int> Position(const std::string& where) {
  int column = 0;
  int row = 0;
  std::istringstream(where) >> column >> row;
  return {column, row};
}

// The characters of each row of a dump of the library's screen.
std::vector<std::string> DumpRows(const std::string& dump) {
  std::vector<std::string> rows;
  std::istringstream lines(dump);
  std::string line;
  while (std::getline(lines, line)) rows.push_back(line.substr(0, line.find('|')));
  return rows;
}

// tmux at 80 x 25 with the driver at hand: `d FILE` runs the steps of FILE.
class DriverTerminal {
 public:
  DriverTerminal() : terminal_(sandbox_.Work.Path(), sandbox_.State.Path()) {
    terminal_.Type("d() { " + std::string(TOLVANIX_CONSOLE_DRIVER) + " \"$@\"; }");
    terminal_.Reset();
  }
  ~DriverTerminal() { Release(); }
  DriverTerminal(const DriverTerminal&) = delete;
  DriverTerminal& operator=(const DriverTerminal&) = delete;

  // Types `before` (a shell command or nothing), then the driver with the
  // steps and `redirection`. The driver stays, its picture unchanged,
  // until Release.
  void Start(std::vector<std::string> steps, const std::string& before = "",
             const std::string& redirection = "") {
    steps.push_back("wait go");
    std::string text;
    for (const std::string& step : steps) text += step + "\n";
    harness::WriteFile(File("s"), text);
    terminal_.Type(before + (before.empty() ? "" : "; ") + "d s" + redirection);
  }
  void Release() const { harness::WriteFile(File("go"), ""); }
  std::string File(const std::string& name) const { return sandbox_.Work / name; }
  std::string Report(const std::string& name) const { return WaitForFile(File(name)); }
  const harness::Terminal& Screen() const { return terminal_; }

 private:
  harness::Sandbox sandbox_;
  harness::Terminal terminal_;
};

TEST(ConsoleTerminal, OutputMovesAndScrollingLandWhereTheLibrarySays) {
  DriverTerminal tty;
  std::vector<std::string> steps = {"init",      "text First",
                                    "column 40", "number 12345",
                                    "end",       "text " + std::string(79, 'a'),
                                    "end",       "text " + std::string(79, 'b'),
                                    "end",       "where start"};
  for (int line = 1; line <= 25; ++line) {
    steps.push_back("text line " + std::to_string(line));
    steps.push_back("end");
  }
  steps.insert(steps.end(), {"text status", "column 40", "number 7", "column 60", "text Done",
                             "move 0 3", "move 81 3", "where end", "dump screen"});
  tty.Start(steps);
  EXPECT_EQ(Position(tty.Report("start")), std::make_pair(1, 5)) << "below the command line";
  const std::string dump = tty.Report("screen");
  ASSERT_FALSE(dump.empty());

  // 29 rows went out below the command line on row 1: the screen scrolled
  // by 5 rows and every row now shown is one the library wrote.
  const std::vector<std::string> screen = tty.Screen().Screen();
  ASSERT_EQ(screen.size(), 25u);
  EXPECT_EQ(DumpRows(dump), screen);
  EXPECT_EQ(screen[0], Padded("line 2"));
  EXPECT_EQ(screen[23], Padded("line 25"));
  EXPECT_EQ(screen[24],
            Padded("status" + std::string(33, ' ') + "7" + std::string(19, ' ') + "Done"));
  EXPECT_EQ(Position(tty.Report("end")), std::make_pair(64, 25));
  EXPECT_EQ(tty.Screen().Cursor(), std::make_pair(64, 25));
}

TEST(ConsoleTerminal, AWrapPendingAtStartIsKept) {
  DriverTerminal tty;
  // 80 digits fill row 2 and leave the wrap pending there: tmux reports
  // column 81.
  tty.Start({"init", "where start", "text Y", "where after"}, "printf '%080d' 0");
  EXPECT_EQ(Position(tty.Report("start")), std::make_pair(80, 2));
  EXPECT_EQ(Position(tty.Report("after")), std::make_pair(2, 3));
  const std::vector<std::string> screen = tty.Screen().Screen();
  EXPECT_EQ(screen[1], std::string(80, '0'));
  EXPECT_EQ(screen[2], Padded("Y"));
  EXPECT_EQ(tty.Screen().Cursor(), std::make_pair(2, 3));
}

TEST(ConsoleTerminal, ScrolledRectanglesShowAsTheLibraryHasThem) {
  DriverTerminal tty;
  tty.Start({"init", "clear", "text 0123456789\\r\\nabcdefghij\\r\\nABCDEFGHIJ\\r\\nklmnopqrst",
             "move 30 12",
             "scroll 0 2 3 4 1 2A 07",      // rows 1-4, columns 3-5: by one row
             "scroll 5 0 7 79 1 3D 07",     // rows 6-8, the full width
             "scroll 9 70 24 79 99 2B 07",  // a corner blanked with '+'
             "text X", "where end", "dump screen"});
  const std::string dump = tty.Report("screen");
  ASSERT_FALSE(dump.empty());
  const std::vector<std::string> screen = tty.Screen().Screen();
  EXPECT_EQ(DumpRows(dump), screen);
  EXPECT_EQ(screen[0], Padded("01cde56789"));
  EXPECT_EQ(screen[3], Padded("kl***pqrst"));
  EXPECT_EQ(screen[7], std::string(80, '='));
  EXPECT_EQ(screen[24], std::string(70, ' ') + std::string(10, '+'));
  EXPECT_EQ(screen[11], Padded(std::string(29, ' ') + "X" + std::string(40, ' ') + "++++++++++"));
  EXPECT_EQ(Position(tty.Report("end")), std::make_pair(31, 12));
  EXPECT_EQ(tty.Screen().Cursor(), std::make_pair(31, 12));
}

TEST(ConsoleTerminal, FullWidthScrollingMovesWhatWasThereBefore) {
  DriverTerminal tty;
  // "before" stands on row 2, unknown to the library; the terminal itself
  // moves it up.
  tty.Start({"init", "scroll 0 0 2 79 1 2D 07", "where end"}, "echo before");
  EXPECT_EQ(Position(tty.Report("end")), std::make_pair(1, 3));
  const std::vector<std::string> screen = tty.Screen().Screen();
  EXPECT_EQ(screen[0], Padded("before"));
  EXPECT_EQ(screen[2], std::string(80, '-'));
  EXPECT_EQ(tty.Screen().Cursor(), std::make_pair(1, 3));
}

TEST(ConsoleTerminal, RedirectedOutputGetsTheTextsAndTheTerminalTheScreen) {
  DriverTerminal tty;
  tty.Start({"init", "clear", "text  Files to modify ...", "column 40", "number 2", "end",
             "text Exception occured: x\\r\\nProgram is terminated.", "end", "where end"},
            "echo some old text", " > out");
  EXPECT_EQ(Position(tty.Report("end")), std::make_pair(1, 1)) << "redirected output moves nothing";
  EXPECT_EQ(tty.Screen().Cursor(), std::make_pair(1, 1));
  for (const std::string& row : tty.Screen().Screen()) EXPECT_EQ(row, Padded("")) << "cleared";
  EXPECT_EQ(ReadFile(tty.File("out")),
            " Files to modify ...2\r\nException occured: x\r\nProgram is terminated.\r\n");
}

TEST(ConsoleTerminal, KeysTypedBeforeStartAreKeptAndTheEchoIsAccountedFor) {
  DriverTerminal tty;
  tty.Start(
      {"pause 700", "init", "where start", "read", "save line", "where read", "text [after]"});
  ASSERT_TRUE(tty.Screen().WaitFor("$ d s"));
  tty.Screen().SendKeys({"early"});
  EXPECT_EQ(Position(tty.Report("start")), std::make_pair(6, 2)) << "behind the echo of the keys";
  tty.Screen().SendKeys({" late", "Enter"});
  EXPECT_EQ(tty.Report("line"), "early late");
  EXPECT_EQ(Position(tty.Report("read")), std::make_pair(1, 3));
  ASSERT_TRUE(tty.Screen().WaitFor("[after]"));
  const std::vector<std::string> screen = tty.Screen().Screen();
  EXPECT_EQ(screen[1], Padded("early late"));
  EXPECT_EQ(screen[2], Padded("[after]"));
  EXPECT_EQ(tty.Screen().Cursor(), std::make_pair(8, 3));
}

// ---------------------------------------------------------- own terminal

// The driver on a pseudo-terminal of 80 x 25 whose other end is the test.
class OwnTerminal {
 public:
  explicit OwnTerminal(const std::vector<std::string>& steps) {
    std::string text;
    for (const std::string& step : steps) text += step + "\n";
    harness::WriteFile(dir_ / "s", text);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string slave = ptsname(master_);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    ioctl(master_, TIOCSWINSZ, &size);
    child_ = fork();
    if (child_ == 0) {
      setsid();
      const int terminal = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
      if (terminal < 0) _exit(126);
      ioctl(terminal, TIOCSCTTY, 0);
      dup2(terminal, 0);
      dup2(terminal, 1);
      dup2(terminal, 2);
      if (chdir(dir_.Path().c_str()) != 0) _exit(126);
      execl(TOLVANIX_CONSOLE_DRIVER, TOLVANIX_CONSOLE_DRIVER, "s", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~OwnTerminal() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  OwnTerminal(const OwnTerminal&) = delete;
  OwnTerminal& operator=(const OwnTerminal&) = delete;

  // Reads what the driver shows until `text` has come (or a few seconds
  // passed); everything read so far.
  const std::string& ReadUntil(const std::string& text) {
    for (int attempt = 0; attempt < 500 && shown_.find(text) == std::string::npos; ++attempt) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 10) <= 0) continue;
      char buffer[512];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got > 0) shown_.append(buffer, static_cast<std::size_t>(got));
    }
    return shown_;
  }
  void Type(const std::string& keys) const {
    if (write(master_, keys.data(), keys.size()) < 0) ADD_FAILURE() << "typing";
  }
  std::string Report(const std::string& name) const { return WaitForFile(dir_ / name); }
  int ExitStatus() {
    int status = -1;
    waitpid(child_, &status, 0);
    child_ = -1;
    return status;
  }

 private:
  harness::TempDir dir_;
  int master_ = -1;
  pid_t child_ = -1;
  std::string shown_;
};

TEST(ConsoleOwnTerminal, NoAnswerPutsTheCursorAtTheStartOfTheBottomRow) {
  OwnTerminal tty({"init", "where start", "text x", "where end"});
  const std::string& shown = tty.ReadUntil("x");
  EXPECT_EQ(Position(tty.Report("start")), std::make_pair(1, 25));
  EXPECT_EQ(Position(tty.Report("end")), std::make_pair(2, 25));
  const std::size_t query = shown.find("\x1b[6n");
  ASSERT_NE(query, std::string::npos) << "the cursor query";
  EXPECT_NE(shown.find("\x1b[25;1H", query), std::string::npos) << "the cursor put there";
  EXPECT_EQ(tty.ExitStatus(), 0);
}

TEST(ConsoleOwnTerminal, KeysAroundTheReportAreKeptAndAPendingWrapFollowed) {
  // An arrow key and letters before the report, more letters behind it;
  // the report gives row 12, column 81: the wrap is pending in column 80.
  // All of it is typed at once, before the query, so that it is there in
  // time whatever the load of the machine.
  OwnTerminal tty({"init", "where start", "read", "save line", "where end"});
  tty.Type("\x1b[Aab\x1b[12;81Rcd");
  EXPECT_EQ(Position(tty.Report("start")), std::make_pair(80, 12));
  tty.Type("ef\n");
  EXPECT_EQ(tty.Report("line"), "\x1b[Aabcdef");
  // The terminal echoed "ef" and the line end: "e" went to the next row.
  EXPECT_EQ(Position(tty.Report("end")), std::make_pair(1, 14));
  EXPECT_EQ(tty.ExitStatus(), 0);
}

TEST(ConsoleOwnTerminal, FillAttributesBecomeColours) {
  OwnTerminal tty(
      {"init", "clear", "scroll 0 0 0 79 1 3D 1E", "scroll 1 0 1 79 1 20 9F", "text done"});
  tty.Type("\x1b[5;5R");
  const std::string& shown = tty.ReadUntil("done");
  // Clearing in 0x07 is the terminal's own default: no colour is set.
  const std::size_t query = shown.find("\x1b[6n");
  const std::size_t clear = shown.find("\x1b[2J", query);
  ASSERT_NE(query, std::string::npos);
  ASSERT_NE(clear, std::string::npos);
  EXPECT_EQ(shown.substr(query, clear - query).find('m'), std::string::npos)
      << "no colour set before the clearing";
  // Bright yellow on blue; bright white on bright blue; then the default
  // colours again for the program's own text.
  const std::size_t yellow = shown.find("\x1b[0;93;44m" + std::string(80, '='));
  EXPECT_NE(yellow, std::string::npos);
  const std::size_t blank = shown.find("\x1b[0;97;104m\x1b[80X", yellow);
  EXPECT_NE(blank, std::string::npos);
  const std::size_t reset = shown.find("\x1b[0m", blank);
  EXPECT_NE(reset, std::string::npos);
  EXPECT_LT(reset, shown.find("done"));
  EXPECT_EQ(tty.ExitStatus(), 0);
}

}  // namespace
