/*
 * Drives a built program from tests in two ways. Run starts it directly with its streams tied to
 * files in a scratch directory, waits, then reads the files back. Terminal puts an interactive
 * bash in a private tmux server, types into it, and polls the screen, the cursor and an exit code
 * file, because tmux gives no signal when the shell has caught up. Both rest on the child process
 * helpers and on TempDir, whose lifetime bounds every file made here, so a directory must outlive
 * the processes using it. Setup errors throw, while the reading helpers return empty or zero
 * values.
 */
#include "tests/support/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/writeall.h"

extern char** environ;

namespace harness {
namespace {

// Reads errno, so it has to be called before anything else can change it.
void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Uses lstat, so a symbolic link is itself unlinked and its target stays untouched. Errors are
// passed over, since this runs in a destructor, which must not throw.
void RemoveTree(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    // A test may leave a directory without read or search permission; its owner could then neither
    // list nor empty it, and rmdir takes only empty directories.
    chmod(path.c_str(), 0700);
    if (DIR* directory = opendir(path.c_str())) {
      while (dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(directory);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

std::string ReadAll(int fd) {
  std::string text;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    // A signal that interrupts read is not the end of the data. Other errors do end the loop, and
    // what was read until then is returned.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return text;
}

// A shell command's standard output (its errors thrown away).
std::string Capture(const std::string& command) {
  child::Options options = child::Shell(command);
  options.Out = child::Pipe();
  options.Err = child::Null();
  options.TimeoutSeconds = 60;
  return child::Run(options).Output;
}

}  // namespace

// Values that are set pass through unchanged. Of the unset ones only UBSAN_OPTIONS gets a default,
// so with none set the result is that single entry.
std::vector<std::string> SanitizerEnvironment() {
  std::vector<std::string> options;
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    std::string entry = name;
    entry += '=';
    if (value != nullptr) {
      entry += value;
    } else if (std::string_view(name) == "UBSAN_OPTIONS") {
      entry += "halt_on_error=1:print_stacktrace=1";
    } else {
      continue;
    }
    options.push_back(std::move(entry));
  }
  return options;
}

// Inside single quotes the shell treats every character literally except the quote itself, which
// therefore closes the string, is added escaped, and opens it again: it's becomes 'it'\''s'. Empty
// text becomes '', which still counts as one argument.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char character : text) {
    if (character == '\'') {
      quoted += "'\\''";
    } else {
      quoted += character;
    }
  }
  return quoted + "'";
}

std::string TempBase() {
  const char* base = std::getenv("TMPDIR");
  // A relative path would mean another place to a child started in a different working directory,
  // so it is passed over, as is an empty value.
  return base != nullptr && base[0] == '/' ? base : "/tmp";
}

TempDir::TempDir() {
  std::string pattern = TempBase() + "/tolvanix-test-XXXXXX";
  // mkdtemp replaces the X characters in place, which is why the pattern is a modifiable string
  // and is copied to path_ only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp in " + TempBase());
  path_ = pattern;
}

TempDir::~TempDir() { RemoveTree(path_); }

namespace {

// The given directory, or a fresh one named `name` beside `file`.
std::string OrBeside(const std::string& directory, const std::string& file, const char* name) {
  if (!directory.empty()) return directory;
  const std::size_t slash = file.rfind('/');
  // For the file /tmp/a/out and the name home this gives /tmp/a/home; for a bare out it gives
  // ./home. An existing directory is accepted, so two runs with output files side by side share
  // it.
  const std::string made = (slash == std::string::npos ? "." : file.substr(0, slash)) + "/" + name;
  if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) Fail("mkdir " + made);
  return made;
}

// The environment of a run: the suite's own without HOME and
// XDG_STATE_HOME, the run's HOME and state home, and its additions, each in
// place of a variable of the same name.
std::vector<std::string> EnvironmentOf(const RunOptions& options, const std::string& outPath) {
  std::vector<std::pair<std::string, std::string>> set = {
      {"HOME", OrBeside(options.Home, outPath, "home")},
      {"XDG_STATE_HOME", OrBeside(options.StateHome, outPath, "state")}};
  // An addition may also override HOME or XDG_STATE_HOME. When a name is given twice, the later
  // value wins.
  for (const auto& added : options.Environment) {
    auto same = std::find_if(set.begin(), set.end(),
                             [&](const auto& entry) { return entry.first == added.first; });
    if (same != set.end()) {
      same->second = added.second;
    } else {
      set.push_back(added);
    }
  }
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    bool replaced = false;
    for (const auto& [name, value] : set) {
      // The '=' has to follow the name directly, so that HOME does not also remove HOMEPAGE=x. The
      // size check comes first and keeps the index within the text.
      replaced = replaced || (text.size() > name.size() && text.starts_with(name) &&
                              text[name.size()] == '=');
    }
    if (!replaced) environment.emplace_back(text);
  }
  for (const auto& [name, value] : set) {
    std::string entry = name;  // joined piece by piece (g++ 12 -O3 -Wrestrict)
    entry += '=';
    entry += value;
    environment.push_back(std::move(entry));
  }
  return environment;
}

}  // namespace

