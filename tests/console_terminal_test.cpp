// The console on real terminals: in tmux, where the screen and the cursor
// can be compared with what the console library believes, and on a
// terminal of the test's own (a pseudo-terminal) whose every byte the test
// sees and that answers the cursor query as the test likes, or not at all.
// A test driver (driver/console_driver.cpp) runs the console operations
// step by step; the real binary shows what a user sees.
//
// The terminal is brought up to date from the library's screen a frame at
// a time, and completely when the driver waits, so every look at a screen
// waits for what it expects (or a few seconds) before it compares.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/harness.h"
#include "tests/support/hostile.h"

namespace {

using harness::Padded;
using harness::ReadFile;
using harness::Sandbox;

constexpr auto Step = std::chrono::milliseconds(10);
constexpr int Attempts = 500;  // a few seconds in steps

// Reads `read` until it gives `expected` (or a few seconds passed); the
// last value read.
template <typename Read, typename Value>
Value Eventually(Read read, const Value& expected) {
  Value value = read();
  for (int attempt = 0; attempt < Attempts && value != expected; ++attempt) {
    std::this_thread::sleep_for(Step);
    value = read();
  }
  return value;
}

// Waits for a file that the driver writes; empty when it never comes.
std::string WaitForFile(const std::string& path) {
  for (int attempt = 0; attempt < 10 * Attempts; ++attempt) {
    if (harness::Exists(path)) return ReadFile(path);
    std::this_thread::sleep_for(Step);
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

std::vector<std::string> ScreenOf(const harness::Terminal& terminal) { return terminal.Screen(); }

std::pair<int, int> CursorOf(const harness::Terminal& terminal) { return terminal.Cursor(); }

// Waits until a row of the screen is exactly `text`; its index, or -1.
int WaitForRow(const harness::Terminal& terminal, const std::string& text) {
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    const std::vector<std::string> screen = terminal.Screen();
    for (std::size_t row = 0; row < screen.size(); ++row) {
      if (screen[row] == Padded(text)) return static_cast<int>(row);
    }
    std::this_thread::sleep_for(Step);
  }
  return -1;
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
  void Release() const { Touch("go"); }
  void Touch(const std::string& name) const { harness::WriteFile(File(name), ""); }
  std::string File(const std::string& name) const { return sandbox_.Work / name; }
  std::string Report(const std::string& name) const { return WaitForFile(File(name)); }
  const harness::Terminal& Screen() const { return terminal_; }
  // The screen once it shows what the library's dump shows.
  std::vector<std::string> ScreenLike(const std::string& dump) const {
    return Eventually([this] { return ScreenOf(terminal_); }, DumpRows(dump));
  }
  std::pair<int, int> CursorAt(std::pair<int, int> expected) const {
    return Eventually([this] { return CursorOf(terminal_); }, expected);
  }

 private:
  Sandbox sandbox_;
  harness::Terminal terminal_;
};

// A step that makes the library ask the terminal where its cursor is: a
// scroll of part of the screen needs the screen's real rows (here a
// rectangle of blanks at the start of the bottom row).
const std::string AskingStep = "scroll 24 0 24 9 1 20 07";

TEST(ConsoleTerminal, OutputMovesAndScrollingLandWhereTheLibrarySays) {
  DriverTerminal tty;
  std::vector<std::string> steps = {"init",      "text First",
                                    "column 40", "number 12345",
                                    "end",       "text " + std::string(79, 'a'),
                                    "end",       "text " + std::string(79, 'b'),
                                    "end"};
  for (int line = 1; line <= 25; ++line) {
    steps.push_back("text line " + std::to_string(line));
    steps.push_back("end");
  }
  steps.insert(steps.end(), {"text status", "column 40", "number 7", "column 60", "text Done",
                             "move 0 3", "move 81 3", "where end", "dump screen"});
  tty.Start(steps);
  const std::string dump = tty.Report("screen");
  ASSERT_FALSE(dump.empty());

  // 29 rows went out below the command line on row 1: the screen scrolled
  // by 5 rows and every row now shown is one the library wrote.
  const std::vector<std::string> screen = tty.ScreenLike(dump);
  ASSERT_EQ(screen.size(), 25u);
  EXPECT_EQ(DumpRows(dump), screen);
  EXPECT_EQ(screen[0], Padded("line 2"));
  EXPECT_EQ(screen[23], Padded("line 25"));
  EXPECT_EQ(screen[24],
            Padded("status" + std::string(33, ' ') + "7" + std::string(19, ' ') + "Done"));
  EXPECT_EQ(Position(tty.Report("end")), std::make_pair(64, 25));
  EXPECT_EQ(tty.CursorAt({64, 25}), std::make_pair(64, 25));
}

TEST(ConsoleTerminal, AWrapPendingAtTheReportIsKept) {
  DriverTerminal tty;
  // 80 digits fill row 2 and leave the wrap pending there: tmux reports
  // column 81.
  tty.Start({"init", AskingStep, "where start", "text Y", "where after"}, "printf '%080d' 0");
  EXPECT_EQ(Position(tty.Report("start")), std::make_pair(80, 2));
  EXPECT_EQ(Position(tty.Report("after")), std::make_pair(2, 3));
  ASSERT_TRUE(tty.Screen().WaitFor("Y"));
  const std::vector<std::string> screen = tty.Screen().Screen();
  EXPECT_EQ(screen[1], std::string(80, '0'));
  EXPECT_EQ(screen[2], Padded("Y"));
  EXPECT_EQ(tty.CursorAt({2, 3}), std::make_pair(2, 3));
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
  const std::vector<std::string> screen = tty.ScreenLike(dump);
  EXPECT_EQ(DumpRows(dump), screen);
  EXPECT_EQ(screen[0], Padded("01cde56789"));
  EXPECT_EQ(screen[3], Padded("kl***pqrst"));
  EXPECT_EQ(screen[7], std::string(80, '='));
  EXPECT_EQ(screen[24], std::string(70, ' ') + std::string(10, '+'));
  EXPECT_EQ(screen[11], Padded(std::string(29, ' ') + "X" + std::string(40, ' ') + "++++++++++"));
  EXPECT_EQ(Position(tty.Report("end")), std::make_pair(31, 12));
  EXPECT_EQ(tty.CursorAt({31, 12}), std::make_pair(31, 12));
}

TEST(ConsoleTerminal, FullWidthScrollingMovesWhatWasThereBefore) {
  DriverTerminal tty;
  // "before" stands on row 2, unknown to the library; the terminal itself
  // moves it up.
  tty.Start({"init", "scroll 0 0 2 79 1 2D 07", "where end"}, "echo before");
  EXPECT_EQ(Position(tty.Report("end")), std::make_pair(1, 3));
  ASSERT_TRUE(tty.Screen().WaitFor("-----"));
  const std::vector<std::string> screen = tty.Screen().Screen();
  EXPECT_EQ(screen[0], Padded("before"));
  EXPECT_EQ(screen[2], std::string(80, '-'));
  EXPECT_EQ(tty.CursorAt({1, 3}), std::make_pair(1, 3));
}

TEST(ConsoleTerminal, RedirectedOutputGetsTheTextsAndTheTerminalTheScreen) {
  DriverTerminal tty;
  tty.Start({"init", "clear", "text  Files to modify ...", "column 40", "number 2", "end",
             "text Exception occured: x\\r\\nProgram is terminated.", "end", "where end"},
            "echo some old text", " > out");
  EXPECT_EQ(Position(tty.Report("end")), std::make_pair(1, 1)) << "redirected output moves nothing";
  EXPECT_EQ(tty.CursorAt({1, 1}), std::make_pair(1, 1));
  const std::vector<std::string> cleared(25, Padded(""));
  EXPECT_EQ(Eventually([&] { return ScreenOf(tty.Screen()); }, cleared), cleared);
  EXPECT_EQ(ReadFile(tty.File("out")),
            " Files to modify ...2\r\nException occured: x\r\nProgram is terminated.\r\n");
}

// A counter drawn a frame at a time: its last value shows once the driver
// waits, as before a keyboard read.
TEST(ConsoleTerminal, TheCounterShowsItsLastValueOnceTheProgramWaits) {
  DriverTerminal tty;
  tty.Start({"init", "clear", "text Processing", "count 5000 40", "where end"});
  EXPECT_EQ(Position(tty.Report("end")), std::make_pair(44, 1));
  EXPECT_EQ(WaitForRow(tty.Screen(), "Processing" + std::string(29, ' ') + "5000"), 0);
  EXPECT_EQ(tty.CursorAt({44, 1}), std::make_pair(44, 1));
}

TEST(ConsoleTerminal, KeysTypedBeforeTheLibraryAsksAreKeptAndTheEchoIsAccountedFor) {
  DriverTerminal tty;
  tty.Start({"init", "where ready", "wait typed", AskingStep, "where start", "read", "save line",
             "where read", "text [after]"});
  ASSERT_FALSE(tty.Report("ready").empty()) << "the driver runs: the terminal echoes keys";
  tty.Screen().SendKeys({"early"});
  ASSERT_TRUE(tty.Screen().WaitFor("early")) << "echoed by the terminal";
  tty.Touch("typed");
  EXPECT_EQ(Position(tty.Report("start")), std::make_pair(6, 2)) << "behind the echo of the keys";
  tty.Screen().SendKeys({" late", "Enter"});
  EXPECT_EQ(tty.Report("line"), "early late");
  EXPECT_EQ(Position(tty.Report("read")), std::make_pair(1, 3));
  ASSERT_TRUE(tty.Screen().WaitFor("[after]"));
  const std::vector<std::string> screen = tty.Screen().Screen();
  EXPECT_EQ(screen[1], Padded("early late"));
  EXPECT_EQ(screen[2], Padded("[after]"));
  EXPECT_EQ(tty.CursorAt({8, 3}), std::make_pair(8, 3));
}

// Keys that the library read with its cursor report, and the driver never
// read, reach the shell when the driver ends, after a fault report too.
TEST(ConsoleTerminal, KeysTheLibraryTookGoBackToTheShell) {
  struct Case {
    const char* Name;
    std::vector<std::string> Steps;
    const char* LastText;
  };
  const Case cases[] = {
      {"at the end", {"init", "where ready", "wait typed", AskingStep, "text finished", "end"},
       "finished"},
      {"at a fault report",
       {"init", "where ready", "wait typed", AskingStep, "fault"},
       "Program is terminated."},
  };
  for (const Case& test : cases) {
    DriverTerminal tty;
    tty.Start(test.Steps);
    ASSERT_FALSE(tty.Report("ready").empty()) << test.Name;
    tty.Screen().SendKeys({"echo typed", "Enter"});
    ASSERT_TRUE(tty.Screen().WaitFor("echo typed")) << test.Name;
    tty.Touch("typed");
    ASSERT_TRUE(tty.Screen().WaitFor(test.LastText)) << test.Name;
    tty.Release();
    const int ran = WaitForRow(tty.Screen(), "typed");
    ASSERT_GT(ran, 1) << test.Name << ": the shell ran the keys";
    // Once: the driver's last row, the shell's line with the keys, its
    // output and its next prompt; nothing of them given back shown again.
    const std::vector<std::string> screen = tty.Screen().Screen();
    const std::vector<std::string> after(screen.begin() + ran - 2, screen.begin() + ran + 2);
    EXPECT_EQ(after, (std::vector<std::string>{Padded(test.LastText), Padded("$ echo typed"),
                                               Padded("typed"), Padded("$")}))
        << test.Name;
  }
}

// ------------------------------------------------------ the real program

using harness::Row;

// FOUND.000 (read-only, 2048 bytes), FOUND.001 (512 bytes) and the
// directory FOUND.002.
void MakeTypicalDirectory(const Sandbox& sandbox) {
  harness::WriteFile(sandbox.Work / "FOUND.000", std::string(2048, 'a'), 0444);
  harness::WriteFile(sandbox.Work / "FOUND.001", std::string(512, 'b'));
  mkdir((sandbox.Work / "FOUND.002").c_str(), 0755);
}

// The full display of a run in that directory.
const std::vector<std::string>& TypicalScreen() {
  static const std::vector<std::string> rows = {
      Row(harness::StarLine),
      Row(harness::BannerLine),
      Row(harness::StarLine),
      Row(harness::TypeHelpLine),
      Row(harness::TypeQuietLine),
      Row(harness::StarLine),
      Row(""),
      Row(""),
      Row(" Files to modify ...", "2"),
      Row(" ReadOnly file(s) found...", "1", "Attr. changed."),
      Row(" Processing loop 1/1 ...", "2", "Done"),
  };
  return rows;
}

void ExpectRows(const std::vector<std::string>& screen, const std::vector<std::string>& expected,
                const std::string& what) {
  ASSERT_GE(screen.size(), expected.size()) << what;
  for (std::size_t row = 0; row < expected.size(); ++row) {
    EXPECT_EQ(screen[row], expected[row]) << what << ", row " << row + 1;
  }
}

// A terminal whose shell has TERM set to `term` (tmux emulates the same
// terminal whatever the shell is told).
class ShellTerminal {
 public:
  explicit ShellTerminal(const std::string& term = "")
      : terminal_(sandbox_.Work.Path(), sandbox_.State.Path()) {
    if (!term.empty()) {
      terminal_.Type("export TERM=" + term);
      terminal_.Reset();
    }
  }
  const Sandbox& Box() const { return sandbox_; }
  const harness::Terminal& Screen() const { return terminal_; }

  // Types `command` behind a gate (a FIFO the shell reads first), types
  // `keys` and Enter while the shell waits there, and opens the gate once
  // the terminal has echoed them: the program starts with the keys typed
  // ahead and not read.
  void TypeAhead(const std::string& command, const std::string& keys) const {
    const std::string gate = sandbox_.State / "gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    terminal_.Type("read -r _ < " + gate + "; " + command);
    int fd = -1;
    for (int attempt = 0; attempt < Attempts && fd < 0; ++attempt) {
      fd = open(gate.c_str(), O_WRONLY | O_NONBLOCK);  // once the shell waits at the gate
      if (fd < 0) std::this_thread::sleep_for(Step);
    }
    ASSERT_GE(fd, 0) << "the shell never reached the gate";
    terminal_.SendKeys({keys, "Enter"});
    const bool echoed = terminal_.WaitFor(keys);
    EXPECT_EQ(write(fd, "\n", 1), 1);
    close(fd);
    ASSERT_TRUE(echoed) << "the keys reached the terminal";
  }

 private:
  Sandbox sandbox_;
  harness::Terminal terminal_;
};

// Capable terminals show the typical run and the help screen cell for cell
// the same.
TEST(ConsoleTerminalTypes, TheRunAndTheHelpScreenLookTheSameOnEveryCapableTerminal) {
  for (const char* term : {"xterm-256color", "screen-256color", "tmux-256color", "linux", "vt100"}) {
    ShellTerminal tty(term);
    MakeTypicalDirectory(tty.Box());
    tty.Screen().Start("");
    ASSERT_EQ(tty.Screen().WaitForExit(), 0) << term;
    std::vector<std::string> expected = TypicalScreen();
    expected.push_back(Row("$"));
    expected.resize(25, Padded(""));
    ExpectRows(Eventually([&] { return ScreenOf(tty.Screen()); }, expected), expected,
               std::string(term) + " run");
    EXPECT_EQ(tty.Screen().Cursor(), std::make_pair(3, 12)) << term;
    EXPECT_TRUE(harness::Exists(tty.Box().Work / "000")) << term;

    tty.Screen().Reset();
    tty.Screen().Start("'/?'");
    ASSERT_TRUE(tty.Screen().WaitFor("continue...")) << term;
    const int promptRow = static_cast<int>(harness::HelpLines.size()) + 1;
    const std::pair<int, int> behindPrompt{static_cast<int>(harness::HelpPrompt.size()) + 1,
                                           promptRow};
    EXPECT_EQ(Eventually([&] { return CursorOf(tty.Screen()); }, behindPrompt), behindPrompt)
        << term;
    std::vector<std::string> help;
    for (const std::string& line : harness::HelpLines) help.push_back(Padded(line));
    help.push_back(Padded(harness::HelpPrompt));
    ExpectRows(tty.Screen().Screen(), help, std::string(term) + " help");
    tty.Screen().SendKeys({"Enter"});
    EXPECT_EQ(tty.Screen().WaitForExit(), 0) << term;
    EXPECT_EQ(WaitForRow(tty.Screen(), "$"), promptRow) << term << ": the prompt on the row below";
    EXPECT_EQ(tty.Screen().Cursor(), std::make_pair(3, promptRow + 1)) << term;
  }
}

// A command typed for the shell while the program works runs once the
// program has ended: the library never reads those keys, or gives them
// back.
TEST(ConsoleTypeahead, ACommandTypedAheadRunsInTheShellAfterTheProgram) {
  struct Case {
    const char* Name;
    const char* Arguments;
    mode_t Mode;  // of the one file FOUND.000; 0: the typical directory
    std::vector<std::string> Rows;  // rows the program leaves, in order
  };
  const Case cases[] = {
      {"full display", "", 0, TypicalScreen()},
      {"quiet", "/q", 0644, {Row(" TOLVANIX is working..."), Row(" Done")}},
      {"quiet, read-only files",
       "/q",
       0444,
       {Row(" TOLVANIX is working..."), Row(" ReadOnly file(s) found...", "1", "Attr. changed."),
        Row(" Done")}},
  };
  for (const Case& test : cases) {
    ShellTerminal tty;
    if (test.Mode == 0) {
      MakeTypicalDirectory(tty.Box());
    } else {
      harness::WriteFile(tty.Box().Work / "FOUND.000", "x", test.Mode);
    }
    tty.TypeAhead(std::string("t ") + test.Arguments, "echo typed");
    ASSERT_EQ(tty.Screen().WaitForExit(), 0) << test.Name;
    const int typed = WaitForRow(tty.Screen(), "typed");
    ASSERT_NE(typed, -1) << test.Name << ": the shell ran the command";
    // The program's rows stand in order above the command's output.
    const std::vector<std::string> screen = tty.Screen().Screen();
    std::size_t next = 0;
    for (int row = 0; row < typed && next < test.Rows.size(); ++row) {
      if (screen[static_cast<std::size_t>(row)] == test.Rows[next]) ++next;
    }
    EXPECT_EQ(next, test.Rows.size()) << test.Name << ": the program's rows, intact";
    EXPECT_EQ(screen[static_cast<std::size_t>(typed) - 1], Padded("$ echo typed")) << test.Name;
  }
}

TEST(ConsoleTypeahead, KeysTypedAtTheHelpScreenAfterItsEnterRunInTheShell) {
  ShellTerminal tty;
  tty.Screen().Start("'/?'");
  ASSERT_TRUE(tty.Screen().WaitFor("continue..."));
  tty.Screen().SendKeys({"Enter", "echo typed", "Enter"});
  EXPECT_EQ(tty.Screen().WaitForExit(), 0);
  EXPECT_NE(WaitForRow(tty.Screen(), "typed"), -1) << "the shell ran the command";
}

// A line typed before the help screen came ends it, echoed at the prompt
// as if typed there: the prompt row stays, and the cursor goes to the row
// below, where the shell's prompt follows.
TEST(ConsoleTypeahead, ALineTypedAheadEndsTheHelpScreenEchoedAtItsPrompt) {
  ShellTerminal tty;
  tty.TypeAhead("t '/?'", "typed ahead");
  ASSERT_EQ(tty.Screen().WaitForExit(), 0);
  const int promptRow = static_cast<int>(harness::HelpLines.size()) + 1;
  EXPECT_EQ(WaitForRow(tty.Screen(), "$"), promptRow);
  std::vector<std::string> help;
  for (const std::string& line : harness::HelpLines) help.push_back(Padded(line));
  help.push_back(Padded(harness::HelpPrompt + "typed ahead"));
  help.push_back(Padded("$"));
  help.push_back(Padded(""));
  ExpectRows(tty.Screen().Screen(), help, "help");
  EXPECT_EQ(tty.Screen().Cursor(), std::make_pair(3, promptRow + 1));
}

// ------------------------------------------------- runs the user disturbs

constexpr int RunFiles = 5000;
// A run of them ends in well under a second: one that takes this long hangs.
constexpr int RunSeconds = 10;

// `count` files FOUND.000000 ... of one byte each.
void MakeFiles(const Sandbox& sandbox, int count) {
  for (int at = 0; at < count; ++at) {
    char name[24];
    std::snprintf(name, sizeof name, "FOUND.%06d", at);
    harness::WriteFile(sandbox.Work / name, "x");
  }
}

bool AllRenamed(const Sandbox& sandbox) {
  for (const auto& entry : harness::Snapshot(sandbox.Work.Path())) {
    if (entry.first.starts_with("FOUND.")) return false;
  }
  return true;
}

// The process whose program is the built tolvanix among the descendants
// of `parent`; 0 when there is none.
pid_t ProgramAmong(pid_t parent) {
  const std::string children = ReadFile("/proc/" + std::to_string(parent) + "/task/" +
                                        std::to_string(parent) + "/children");
  std::istringstream list(children);
  pid_t child = 0;
  while (list >> child) {
    std::array<char, 4096> target{};
    const std::string exe = "/proc/" + std::to_string(child) + "/exe";
    const ssize_t length = readlink(exe.c_str(), target.data(), target.size() - 1);
    if (length > 0 && std::string(target.data(), static_cast<std::size_t>(length)) == TOLVANIX_BINARY) {
      return child;
    }
    if (const pid_t below = ProgramAmong(child); below != 0) return below;
  }
  return 0;
}

// The state letter of /proc/PID/stat (R, S, T, Z ...); 0 when it is gone.
char ProcessState(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = status.rfind(')');
  return close != std::string::npos && close + 2 < status.size() ? status[close + 2] : 0;
}

// The threads of a process, by id.
std::vector<std::string> Threads(pid_t pid) {
  std::vector<std::string> ids;
  for (const auto& entry : harness::Snapshot("/proc/" + std::to_string(pid) + "/task")) {
    ids.push_back(entry.first);
  }
  return ids;
}

// tmux of the given size whose directory holds `files` files; the run it
// starts is killed at the end if it is still there.
class RunTerminal {
 public:
  RunTerminal(int columns, int rows, int files)
      : terminal_(sandbox_.Work.Path(), sandbox_.State.Path(), columns, rows) {
    MakeFiles(sandbox_, files);
  }
  // A run that is still there (hung, stopped) is killed, wherever the
  // shell started it.
  ~RunTerminal() {
    const pid_t shell = terminal_.ShellPid();
    for (pid_t left = ProgramAmong(shell); shell > 0 && left != 0; left = ProgramAmong(shell)) {
      kill(left, SIGKILL);
      while (ProcessState(left) != 0 && ProcessState(left) != 'Z') {
        std::this_thread::sleep_for(Step);
      }
    }
  }
  RunTerminal(const RunTerminal&) = delete;
  RunTerminal& operator=(const RunTerminal&) = delete;
  const Sandbox& Box() const { return sandbox_; }
  const harness::Terminal& Screen() const { return terminal_; }

  // Types the command line and waits until the program runs; its pid, 0
  // when it never came.
  pid_t Start(const std::string& commandLine) {
    program_ = 0;
    terminal_.Type(commandLine);
    const pid_t shell = terminal_.ShellPid();
    for (int attempt = 0; attempt < 5 * Attempts && program_ == 0; ++attempt) {
      program_ = ProgramAmong(shell);
      if (program_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return program_;
  }
  // Starts the run and stops the terminal's output (Ctrl-S) at once: the
  // program is held in its next write to the terminal until Release.
  pid_t StartHeld(const std::string& commandLine) {
    const pid_t pid = Start(commandLine);
    terminal_.SendKeys({"C-s"});
    return pid;
  }
  void Release() const { terminal_.SendKeys({"C-q"}); }

  // The screen's first `count` rows, and the rest.
  std::pair<std::vector<std::string>, std::vector<std::string>> Split(std::size_t count) const {
    std::vector<std::string> screen = terminal_.Screen();
    count = std::min(count, screen.size());
    std::vector<std::string> rest(screen.begin() + static_cast<std::ptrdiff_t>(count), screen.end());
    screen.resize(count);
    return {screen, rest};
  }

 private:
  Sandbox sandbox_;
  harness::Terminal terminal_;
  pid_t program_ = 0;
};

// The rows a run of `files` files leaves at the given size, undisturbed,
// above the shell's prompt.
std::vector<std::string> UndisturbedScreen(int columns, int rows, int files) {
  RunTerminal tty(columns, rows, files);
  tty.Screen().Start("");
  EXPECT_EQ(tty.Screen().WaitForExit(RunSeconds), 0);
  return tty.Split(static_cast<std::size_t>(tty.Screen().Cursor().second - 1)).first;
}


// The program's rows are `above`, the rows from the shell's prompt on
// begin with `below` (once the shell has shown them).
void ExpectFinalScreen(const RunTerminal& tty, const std::vector<std::string>& above,
                       const std::vector<std::string>& below, const std::string& what) {
  std::vector<std::string> wanted;
  const std::size_t width = above.empty() ? 80 : above.front().size();
  for (const std::string& row : below) wanted.push_back(Padded(row, width));
  const auto shownBelow = [&] {
    std::vector<std::string> rows = tty.Split(above.size()).second;
    rows.resize(std::min(rows.size(), wanted.size()));
    return rows;
  };
  EXPECT_EQ(Eventually(shownBelow, wanted), wanted) << what;
  EXPECT_EQ(tty.Split(above.size()).first, above) << what;
}

// A run held by a stalled terminal, or disturbed by keys, a stop or the
// end of its job, ends as an undisturbed run does: exit 0, every file
// renamed, the screen cell for cell the same and nothing typed in it; the
// keys reach the shell afterwards, once. While the terminal is stalled,
// the program is held, one thread waiting for the terminal.
TEST(ConsoleDisturbedRun, EndsWithTheScreenOfAnUndisturbedRun) {
  struct Case {
    const char* Name;
    int Columns;
    int Rows;
    std::vector<std::vector<std::string>> KeysWhileHeld;  // each a send-keys
    std::vector<std::string> Below;  // the rows from the shell's prompt on, when given
  };
  const Case cases[] = {
      {"stalled 80x25", 80, 25, {}, {"$"}},
      {"stalled 40x10", 40, 10, {}, {"$"}},
      {"keys typed", 80, 25, {{"abc"}}, {"$ abc"}},
      {"a line typed", 80, 25, {{"echo typed", "Enter"}}, {"$ echo typed", "typed", "$"}},
  };
  std::map<std::pair<int, int>, std::vector<std::string>> undisturbed;
  for (const Case& test : cases) {
    auto& expected = undisturbed[{test.Columns, test.Rows}];
    if (expected.empty()) expected = UndisturbedScreen(test.Columns, test.Rows, RunFiles);
    ASSERT_FALSE(expected.empty()) << test.Name;

    RunTerminal tty(test.Columns, test.Rows, RunFiles);
    const pid_t program = tty.StartHeld("t");
    ASSERT_NE(program, 0) << test.Name;
    for (const std::vector<std::string>& keys : test.KeysWhileHeld) tty.Screen().SendKeys(keys);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Eventually([&] { return ProcessState(program); }, 'S'), 'S')
        << test.Name << ": held in its write";
    EXPECT_EQ(Threads(program), std::vector<std::string>{std::to_string(program)}) << test.Name;
    tty.Release();
    ASSERT_EQ(tty.Screen().WaitForExit(RunSeconds), 0) << test.Name;
    EXPECT_TRUE(AllRenamed(tty.Box())) << test.Name;
    ExpectFinalScreen(tty, expected, test.Below, test.Name);
  }
}

// Stopped with Ctrl-Z while held and continued with fg, the run gives the
// terminal back while it is stopped, draws its whole screen again over
// what the shell wrote meanwhile, and ends as an undisturbed run.
TEST(ConsoleDisturbedRun, AStoppedRunRedrawsItsScreenWhenContinued) {
  const std::vector<std::string> expected = UndisturbedScreen(80, 25, RunFiles);
  RunTerminal tty(80, 25, RunFiles);
  // Not in the shell function t: the rest of a function goes on when a
  // command of it stops. fg answers the job's exit status.
  const pid_t program = tty.StartHeld(TOLVANIX_BINARY);
  ASSERT_NE(program, 0);
  tty.Screen().SendKeys({"C-z"});
  EXPECT_EQ(Eventually([&] { return ProcessState(program); }, 'T'), 'T') << "stopped";
  tty.Release();
  ASSERT_TRUE(tty.Screen().WaitFor("Stopped")) << "the shell took the terminal";
  const std::string status = tty.Box().State / "status";
  tty.Screen().Type("fg; echo $? > " + status);
  ASSERT_EQ(Eventually([&] { return ReadFile(status); }, std::string("0\n")), "0\n");
  EXPECT_TRUE(AllRenamed(tty.Box()));
  ExpectFinalScreen(tty, expected, {"$"}, "continued");
}

// Ctrl-C ends a run by SIGINT (exit status 130 for the shell), and the
// terminal has its settings as before; so has it after a fault report, and
// after a run in the background, which the terminal never stops.
TEST(ConsoleDisturbedRun, TheTerminalsSettingsAreTheSameAfterwards) {
  RunTerminal tty(80, 25, RunFiles);
  const std::string before = tty.Box().Work / "before";
  const std::string after = tty.Box().Work / "after";
  const std::string status = tty.Box().Work / "status";
  tty.Screen().Type("stty -g > " + before);
  // The program under a shell that only notes the signal, so that the
  // status is recorded.
  const pid_t program =
      tty.StartHeld("bash -c 'trap : INT; \"$0\"; echo $? > " + status + "' " TOLVANIX_BINARY);
  ASSERT_NE(program, 0);
  tty.Screen().SendKeys({"C-c"});
  tty.Release();
  EXPECT_EQ(Eventually([&] { return ReadFile(status); }, std::string("130\n")), "130\n");
  tty.Screen().Type("stty -g > " + after);
  ASSERT_EQ(Eventually([&] { return ReadFile(after); }, ReadFile(before)), ReadFile(before));
  EXPECT_FALSE(ReadFile(before).empty());

  // A fault report ends the process through DosExit too.
  unlink(after.c_str());
  harness::WriteFile(tty.Box().State / "fault", "init\nclear\nfault\n");
  tty.Screen().Type(std::string(TOLVANIX_CONSOLE_DRIVER) + " " + (tty.Box().State / "fault") +
                    "; stty -g > " + after);
  EXPECT_EQ(Eventually([&] { return ReadFile(after); }, ReadFile(before)), ReadFile(before))
      << "after a fault report";
  EXPECT_TRUE(tty.Screen().WaitFor("Program is terminated."));

  unlink(after.c_str());
  tty.Screen().Reset();
  // The shell waits for a foreground command meanwhile, with the
  // terminal's settings as found (at its prompt, it turns echo off itself).
  tty.Screen().Start("/q & sleep 2");
  EXPECT_EQ(tty.Screen().WaitForExit(RunSeconds), 0) << "a background run ends, never stopped";
  EXPECT_TRUE(AllRenamed(tty.Box()));
  tty.Screen().Type("stty -g > " + after);
  EXPECT_EQ(Eventually([&] { return ReadFile(after); }, ReadFile(before)), ReadFile(before));
}

// A full display in the background: it writes to the terminal (without
// TOSTOP) and changes none of its settings.
TEST(ConsoleDisturbedRun, AFullDisplayInTheBackgroundIsNeverStopped) {
  RunTerminal tty(80, 25, RunFiles);
  tty.Screen().Start("& sleep 2");
  EXPECT_EQ(tty.Screen().WaitForExit(RunSeconds), 0);
  EXPECT_TRUE(AllRenamed(tty.Box()));
}

// Runs at 40 x 10 repeated often enough that a hang in one run of three
// could not pass: each ends, with the same screen.
TEST(ConsoleDisturbedRun, RepeatedSmallTerminalRunsAllEnd) {
  const std::vector<std::string> expected = UndisturbedScreen(40, 10, RunFiles);
  ASSERT_FALSE(expected.empty());
  RunTerminal tty(40, 10, 0);
  for (int run = 1; run <= 12; ++run) {
    MakeFiles(tty.Box(), RunFiles);
    tty.Screen().Reset();
    tty.Screen().Start("");
    ASSERT_EQ(tty.Screen().WaitForExit(RunSeconds), 0) << "run " << run;
    ExpectFinalScreen(tty, expected, {"$"}, "run " + std::to_string(run));
    for (const auto& entry : harness::Snapshot(tty.Box().Work.Path())) {
      unlink((tty.Box().Work / entry.first).c_str());
    }
  }
}

// --------------------------------------------- signals, stops and resizes

// Drive C: of the sandbox held by the test, as another run holds it: a run
// started meanwhile says so and waits, its terminal taken, until Release.
// So a signal or a resize always comes during the run.
class DriveCHeld {
 public:
  explicit DriveCHeld(const Sandbox& sandbox) {
    mkdir((sandbox.State / "tolvanix").c_str(), 0700);
    mkdir(sandbox.DriveC().c_str(), 0700);
    // Not inherited by tmux, which the test starts meanwhile.
    fd_ = open(sandbox.DriveC().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "drive C: is not held";
  }
  ~DriveCHeld() { Release(); }
  DriveCHeld(const DriveCHeld&) = delete;
  DriveCHeld& operator=(const DriveCHeld&) = delete;
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Waits up to `seconds` until `done` answers true.
template <typename Done>
bool Within(int seconds, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(Step);
  }
  return true;
}

bool WaitsForDriveC(pid_t program) {
  return Within(RunSeconds, [&] { return hostile::WaitsForALock(program); });
}

// Whether the pane's terminal echoes now, as its settings say.
bool Echoes(const harness::Terminal& terminal) {
  const std::string tty = "/proc/" + std::to_string(terminal.ShellPid()) + "/fd/0";
  const int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios modes{};
  const bool echoes = fd >= 0 && tcgetattr(fd, &modes) == 0 && (modes.c_lflag & ECHO) != 0;
  if (fd >= 0) close(fd);
  return echoes;
}

// The size of the pane's terminal as the programs in it see it; tmux may
// give it a moment after it resized the window.
std::pair<int, int> PaneSize(const harness::Terminal& terminal) {
  const std::string tty = "/proc/" + std::to_string(terminal.ShellPid()) + "/fd/0";
  const int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  winsize size{};
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0) size = winsize{};
  if (fd >= 0) close(fd);
  return {size.ws_col, size.ws_row};
}

bool Ended(pid_t pid) { return ProcessState(pid) == 0 || ProcessState(pid) == 'Z'; }

// A run ended by a signal whose default action ends the process gives the
// terminal its settings back first and then ends by that signal: echo is
// off while it runs, and `stty -g` shows the same settings before and
// after. The program runs under a shell that only records its status, so
// that the interactive shell, which puts back the settings of a job killed
// by a signal, is not what gives them back.
TEST(ConsoleSignals, EndingSignalsGiveTheTerminalsSettingsBack) {
  RunTerminal tty(80, 25, 10);
  DriveCHeld held(tty.Box());
  const std::string before = tty.Box().Work / "before";
  const std::string after = tty.Box().Work / "after";
  const std::string status = tty.Box().Work / "status";
  tty.Screen().Type("stty -g > " + before);
  ASSERT_TRUE(Within(RunSeconds, [&] { return !ReadFile(before).empty(); }));
  const int signals[] = {SIGTERM,   SIGABRT, SIGALRM,  SIGHUP,   SIGINT,     SIGQUIT,
                         SIGUSR1,   SIGUSR2, SIGXCPU,  SIGVTALRM, SIGPROF,   SIGPOLL,
                         SIGSTKFLT, SIGPWR,  SIGSYS,   SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
  for (const int signal : signals) {
    const std::string name = "signal " + std::to_string(signal);
    unlink(after.c_str());
    unlink(status.c_str());
    const pid_t program = tty.Start("bash -c 'ulimit -c 0; \"$0\"; echo $? > " + status + "' " +
                                    TOLVANIX_BINARY);
    ASSERT_NE(program, 0) << name;
    ASSERT_TRUE(WaitsForDriveC(program)) << name;
    EXPECT_FALSE(Echoes(tty.Screen())) << name << ": no echo while it runs";
    kill(program, signal);
    const std::string ended = std::to_string(128 + signal) + "\n";
    EXPECT_EQ(Eventually([&] { return ReadFile(status); }, ended), ended) << name;
    tty.Screen().Type("stty -g > " + after);
    EXPECT_EQ(Eventually([&] { return ReadFile(after); }, ReadFile(before)), ReadFile(before))
        << name;
  }
}

// A SIGTERM that comes while the settings change, right after the echo
// went off or right before it comes back on (timed by an interposer of
// tcsetattr), still finds them to give back.
TEST(ConsoleSignals, ASignalWhileTheSettingsChangeGivesThemBack) {
  RunTerminal tty(80, 25, 10);
  const std::string before = tty.Box().Work / "before";
  const std::string after = tty.Box().Work / "after";
  const std::string status = tty.Box().Work / "status";
  tty.Screen().Type("stty -g > " + before);
  ASSERT_TRUE(Within(RunSeconds, [&] { return !ReadFile(before).empty(); }));
  for (const char* window : {"off", "on"}) {
    unlink(after.c_str());
    unlink(status.c_str());
    tty.Screen().Type(std::string("bash -c 'ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 "
                                  "LD_PRELOAD=") +
                      TOLVANIX_SIGNAL_WINDOW + " TOLVANIX_SIGNAL_WINDOW=" + window +
                      " \"$0\"; echo $? > " + status + "' " + TOLVANIX_BINARY);
    EXPECT_EQ(Eventually([&] { return ReadFile(status); }, std::string("143\n")), "143\n")
        << "echo going " << window;
    tty.Screen().Type("stty -g > " + after);
    EXPECT_EQ(Eventually([&] { return ReadFile(after); }, ReadFile(before)), ReadFile(before))
        << "echo going " << window;
  }
}

// A signal that was ignored when the program started, as nohup leaves
// SIGHUP, stays ignored: the run finishes.
TEST(ConsoleSignals, AnIgnoredSignalLeavesTheRunGoing) {
  for (const char* name : {"HUP", "TERM"}) {
    RunTerminal tty(80, 25, 10);
    DriveCHeld held(tty.Box());
    const pid_t program = tty.Start(std::string("(trap '' ") + name + "; t)");
    ASSERT_NE(program, 0) << name;
    ASSERT_TRUE(WaitsForDriveC(program)) << name;
    kill(program, std::string(name) == "HUP" ? SIGHUP : SIGTERM);
    held.Release();
    EXPECT_EQ(tty.Screen().WaitForExit(RunSeconds), 0) << name;
    EXPECT_TRUE(AllRenamed(tty.Box())) << name;
  }
}

// Stopped from outside while it waits (SIGSTOP, which cannot be caught, so
// echo stays off meanwhile), sent to the background and continued, the run
// gives the settings back from the background at its end, and ends.
TEST(ConsoleSignals, ARunStoppedAndContinuedInTheBackgroundEnds) {
  RunTerminal tty(80, 25, 10);
  DriveCHeld held(tty.Box());
  const pid_t program = tty.Start(TOLVANIX_BINARY);
  ASSERT_NE(program, 0);
  ASSERT_TRUE(WaitsForDriveC(program));
  kill(program, SIGSTOP);
  ASSERT_TRUE(tty.Screen().WaitFor("Stopped"));
  tty.Screen().Type("bg");
  kill(program, SIGCONT);
  held.Release();
  EXPECT_TRUE(Within(RunSeconds, [&] { return Ended(program); }))
      << "the run ends; its state: " << ProcessState(program);
  EXPECT_TRUE(AllRenamed(tty.Box()));
}

// Under a shell that leaves the terminal's settings alone (dash, which has
// no line editing), a run stopped again and again gives the echo back at
// each stop and takes it again when it goes on in the foreground: by
// Ctrl-Z twice, then by SIGTTIN and SIGTTOU.
TEST(ConsoleSignals, EachStopGivesTheEchoBackAndEachFgTakesItAgain) {
  RunTerminal tty(80, 25, 10);
  DriveCHeld held(tty.Box());
  tty.Screen().Type("exec dash -i");
  const std::string status = tty.Box().Work / "status";
  const pid_t program = tty.Start(TOLVANIX_BINARY);
  ASSERT_NE(program, 0);
  ASSERT_TRUE(WaitsForDriveC(program));
  EXPECT_FALSE(Echoes(tty.Screen())) << "no echo while it runs";
  const std::vector<std::pair<const char*, int>> stops = {
      {"Ctrl-Z", SIGTSTP}, {"Ctrl-Z again", SIGTSTP}, {"SIGTTIN", SIGTTIN}, {"SIGTTOU", SIGTTOU}};
  for (std::size_t at = 0; at < stops.size(); ++at) {
    const auto& [name, signal] = stops[at];
    if (signal == SIGTSTP) {
      tty.Screen().SendKeys({"C-z"});
    } else {
      kill(program, signal);
    }
    ASSERT_EQ(Eventually([&] { return ProcessState(program); }, 'T'), 'T') << name;
    EXPECT_TRUE(Eventually([&] { return Echoes(tty.Screen()); }, true)) << name << ": echo at the stop";
    tty.Screen().Type(at + 1 < stops.size() ? "fg" : "fg; echo $? > " + status);
    EXPECT_FALSE(Eventually([&] { return Echoes(tty.Screen()); }, false))
        << name << ": no echo once it goes on";
    EXPECT_TRUE(WaitsForDriveC(program)) << name;
  }
  held.Release();
  EXPECT_EQ(Eventually([&] { return ReadFile(status); }, std::string("0\n")), "0\n");
  EXPECT_TRUE(AllRenamed(tty.Box()));
}

// While a run waits for drive C:, its line says so and the cursor stands
// at the start of the row below, in both display modes.
TEST(ConsoleSignals, TheCursorStandsBelowTheWaitingLine) {
  for (const char* arguments : {"", "/q"}) {
    RunTerminal tty(80, 25, 10);
    DriveCHeld held(tty.Box());
    const pid_t program = tty.Start(std::string("t ") + arguments);
    ASSERT_NE(program, 0) << arguments;
    ASSERT_TRUE(WaitsForDriveC(program)) << arguments;
    const std::string waiting = " TOLVANIX is waiting for another run on drive C: (process " +
                                std::to_string(getpid()) + ")...";
    const int row = WaitForRow(tty.Screen(), waiting);
    ASSERT_NE(row, -1) << "mode \"" << arguments << "\": the waiting line is shown";
    const std::pair<int, int> below{1, row + 2};
    EXPECT_EQ(Eventually([&] { return CursorOf(tty.Screen()); }, below), below)
        << "mode \"" << arguments << "\"";
    held.Release();
    EXPECT_EQ(tty.Screen().WaitForExit(RunSeconds), 0) << arguments;
  }
}

// The terminal made smaller, larger, or smaller and then larger again while
// a run waits for drive C: the run ends with what it shows on a terminal
// left alone, as much of it as fits, and nothing else (the model keeps its
// size of 80 x 25).
TEST(ConsoleSignals, AResizedTerminalShowsTheModelsCellsThatFit) {
  struct Case {
    const char* Name;
    std::vector<std::pair<int, int>> Sizes;  // one after the other, while it waits
  };
  const Case cases[] = {
      {"left alone", {}},
      {"shrunk to 60x20", {{60, 20}}},
      {"grown to 100x30", {{100, 30}}},
      {"shrunk and grown back", {{60, 20}, {80, 25}}},
  };
  std::vector<std::string> alone;  // the rows above the prompt, left alone
  for (const Case& test : cases) {
    RunTerminal tty(80, 25, RunFiles);
    DriveCHeld held(tty.Box());
    const pid_t program = tty.Start("t");
    ASSERT_NE(program, 0) << test.Name;
    ASSERT_TRUE(WaitsForDriveC(program)) << test.Name;
    // Each size reaches the program (SIGWINCH) while it waits.
    for (const std::pair<int, int>& size : test.Sizes) {
      tty.Screen().Resize(size.first, size.second);
      ASSERT_EQ(Eventually([&] { return PaneSize(tty.Screen()); }, size), size) << test.Name;
    }
    held.Release();
    ASSERT_EQ(tty.Screen().WaitForExit(RunSeconds), 0) << test.Name;
    if (test.Sizes.empty()) {
      alone = tty.Split(static_cast<std::size_t>(tty.Screen().Cursor().second - 1)).first;
      ASSERT_GT(alone.size(), 9u) << "the waiting line, the counts and Done";
      continue;
    }
    const auto [columns, rows] = test.Sizes.back();
    const auto width = static_cast<std::size_t>(columns);
    std::vector<std::string> expected;
    for (const std::string& row : alone) expected.push_back(Padded(row.substr(0, width), width));
    expected.push_back(Padded("$", width));
    expected.resize(static_cast<std::size_t>(rows), Padded("", width));
    EXPECT_EQ(Eventually([&] { return ScreenOf(tty.Screen()); }, expected), expected) << test.Name;
  }
}

// ---------------------------------------------------------- own terminal

// A program on a pseudo-terminal of 80 x 25 whose other end is the test;
// TERM as given (unset when not given).
class OwnTerminal {
 public:
  OwnTerminal(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& directory, const std::optional<std::string>& term,
              const std::string& stateHome) {
    Spawn(program, arguments, directory, term, stateHome);
  }
  // The console driver with its steps, on an xterm.
  explicit OwnTerminal(const std::vector<std::string>& steps) {
    std::string text;
    for (const std::string& step : steps) text += step + "\n";
    harness::WriteFile(dir_ / "s", text);
    Spawn(TOLVANIX_CONSOLE_DRIVER, {"s"}, dir_.Path(), "xterm-256color", dir_.Path());
  }
  ~OwnTerminal() {
    program_.reset();  // killed if it still runs
    if (master_ >= 0) close(master_);
  }
  OwnTerminal(const OwnTerminal&) = delete;
  OwnTerminal& operator=(const OwnTerminal&) = delete;

  // Reads what the program shows until `text` has come (or a few seconds
  // passed); everything read so far.
  const std::string& ReadUntil(const std::string& text) {
    for (int attempt = 0; attempt < Attempts && shown_.find(text) == std::string::npos; ++attempt) {
      ReadSome(10);
    }
    return shown_;
  }
  // Everything the program shows until it has ended (or a minute passed).
  const std::string& ReadAll() {
    for (int attempt = 0; attempt < 6000 && ReadSome(10); ++attempt) {
    }
    return shown_;
  }
  void Type(const std::string& keys) const {
    if (write(master_, keys.data(), keys.size()) < 0) ADD_FAILURE() << "typing";
  }
  std::string Report(const std::string& name) const { return WaitForFile(dir_ / name); }
  pid_t Process() const { return program_ ? program_->Pid() : -1; }
  // The wait status once the program has ended; killed when it has not
  // within a few seconds, and then -1.
  int ExitStatus() {
    if (!program_) return -1;
    for (int attempt = 0; attempt < 2 * Attempts; ++attempt) {
      if (program_->Ended()) return program_->Status();
      std::this_thread::sleep_for(Step);
    }
    ADD_FAILURE() << "the program did not end; killed";
    program_.reset();
    return -1;
  }

 private:
  void Spawn(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& directory, const std::optional<std::string>& term,
             const std::string& stateHome) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string slave = ptsname(master_);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    ioctl(master_, TIOCSWINSZ, &size);
    child::Options options;
    options.Arguments = {program};
    options.Arguments.insert(options.Arguments.end(), arguments.begin(), arguments.end());
    options.Terminal = slave;  // its controlling terminal and its three streams
    options.WorkDir = directory;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      if (!text.starts_with("TERM=") && !text.starts_with("HOME=") &&
          !text.starts_with("XDG_STATE_HOME=")) {
        environment.emplace_back(text);
      }
    }
    if (term) environment.push_back("TERM=" + *term);
    environment.push_back("HOME=" + stateHome);
    environment.push_back("XDG_STATE_HOME=" + stateHome);
    options.Environment = environment;
    program_ = std::make_unique<child::Process>(options);
  }
  // False once the program's side is closed.
  bool ReadSome(int milliseconds) {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, milliseconds) <= 0) return true;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;  // EIO: no process has the terminal open any more
    shown_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  harness::TempDir dir_;
  int master_ = -1;
  std::unique_ptr<child::Process> program_;
  std::string shown_;
};

TEST(ConsoleOwnTerminal, AMoveWithinTheRowAsksNothing) {
  OwnTerminal tty({"init", "text abc", "column 40", "number 7", "end", "text x"});
  const std::string& shown = tty.ReadUntil("x");
  EXPECT_EQ(shown.find("\x1b[6n"), std::string::npos) << "no cursor query";
  EXPECT_NE(shown.find("abc\x1b[40G7\r\r\n"), std::string::npos)
      << "the column reached by the terminal itself";
  EXPECT_EQ(tty.ExitStatus(), 0);
}

TEST(ConsoleOwnTerminal, WithoutAnAnswerTheLibraryTakesItsOwnPlaceForTheCursor) {
  // The place taken for the cursor is column 1 of the bottom row; "ab"
  // moved it two columns on.
  OwnTerminal tty({"init", "text ab", "scroll 0 0 0 9 1 2D 07", "where start", "text x",
                   "where end"});
  const std::string& shown = tty.ReadUntil("x");
  EXPECT_EQ(Position(tty.Report("start")), std::make_pair(3, 25));
  EXPECT_EQ(Position(tty.Report("end")), std::make_pair(4, 25));
  const std::size_t query = shown.find("\x1b[6n");
  ASSERT_NE(query, std::string::npos) << "the cursor query";
  EXPECT_NE(shown.find("\x1b[1;1H----------", query), std::string::npos);
  EXPECT_NE(shown.find("\x1b[25;3Hx", query), std::string::npos) << "x where the library has it";
  EXPECT_EQ(tty.ExitStatus(), 0);
}

TEST(ConsoleOwnTerminal, KeysAroundTheReportAreKeptAndAPendingWrapFollowed) {
  // An arrow key and letters before the report, more letters behind it;
  // the report gives row 12, column 81: the wrap is pending in column 80.
  // All of it is typed at once, before the query, so that it is there in
  // time whatever the load of the machine.
  OwnTerminal tty({"init", AskingStep, "where start", "read", "save line", "where end"});
  tty.Type("\x1b[Aab\x1b[12;81Rcd");
  EXPECT_EQ(Position(tty.Report("start")), std::make_pair(80, 12));
  tty.Type("ef\n");
  EXPECT_EQ(tty.Report("line"), "\x1b[Aabcdef");
  // The terminal echoed "ef" and the line end: "e" went to the next row.
  EXPECT_EQ(Position(tty.Report("end")), std::make_pair(1, 14));
  EXPECT_EQ(tty.ExitStatus(), 0);
}

TEST(ConsoleOwnTerminal, FillAttributesBecomeColours) {
  OwnTerminal tty({"init", "clear", "scroll 0 0 0 79 1 3D 1E", "scroll 1 0 1 79 1 20 9F",
                   "move 1 4", "text done"});
  const std::string& shown = tty.ReadUntil("done");
  // Clearing in 0x07 is the terminal's own default: no colour is set.
  const std::size_t clear = shown.find("\x1b[H\x1b[2J");
  ASSERT_NE(clear, std::string::npos);
  EXPECT_EQ(shown.substr(0, clear).find('m'), std::string::npos) << "no colour set before";
  // On xterm-256color: bright yellow on blue; bright white on bright blue,
  // erased rather than written; then the default colours again.
  const std::size_t yellow = shown.find("\x1b[93m\x1b[44m" + std::string(80, '='), clear);
  EXPECT_NE(yellow, std::string::npos);
  const std::size_t blank = shown.find("\x1b[97m\x1b[104m\x1b[80X", yellow);
  EXPECT_NE(blank, std::string::npos);
  const std::size_t reset = shown.find("\x1b(B\x1b[m", blank);
  EXPECT_NE(reset, std::string::npos);
  EXPECT_LT(reset, shown.find("done"));
  EXPECT_EQ(tty.ExitStatus(), 0);
}

// A full run draws its counters a frame at a time, not a change at a time:
// 20,000 files send about a thousand bytes (a frame per change would send
// some 340,000). The bound leaves room for a machine many times slower,
// which gets more frames of the same run.
TEST(ConsoleOwnTerminal, AFullRunOfManyFilesSendsFewBytes) {
  Sandbox sandbox;
  MakeFiles(sandbox, 20000);
  OwnTerminal tty(TOLVANIX_BINARY, {}, sandbox.Work.Path(), "xterm-256color", sandbox.State.Path());
  const std::string& shown = tty.ReadAll();
  EXPECT_EQ(tty.ExitStatus(), 0);
  EXPECT_NE(shown.find("Done"), std::string::npos);
  EXPECT_LT(shown.size(), 40000u) << "bytes sent to the terminal";
  EXPECT_TRUE(AllRenamed(sandbox));
}

// A terminal that can do nothing gets standard output's bytes as they are,
// exactly what a file would get, and nothing else: no query, no move, no
// clearing. The help screen still waits for Enter.
TEST(ConsolePlainTerminal, TerminalsThatCannotBeDrawnOnGetPlainText) {
  const std::vector<std::optional<std::string>> terms = {"dumb", std::nullopt, "no-such-terminal"};
  for (const std::optional<std::string>& term : terms) {
    const std::string name = term ? *term : "TERM unset";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"/q"}}) {
      Sandbox sandbox;
      MakeTypicalDirectory(sandbox);
      Sandbox redirected;
      MakeTypicalDirectory(redirected);
      const std::string expected = harness::RunIn(redirected, arguments).Output;
      OwnTerminal tty(TOLVANIX_BINARY, arguments, sandbox.Work.Path(), term, sandbox.State.Path());
      std::string shown = tty.ReadAll();
      EXPECT_EQ(tty.ExitStatus(), 0) << name;
      // The terminal's own output processing turns each LF into CR LF.
      for (std::size_t at = 0; (at = shown.find("\r\r\n", at)) != std::string::npos;) {
        shown.erase(at, 1);
      }
      EXPECT_EQ(shown.find('\x1b'), std::string::npos) << name;
      EXPECT_EQ(shown, expected) << name << (arguments.empty() ? "" : " /q");
      EXPECT_TRUE(harness::Exists(sandbox.Work / "000")) << name;
    }

    Sandbox sandbox;
    OwnTerminal help(TOLVANIX_BINARY, {"/?"}, sandbox.Work.Path(), term, sandbox.State.Path());
    help.ReadUntil(harness::HelpPrompt);
    // It waits in a read of standard input.
    const std::string reading = std::to_string(SYS_read) + " 0x0 ";
    const std::string syscall = "/proc/" + std::to_string(help.Process()) + "/syscall";
    EXPECT_EQ(Eventually([&] { return ReadFile(syscall).substr(0, reading.size()); }, reading),
              reading)
        << name;
    help.Type("\n");
    const std::string& shown = help.ReadAll();
    EXPECT_EQ(help.ExitStatus(), 0) << name;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << name;
    EXPECT_NE(shown.find(harness::HelpPrompt + "\r\n"), std::string::npos) << name;
  }
}

}  // namespace
