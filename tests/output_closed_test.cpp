// Standard output a pipe whose reader goes away, through the real binary:
// before the first write and in the middle of a long run, in both display
// modes and at the help screen, the run goes on to its end; a break from
// the keyboard and a request to end keep the system's default.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/hostile.h"

namespace {

using harness::Sandbox;
using harness::WriteFile;
using hostile::State;
using hostile::StateOf;

// The binary with standard output into a pipe and standard input from
// another, in a new session without a controlling terminal, in the
// sandbox's working directory with its drive C:. The test holds the read
// end of the output and the write end of the input.
class PipedRun {
 public:
  PipedRun(const Sandbox& sandbox, std::vector<std::string> arguments)
      : run_(harness::Start(harness::OptionsFor(sandbox, std::move(arguments)), child::Pipe(),
                            child::Pipe(), child::Null())) {}
  PipedRun(const PipedRun&) = delete;
  PipedRun& operator=(const PipedRun&) = delete;

  pid_t Pid() const { return run_->Pid(); }
  // Reads until the output holds `text` (or ends); what was read.
  std::string ReadUntil(const std::string& text) {
    std::string got;
    char buffer[4096];
    while (got.find(text) == std::string::npos) {
      struct pollfd ready {
        run_->OutputPipe(), POLLIN, 0
      };
      if (poll(&ready, 1, 60000) <= 0) break;
      const ssize_t count = read(run_->OutputPipe(), buffer, sizeof buffer);
      if (count <= 0) break;
      got.append(buffer, static_cast<std::size_t>(count));
    }
    return got;
  }
  // The reader goes away.
  void CloseOutput() { run_->CloseOutput(); }
  // Keys typed at the program's standard input.
  void Type(const std::string& text) const {
    if (write(run_->Input(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      std::abort();
    }
  }
  void CloseInput() { run_->CloseInput(); }
  // The exit code, or -signal; a run still going after 120 s is killed.
  int Wait() {
    const int status = run_->WaitSeconds(120);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  std::unique_ptr<child::Process> run_;
};

// 3,000 FOUND files, every tenth read-only; the state a whole run leaves.
State MakeFiles(const Sandbox& sandbox) {
  std::map<std::string, std::string> renames;
  for (int index = 0; index < 3000; ++index) {
    char name[32];
    std::snprintf(name, sizeof name, "FOUND.%05d", index);
    WriteFile(sandbox.Work / name, hostile::ContentFor(index), index % 10 == 0 ? 0444 : 0644);
    renames[name] = std::string(name).substr(6);
  }
  State after = hostile::Renamed(StateOf(sandbox.Work.Path()), renames);
  for (auto& [name, entry] : after) entry.Mode = 0644;
  return after;
}

// The reader gone before the first write, or once the run has shown part
// of its work: the run finishes all the same, and ends with 0.
TEST(OutputClosed, TheRunGoesOnToItsEnd) {
  struct Case {
    const char* What;
    std::vector<std::string> Arguments;
    const char* ReadUntil;  // nullptr: gone before the first write
  };
  const Case cases[] = {
      {"full display, gone at once", {}, nullptr},
      {"quiet, gone at once", {"/q"}, nullptr},
      // Its banner read, then gone: the counts and 3,000 counter writes follow.
      {"full display, gone after the banner", {}, "massages.\r\n"},
      // Gone after the first line: the read-only row and " Done" follow.
      {"quiet, gone after its first line", {"/q"}, "working...\r\n"},
      // Gone within the rename pass.
      {"full display, gone in the rename pass", {}, " Processing loop 1/1 ...1"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    Sandbox sandbox;
    const State after = MakeFiles(sandbox);
    PipedRun run(sandbox, test.Arguments);
    if (test.ReadUntil != nullptr) {
      const std::string read = run.ReadUntil(test.ReadUntil);
      EXPECT_NE(read.find(test.ReadUntil), std::string::npos) << read;
    }
    run.CloseOutput();
    EXPECT_EQ(run.Wait(), 0) << "no SIGPIPE";
    EXPECT_EQ(StateOf(sandbox.Work.Path()), after) << "every file renamed and repaired";
    EXPECT_TRUE(StateOf(sandbox.DriveC()).empty()) << "both lists erased";
  }
}

TEST(OutputClosed, TheHelpScreenEndsAsAlways) {
  Sandbox sandbox;
  PipedRun run(sandbox, {"/?"});
  run.CloseOutput();
  run.Type("\n");
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_TRUE(StateOf(sandbox.Work.Path()).empty());
}

// A break from the keyboard and a request from outside to end the process
// end it as the system does, at the help screen's wait for Enter.
TEST(OutputClosed, OtherSignalsKeepTheirDefault) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Sandbox sandbox;
    PipedRun run(sandbox, {"/?"});
    const std::string read = run.ReadUntil(" Press ENTER to continue...");
    ASSERT_NE(read.find(" Press ENTER to continue..."), std::string::npos);
    kill(run.Pid(), signal);
    EXPECT_EQ(run.Wait(), -signal);
  }
}

}  // namespace