std::unique_ptr<child::Process> Start(const RunOptions& options, const child::Stream& in,
                                      const child::Stream& out, const child::Stream& err) {
  // An empty home is created beside the output file, so without such a file there is no place for
  // it. Checked before anything is created or started.
  if (out.How != child::Stream::Kind::File && (options.Home.empty() || options.StateHome.empty())) {
    throw std::logic_error("a run's HOME and XDG_STATE_HOME, or a file for its output");
  }
  child::Options started;
  started.Arguments.push_back(options.Binary.empty() ? TOLVANIX_BINARY : options.Binary);
  started.Arguments.insert(started.Arguments.end(), options.Arguments.begin(),
                           options.Arguments.end());
  started.Environment = EnvironmentOf(options, out.Path);
  started.WorkDir = options.WorkDir;
  started.In = in;
  started.Out = out;
  started.Err = err;
  started.NewSession = true;  // no controlling terminal, as in CI
  started.TimeoutSeconds = options.TimeoutSeconds;
  return std::make_unique<child::Process>(started);
}

RunResult Run(const RunOptions& options) {
  // Declared first and so destroyed last, after the process object. The results are read into
  // strings before the directory goes.
  TempDir scratch;
  const std::string outPath = scratch / "out";
  const std::string errPath = scratch / "err";
  const std::string inPath = scratch / "in";
  WriteFile(inPath, options.Input);
  // A run that hangs is a failure, not a stuck suite.
  const std::unique_ptr<child::Process> run =
      Start(options, child::File(inPath), child::File(outPath), child::File(errPath));
  const int status = run->Wait();
  RunResult result;
  // At most one of the two conditions holds: exit code 3 gives ExitCode 3 and Signal 0, while
  // death by SIGKILL leaves ExitCode at -1 and sets Signal to 9.
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  result.Output = ReadFile(outPath);
  result.Errors = ReadFile(errPath);
  return result;
}

// Only the paths are copied, so the sandbox must live until the run has ended.
RunOptions OptionsFor(const Sandbox& sandbox, std::vector<std::string> arguments,
                      int timeoutSeconds) {
  RunOptions options;
  options.Arguments = std::move(arguments);
  options.WorkDir = sandbox.Work.Path();
  options.StateHome = sandbox.State.Path();
  options.Home = sandbox.State.Path();
  options.TimeoutSeconds = timeoutSeconds;
  return options;
}

RunResult RunIn(const Sandbox& sandbox, std::vector<std::string> arguments) {
  return Run(OptionsFor(sandbox, std::move(arguments)));
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link, instead of
  // writing to its target.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) Fail("open " + path);
  if (const host::WriteOutcome wrote = host::WriteAll(fd, content.data(), content.size());
      wrote.Error != 0) {
    // WriteAll hands back its error in the outcome, while Fail takes it from errno.
    errno = wrote.Error;
    Fail("write " + path);
  }
  // Set after writing and not through open, so the mode is exact whatever the umask is. An
  // existing file that was overwritten gets it too.
  fchmod(fd, mode);
  close(fd);
}

