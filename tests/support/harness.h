// What the tests that drive the real binary share: temporary directories
// (the working directory and a private drive C: under XDG_STATE_HOME), a run
// of the binary with its output and exit code, a real terminal in tmux, and
// the parts of a test that need root.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child.h"

namespace harness {

// Where temporary directories are made: $TMPDIR when it is an absolute
// path, else /tmp.
std::string TempBase();

// A fresh directory under TempBase(), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A working directory and a drive C: of its own for one test.
struct Sandbox {
  TempDir Work;
  TempDir State;
  std::string DriveC() const { return State.Path() + "/tolvanix/C"; }
  std::string ProtocolList() const { return DriveC() + "/$$prot$$.txt"; }
  std::string ReadOnlyList() const { return DriveC() + "/$$read$$.txt"; }
};

struct RunResult {
  int ExitCode = -1;     // -1 when killed by a signal
  int Signal = 0;
  std::string Output;    // everything written to standard output
  std::string Errors;    // standard error
};

// A run never sees the HOME and XDG_STATE_HOME of whoever runs the suite:
// left empty, each is a fresh directory beside the run's output files, in
// a scratch directory of the run's own.
struct RunOptions {
  std::vector<std::string> Arguments;
  std::string WorkDir;
  std::string StateHome;                        // XDG_STATE_HOME
  std::string Home;                             // HOME
  std::string Input;                            // standard input
  // Set for the run, in place of what the suite's own environment has.
  std::vector<std::pair<std::string, std::string>> Environment;
  std::string Binary;                           // default: the built tolvanix
  int TimeoutSeconds = 120;                     // then killed: a hang fails
};

// The options of a run in the sandbox's working directory with its drive C:
// (HOME is the state directory too).
RunOptions OptionsFor(const Sandbox& sandbox, std::vector<std::string> arguments = {},
                      int timeoutSeconds = 120);

// Runs the binary in a session of its own, without a controlling terminal,
// and waits for it; past the time limit it is killed (child.h).
RunResult Run(const RunOptions& options);
// Starts it the same way, with its standard streams as given (options.Input
// is not used); the time limit is the options'. An empty HOME or
// XDG_STATE_HOME becomes a directory beside the file of standard output.
std::unique_ptr<child::Process> Start(const RunOptions& options, const child::Stream& in,
                                      const child::Stream& out, const child::Stream& err);
RunResult RunIn(const Sandbox& sandbox, std::vector<std::string> arguments = {});

// Files.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);  // without following a last symbolic link
mode_t Mode(const std::string& path);
// Makes the directory and those missing above it, as mkdir -p -m does: the
// directory made with `mode` exactly, those above with the umask's modes;
// one that exists already stays as it is.
void MakeDirectories(const std::string& path, mode_t mode);
// Name -> kind and content of every entry of a directory ("f:content",
// "d", "l:target", "p" for a FIFO, "o" other), not recursive.
std::map<std::string, std::string> Snapshot(const std::string& directory);

// A real terminal: an interactive shell (prompt "$ ") in tmux at the given
// size, in the given directory, with HOME and XDG_STATE_HOME set to the
// state home and no history file. The tmux server's socket lies in a
// directory of the terminal's own; the server has ended when the terminal
// is destroyed.
class Terminal {
 public:
  Terminal(const std::string& workDir, const std::string& stateHome, int columns = 80,
           int rows = 25);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  // The screen's rows, each padded to the full width.
  std::vector<std::string> Screen() const;
  // 1-based column and row of the terminal's cursor.
  std::pair<int, int> Cursor() const;
  void SendKeys(const std::vector<std::string>& keys) const;
  // Waits until the screen holds the text (at most a few seconds).
  bool WaitFor(const std::string& text) const;
  // Types a command line and Enter; the command's exit code can then be
  // awaited with WaitForExit.
  void Type(const std::string& commandLine) const;
  // Runs the built tolvanix with the arguments (and a redirection or other
  // shell text after them), recording its exit code.
  void Start(const std::string& argumentsAndRedirection) const;
  // Waits until the command started with Start has ended; its exit code,
  // or -1 when it did not end within `seconds`.
  int WaitForExit(int seconds = 30) const;
  // Clears the terminal and puts the cursor at the top left, so that a
  // test starts from a known screen.
  void Reset() const;
  // The process id of the pane's shell.
  int ShellPid() const;
  // Gives the terminal another size, as a user resizing its window; the
  // programs in it are told (SIGWINCH).
  void Resize(int columns, int rows) const;

 private:
  std::string Tmux(const std::string& arguments) const;
  TempDir files_;
  std::string socket_;
  std::string exitFile_;
  int serverPid_ = -1;
};

std::string ShellQuote(const std::string& text);

// The sanitizers' options of the suite ("NAME=value"), for a child that
// does not inherit the suite's environment (a tmux pane): a finding there
// ends the program with a non-zero exit code too.
std::vector<std::string> SanitizerEnvironment();

// A screen row: the text padded with blanks (or cut) to the width.
std::string Padded(std::string text, std::size_t width = 80);
// A status row of the run as the screen shows it: a label at column 1, a
// number at column 40 and a closing word at column 60, padded to the width.
std::string Row(const std::string& label, const std::string& number = "",
                const std::string& closing = "", std::size_t width = 80);

// Whether the suite runs as root. Some parts of tests need it: another
// owner made with chown, a device node, a mount, a run as another user.
bool RunsAsRoot();

// The parts of one test that need root. As root every part is done; as
// another user each is left out and noted, and Report, called at the end,
// marks the test as skipped and names them, after the rest has been
// checked.
class RootParts {
 public:
  // True as root; otherwise notes `what` as left out.
  bool Allowed(const std::string& what);
  void Report() const;

 private:
  std::string leftOut_;
};

// The screen texts of a full display run, as standard output receives them
// (inline, so that tests' own constants built from them come after them).
inline const std::string StarLine(79, '*');
inline const std::string BannerLine =
    "     TOLVANIX  -  Version 0.9.1  OS/2  23JUN2000      (c) TOLVANIX team";
inline const std::string TypeHelpLine = "     Type:   \"TOLVANIX /?\"   to show helping text.";
inline const std::string TypeQuietLine =
    "             \"TOLVANIX /q\"   to hide display massages.";
// Rows 1 to 8: frame, banner, frame, the two hint lines, frame, two empty
// rows, each with its CR LF.
inline const std::string FullDisplayHeader = StarLine + "\r\n" + BannerLine + "\r\n" + StarLine +
                                             "\r\n" + TypeHelpLine + "\r\n" + TypeQuietLine +
                                             "\r\n" + StarLine + "\r\n\r\n\r\n";
// The help screen's rows above its prompt, and the prompt.
inline const std::vector<std::string> HelpLines = {
    StarLine,
    "      TOLVANIX - 0.9.1  OS/2  23JUN2000 - Helping Information",
    StarLine,
    "",
    " This utility renames all files which names starts with \"FOUND\".",
    "",
    "",
    "",
    StarLine,
    " (c) 2026 the TOLVANIX developers",
    " Write to: the TOLVANIX project's issue tracker",
    " Read more: the manual page tolvanix(1)",
    StarLine,
    "",
};
inline const std::string HelpPrompt = " Press ENTER to continue...";

}  // namespace harness
