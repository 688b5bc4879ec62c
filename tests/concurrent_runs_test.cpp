// Runs at the same time, through the real binary: runs that share a drive
// C: take turns, each in its own working directory of thousands of files,
// and every one ends as if it had been alone; a run killed while it holds
// drive C: blocks no later run; runs of another drive C:, the help screen
// and the refusal of a working directory never wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/hostile.h"

namespace {

using harness::TempDir;
using harness::WriteFile;
using hostile::State;
using hostile::StateOf;

// A working directory of `files` FOUND files, every tenth read-only; its
// state before the run and the state a whole run leaves.
struct WorkDirectory {
  TempDir Dir;
  State Before;
  State After;
  int ReadOnly = 0;

  WorkDirectory(int files, const std::string& prefix) {
    std::map<std::string, std::string> renames;
    for (int index = 0; index < files; ++index) {
      char name[64];
      std::snprintf(name, sizeof name, "FOUND.%s%05d", prefix.c_str(), index);
      const bool readOnly = index % 10 == 0;
      WriteFile(Dir / name, hostile::ContentFor(index), readOnly ? 0444 : 0644);
      renames[name] = std::string(name).substr(6);
      ReadOnly += readOnly ? 1 : 0;
    }
    Before = StateOf(Dir.Path());
    After = hostile::Renamed(Before, renames);
    for (auto& [name, entry] : After) {
      if (entry.Mode == 0444) entry.Mode = 0644;
    }
  }
  // What a quiet run prints here.
  std::string QuietOutput() const {
    return " TOLVANIX is working...\r\n ReadOnly file(s) found..." + std::to_string(ReadOnly) +
           "Attr. changed.\r\n Done\r\n";
  }
};

harness::RunOptions RunIn(const TempDir& work, const TempDir& state,
                          std::vector<std::string> arguments = {"/q"}) {
  harness::RunOptions options;
  options.WorkDir = work.Path();
  options.StateHome = state.Path();
  options.Arguments = std::move(arguments);
  options.TimeoutSeconds = 120;
  return options;
}

std::string DriveC(const TempDir& state) { return state.Path() + "/tolvanix/C"; }

// The line a run writes before it waits for drive C:, naming the run that
// holds it.
std::string WaitingLine(pid_t holder, bool stopped) {
  return " TOLVANIX is waiting for another run on drive C: (process " + std::to_string(holder) +
         (stopped ? ", stopped" : "") + ")...\r\n";
}

// The output without the waiting line, for runs that may or may not have
// had to wait.
std::string WithoutWaitingLine(std::string output) {
  const std::size_t start = output.find(" TOLVANIX is waiting for another run on drive C:");
  if (start == std::string::npos) return output;
  const std::size_t end = output.find("\r\n", start);
  return output.erase(start, end == std::string::npos ? std::string::npos : end + 2 - start);
}

using hostile::WaitsForALock;

// Waits until `done` answers true, for at most 60 seconds.
template <typename Done>
bool Await(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Two and four quiet runs started together on one drive C:, each in its
// own directory: each renames and repairs its whole directory and nothing
// else, and says " Done".
TEST(ConcurrentRuns, RunsStartedTogetherEachFinishTheirWholeDirectory) {
  for (const int runs : {2, 4}) {
    SCOPED_TRACE(std::to_string(runs) + " runs");
    TempDir state;
    std::vector<std::unique_ptr<WorkDirectory>> works;
    for (int run = 0; run < runs; ++run) {
      works.push_back(std::make_unique<WorkDirectory>(4000, std::string(1, static_cast<char>('a' + run))));
    }
    std::vector<std::unique_ptr<hostile::Background>> started;
    for (const auto& work : works) {
      started.push_back(std::make_unique<hostile::Background>(RunIn(work->Dir, state)));
    }
    for (int run = 0; run < runs; ++run) {
      const harness::RunResult result = started[run]->Wait();
      EXPECT_EQ(result.ExitCode, 0) << "run " << run << ", signal " << result.Signal;
      EXPECT_EQ(WithoutWaitingLine(result.Output), works[run]->QuietOutput()) << "run " << run;
    }
    for (int run = 0; run < runs; ++run) {
      EXPECT_EQ(StateOf(works[run]->Dir.Path()), works[run]->After) << "run " << run;
    }
    EXPECT_TRUE(StateOf(DriveC(state)).empty()) << "both lists erased";
  }
}

// A run started while another is in its rename pass waits for it, then
// works as if alone; the first is never cut short by the second. The first
// is stopped (SIGSTOP) in its rename pass until the second waits, which
// says for which process, and that it is stopped.
TEST(ConcurrentRuns, ARunStartedDuringTheRenamePassOfAnotherWaits) {
  TempDir state;
  const WorkDirectory first(20000, "f");
  const WorkDirectory second(4000, "s");
  hostile::Background running(RunIn(first.Dir, state, {}));
  ASSERT_TRUE(Await([&] {
    const std::string output = running.OutputSoFar();
    const std::size_t row = output.find(" Processing loop 1/1 ...1");
    return row != std::string::npos || running.Ended();
  }));
  kill(running.Pid(), SIGSTOP);
  ASSERT_FALSE(running.Ended()) << "the first run must still be in its rename pass";
  hostile::Background waiting(RunIn(second.Dir, state));
  const bool waited = Await([&] { return WaitsForALock(waiting.Pid()) || waiting.Ended(); });
  kill(running.Pid(), SIGCONT);
  EXPECT_TRUE(waited && !waiting.Ended()) << "the second run waits for the first";

  const harness::RunResult firstResult = running.Wait();
  const harness::RunResult secondResult = waiting.Wait();
  EXPECT_EQ(firstResult.ExitCode, 0) << "signal " << firstResult.Signal;
  std::string counts;
  for (int count = 1; count <= 20000; ++count) counts += std::to_string(count);
  EXPECT_EQ(firstResult.Output, harness::FullDisplayHeader + " Files to modify ...20000\r\n" +
                                    " ReadOnly file(s) found...2000Attr. changed.\r\n" +
                                    " Processing loop 1/1 ..." + counts + "Done\r\n");
  EXPECT_EQ(secondResult.ExitCode, 0) << "signal " << secondResult.Signal;
  EXPECT_EQ(secondResult.Output, " TOLVANIX is working...\r\n" +
                                     WaitingLine(running.Pid(), true) +
                                     second.QuietOutput().substr(25));
  EXPECT_EQ(StateOf(first.Dir.Path()), first.After);
  EXPECT_EQ(StateOf(second.Dir.Path()), second.After);
  EXPECT_TRUE(StateOf(DriveC(state)).empty());
}

// A run killed with SIGKILL while it holds drive C: leaves nothing that
// blocks the next run, which finishes its own directory.
TEST(ConcurrentRuns, ARunKilledWhileHoldingDriveCBlocksNoOther) {
  TempDir state;
  const WorkDirectory killed(20000, "k");
  const WorkDirectory next(3000, "n");
  {
    hostile::Background running(RunIn(killed.Dir, state, {}));
    ASSERT_TRUE(Await([&] {
      return running.OutputSoFar().find(" Processing loop 1/1 ...1") != std::string::npos ||
             running.Ended();
    }));
    ASSERT_FALSE(running.Ended()) << "killed in its rename pass";
    kill(running.Pid(), SIGKILL);
    EXPECT_EQ(running.Wait().Signal, SIGKILL);
  }
  const harness::RunResult result = harness::Run(RunIn(next.Dir, state));
  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
  EXPECT_EQ(result.Output, next.QuietOutput());
  EXPECT_EQ(StateOf(next.Dir.Path()), next.After);
  EXPECT_TRUE(StateOf(DriveC(state)).empty()) << "the killed run's lists emptied and erased";
}

// The lock is drive C:'s directory's own (flock), so that anything else
// can hold it too: while it is held, a run of that drive C: says that it
// waits and for which process, in both display modes, and waits before it
// lists anything; Ctrl-C ends the wait; runs of another drive C:, the help
// screen and the refusal of a working directory go on at once.
TEST(ConcurrentRuns, OnlyRunsOfTheSameDriveCWait) {
  TempDir state;
  harness::MakeDirectories(DriveC(state), 0700);
  const int holder = open(DriveC(state).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  const WorkDirectory blocked(10, "b");
  const WorkDirectory blockedFull(10, "f");
  const WorkDirectory interrupted(10, "i");
  hostile::Background waiting(RunIn(blocked.Dir, state));
  hostile::Background waitingFull(RunIn(blockedFull.Dir, state, {}));
  hostile::Background waitingInterrupted(RunIn(interrupted.Dir, state));
  ASSERT_TRUE(Await([&] {
    return (WaitsForALock(waiting.Pid()) || waiting.Ended()) &&
           (WaitsForALock(waitingFull.Pid()) || waitingFull.Ended()) &&
           (WaitsForALock(waitingInterrupted.Pid()) || waitingInterrupted.Ended());
  }));
  EXPECT_FALSE(waiting.Ended());
  EXPECT_EQ(waiting.OutputSoFar(), " TOLVANIX is working...\r\n" + WaitingLine(getpid(), false));
  // Rows 1 to 7 of the full display, then the line.
  const std::string header = harness::FullDisplayHeader;
  EXPECT_EQ(waitingFull.OutputSoFar(),
            header.substr(0, header.size() - 2) + WaitingLine(getpid(), false));
  {
    SCOPED_TRACE("Ctrl-C while it waits");
    kill(waitingInterrupted.Pid(), SIGINT);
    const harness::RunResult result = waitingInterrupted.Wait(20);
    EXPECT_EQ(result.Signal, SIGINT);
    EXPECT_EQ(StateOf(interrupted.Dir.Path()), interrupted.Before);
  }
  EXPECT_EQ(StateOf(blocked.Dir.Path()), blocked.Before) << "nothing touched while it waits";
  EXPECT_TRUE(StateOf(DriveC(state)).empty()) << "no list made while it waits";

  {
    SCOPED_TRACE("another drive C:");
    TempDir otherState;
    const WorkDirectory other(10, "o");
    harness::RunOptions options = RunIn(other.Dir, otherState);
    options.TimeoutSeconds = 20;
    const harness::RunResult result = harness::Run(options);
    EXPECT_EQ(result.Output, other.QuietOutput());
    EXPECT_EQ(StateOf(other.Dir.Path()), other.After);
  }
  {
    SCOPED_TRACE("the help screen");
    TempDir work;
    harness::RunOptions options = RunIn(work, state, {"/?"});
    options.Input = "\n";
    options.TimeoutSeconds = 20;
    const harness::RunResult result = harness::Run(options);
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
    EXPECT_NE(result.Output.find(" Press ENTER to continue..."), std::string::npos);
  }
  {
    SCOPED_TRACE("a working directory refused");
    TempDir work;
    const std::string gone = work / "gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    harness::RunOptions options = RunIn(work, state);
    options.Binary = "/bin/sh";
    options.Arguments = {"-c", "cd \"$0\" && rmdir \"$0\" && exec \"$1\" /q", gone,
                         TOLVANIX_BINARY};
    options.TimeoutSeconds = 20;
    const harness::RunResult result = harness::Run(options);
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
    EXPECT_EQ(result.Output,
              " TOLVANIX is working...\r\n"
              " TOLVANIX cannot work in this directory: it no longer exists.\r\n");
  }

  EXPECT_FALSE(waiting.Ended()) << "still waiting";
  ASSERT_EQ(flock(holder, LOCK_UN), 0);
  close(holder);
  const harness::RunResult result = waiting.Wait();
  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
  EXPECT_EQ(result.Output,
            " TOLVANIX is working...\r\n" + WaitingLine(getpid(), false) +
                blocked.QuietOutput().substr(25));
  EXPECT_EQ(StateOf(blocked.Dir.Path()), blocked.After);
  const harness::RunResult full = waitingFull.Wait();
  EXPECT_EQ(full.ExitCode, 0) << "signal " << full.Signal;
  EXPECT_EQ(full.Output.substr(0, header.size() - 2),
            header.substr(0, header.size() - 2));
  EXPECT_NE(full.Output.find(WaitingLine(getpid(), false) + "\r\n Files to modify ...10\r\n"),
            std::string::npos)
      << full.Output;
  EXPECT_EQ(StateOf(blockedFull.Dir.Path()), blockedFull.After);
  EXPECT_TRUE(StateOf(DriveC(state)).empty());
}

}  // namespace