std::string ReadFile(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang. A file that cannot be opened
  // reads as empty, so use Exists to tell a missing file from an empty one.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text = ReadAll(fd);
  close(fd);
  return text;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

mode_t Mode(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return 0;
  // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644 becomes
  // 0644. A missing path also gives 0.
  return status.st_mode & 07777;
}

void MakeDirectories(const std::string& path, mode_t mode) {
  const std::filesystem::path above = std::filesystem::path(path).parent_path();
  std::error_code error;
  if (!above.empty()) std::filesystem::create_directories(above, error);
  if (error) throw std::runtime_error("mkdir -p " + above.string() + ": " + error.message());
  if (mkdir(path.c_str(), 0700) != 0) {
    struct stat status {};
    // errno is tested first because stat may change it. stat follows links, so a link to a
    // directory counts as an existing directory.
    if (errno == EEXIST && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return;
    Fail("mkdir " + path);
  }
  // mkdir's own mode is reduced by the umask: 0777 under umask 022 would end as 0755.
  if (chmod(path.c_str(), mode) != 0) Fail("chmod " + path);
}

// The map sorts by name, so two snapshots can be compared whatever order readdir returns. A
// directory that cannot be opened gives an empty map, just as an empty one does.
std::map<std::string, std::string> Snapshot(const std::string& directory) {
  std::map<std::string, std::string> entries;
  DIR* stream = opendir(directory.c_str());
  if (stream == nullptr) return entries;
  while (dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = directory + "/" + name;
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) continue;
    if (S_ISREG(status.st_mode)) {
      entries[name] = "f:" + ReadFile(path);
    } else if (S_ISDIR(status.st_mode)) {
      entries[name] = "d";
    } else if (S_ISLNK(status.st_mode)) {
      std::array<char, 4096> target{};
      const ssize_t length = readlink(path.c_str(), target.data(), target.size());
      // readlink writes no terminating zero, so the length has to be passed on.
      entries[name] = "l:" + std::string(target.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    } else if (S_ISFIFO(status.st_mode)) {
      entries[name] = "p";
    } else {
      entries[name] = "o";
    }
  }
  closedir(stream);
  return entries;
}

// ---------------------------------------------------------------- Terminal

Terminal::Terminal(const std::string& workDir, const std::string& stateHome, int columns,
                   int rows)
    : socket_(files_ / "tmux"), exitFile_(files_ / "exit") {
  // A Unix socket address has a small fixed array for its path, and the terminating zero must fit
  // as well, hence >= and not >.
  if (socket_.size() >= sizeof(sockaddr_un::sun_path)) {
    throw std::runtime_error("tmux socket path too long: " + socket_ + " (a shorter TMPDIR)");
  }
  // The pane's command goes to tmux word by word, so that tmux starts it
  // itself: one string would be run by the user's login shell, which for
  // an account like nobody's is nologin. No history file: a shell killed
  // with its server writes none.
  std::vector<std::string> words = {
      "env", "-i", "PATH=/usr/bin:/bin", "TERM=screen", "HOME=" + stateHome,
      "XDG_STATE_HOME=" + stateHome, "HISTFILE=", "PS1=$ "};
  // env -i empties the environment, so these have to be named again.
  for (const std::string& option : SanitizerEnvironment()) words.push_back(option);
  for (const char* word : {"bash", "--norc", "--noprofile", "-i"}) words.emplace_back(word);
  std::string shell;
  for (const std::string& word : words) {
    shell += ' ';
    shell += ShellQuote(word);
  }
  // -f /dev/null keeps the user's tmux configuration from changing the session.
  Tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " +
       std::to_string(rows) + " -c " + ShellQuote(workDir) + shell);
  // When tmux failed, the output is empty and atoi gives 0, which the next line turns into an
  // exception.
  serverPid_ = std::atoi(Tmux("display -p '#{pid}'").c_str());
  if (serverPid_ <= 0) throw std::runtime_error("tmux did not start a session in " + workDir);
  WaitFor("$");
  // A short command line keeps the typed text on one row: t ARGUMENTS runs
  // the program and records its exit code.
  Type("t() { " + std::string(TOLVANIX_BINARY) + " \"$@\"; echo $? > " + ShellQuote(exitFile_) +
       "; }");
  Reset();
}

namespace {

// Whether the process has ended (gone, or a zombie no one has reaped yet).
bool Ended(int pid) {
  if (kill(pid, 0) != 0) return true;
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The program's name stands in parentheses and may itself contain blanks or ')', so the search
  // is for the last one. In "12 (a) b) Z 1" the state letter is two characters after it.
  const std::size_t close = status.rfind(')');
  return close != std::string::npos && close + 2 < status.size() && status[close + 2] == 'Z';
}

}  // namespace

// Polls up to 500 times, 10 ms apart, so about five seconds. files_ is destroyed after this body,
// so the wait keeps the socket's directory in place while the server shuts down.
Terminal::~Terminal() {
  Tmux("kill-server");
  // Its files go with the terminal's directory once it has ended.
  for (int attempt = 0; serverPid_ > 0 && attempt < 500 && !Ended(serverPid_); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The arguments are shell text and are not quoted here; callers pass variable text through
// ShellQuote. A failed command shows only as empty output.
std::string Terminal::Tmux(const std::string& arguments) const {
  return Capture("tmux -S " + ShellQuote(socket_) + " " + arguments + " 2>/dev/null");
}

std::vector<std::string> Terminal::Screen() const {
  const std::string width = Tmux("display -p '#{pane_width}'");
  const std::size_t columns = static_cast<std::size_t>(std::atoi(width.c_str()));
  std::vector<std::string> rows;
  std::istringstream lines(Tmux("capture-pane -p"));
  std::string line;
  while (std::getline(lines, line)) {
    // capture-pane leaves out the blanks at the end of a row; they are put back so that rows
    // compare equal to those from Padded and Row.
    if (line.size() < columns) line.resize(columns, ' ');
    rows.push_back(line);
  }
  return rows;
}

std::pair<int, int> Terminal::Cursor() const {
  const std::string text = Tmux("display -p '#{cursor_x} #{cursor_y}'");
  int column = -1;
  int row = -1;
  std::sscanf(text.c_str(), "%d %d", &column, &row);
  // tmux counts from 0, so "2 0" becomes {3, 1}. Without an answer the -1 defaults give {0, 0},
  // which is no valid position.
  return {column + 1, row + 1};
}

// Each entry may be a key name that tmux knows, such as Enter or Escape; Type sends its text
// literally instead.
void Terminal::SendKeys(const std::vector<std::string>& keys) const {
  std::string arguments = "send-keys";
  for (const std::string& key : keys) {
    // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict)
    // about a literal joined to a temporary string.
    arguments += ' ';
    arguments += ShellQuote(key);
  }
  Tmux(arguments);
}

void Terminal::Type(const std::string& commandLine) const {
  // With -l tmux does not look for key names in the text, so Enter needs a call of its own.
  Tmux("send-keys -l " + ShellQuote(commandLine));
  Tmux("send-keys Enter");
}

void Terminal::Start(const std::string& argumentsAndRedirection) const {
  // A file left by the previous command would make WaitForExit return that command's code at once.
  unlink(exitFile_.c_str());
  Type("t " + argumentsAndRedirection);
}

// Searches row by row, so text wrapped over two rows is not found. Text already on the screen, the
// typed command line included, matches immediately.
bool Terminal::WaitFor(const std::string& text) const {
  for (int attempt = 0; attempt < 500; ++attempt) {
    for (const std::string& row : Screen()) {
      if (row.find(text) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int Terminal::WaitForExit(int seconds) const {
  for (int attempt = 0; attempt < seconds * 100; ++attempt) {
    const std::string text = ReadFile(exitFile_);
    // The redirection creates the file before echo fills it, so an empty file means not finished.
    // The newline comes last and shows that the number is complete.
    if (!text.empty() && text.back() == '\n') return std::atoi(text.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// The shell must be at its prompt, since a running program would receive the typed text instead.
void Terminal::Reset() const {
  Type("clear");
  for (int attempt = 0; attempt < 500; ++attempt) {
    const auto [column, row] = Cursor();
    if (row == 1 && column == 3) return;  // behind the prompt "$ "
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// env replaces itself with bash, so the pane's process id is the shell's.
int Terminal::ShellPid() const { return std::atoi(Tmux("display -p '#{pane_pid}'").c_str()); }

void Terminal::Resize(int columns, int rows) const {
  Tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// Padding to 39 puts the number at column 40, and padding to 59 puts the closing word at column
// 60. resize also cuts, so a label over 39 characters loses its end when a number follows.
std::string Row(const std::string& label, const std::string& number, const std::string& closing,
                std::size_t width) {
  std::string row = label;
  if (!number.empty()) {
    row.resize(39, ' ');
    row += number;
  }
  if (!closing.empty()) {
    row.resize(59, ' ');
    row += closing;
  }
  return Padded(row, width);
}

// ----------------------------------------------------------- root parts

bool RunsAsRoot() { return geteuid() == 0; }

bool RootParts::Allowed(const std::string& what) {
  if (RunsAsRoot()) return true;
  // Notes are joined with "; ", so chown and then mount read "chown; mount".
  leftOut_ += (leftOut_.empty() ? "" : "; ") + what;
  return false;
}

void RootParts::Report() const {
  // GTEST_SKIP returns from this function only, so the calling test would go on; that is why the
  // call belongs at its end.
  if (!leftOut_.empty()) GTEST_SKIP() << "left out, as they need root: " << leftOut_;
}

}  // namespace harness
