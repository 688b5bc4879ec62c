// The tests' one way to start a process, where a fault would let a test
// hang, leave processes behind, or hand its descriptors to a program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/harness.h"

namespace {

// Whether the process has gone (or is a zombie), waiting up to a minute for
// it: a SIGKILL takes effect soon, but not at once.
bool Gone(pid_t pid) {
  for (int attempt = 0; attempt < 6000; ++attempt) {
    const std::string status = harness::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = status.rfind(')');
    if (status.empty() ||
        (close != std::string::npos && close + 2 < status.size() && status[close + 2] == 'Z')) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

child::Options Script(const std::string& command) {
  child::Options options = child::Shell(command);
  options.Out = child::Pipe();
  options.Err = child::Pipe();
  return options;
}

TEST(Child, StandardStreamsGoWhereTheCallerSays) {
  harness::TempDir files;
  harness::WriteFile(files / "in", "from a file\n");
  struct Case {
    const char* What;
    child::Stream In;
    child::Stream Out;
    child::Stream Err;
    const char* Output;   // through the pipe
    const char* Errors;   // through the pipe
    const char* OutFile;  // left in the file "out", nullptr: none made
  };
  // The script copies its input to its output and names itself on its
  // standard error.
  const Case cases[] = {
      {"input from a file, both piped", child::File(files / "in"), child::Pipe(), child::Pipe(),
       "from a file\n", "err\n", nullptr},
      {"input from /dev/null", child::Null(), child::Pipe(), child::Pipe(), "", "err\n", nullptr},
      {"errors where the output goes", child::File(files / "in"), child::Pipe(), child::Output(),
       "from a file\nerr\n", "", nullptr},
      {"output into a file", child::File(files / "in"), child::File(files / "out"), child::Pipe(),
       "", "err\n", "from a file\n"},
      {"both into the file", child::File(files / "in"), child::File(files / "out"), child::Output(),
       "", "", "from a file\nerr\n"},
      {"both thrown away", child::File(files / "in"), child::Null(), child::Null(), "", "",
       nullptr},
  };
  for (const Case& test : cases) {
    unlink((files / "out").c_str());
    child::Options options = child::Shell("cat; echo err >&2");
    options.In = test.In;
    options.Out = test.Out;
    options.Err = test.Err;
    const child::Result result = child::Run(options);
    EXPECT_EQ(result.ExitCode, 0) << test.What;
    EXPECT_EQ(result.Output, test.Output) << test.What;
    EXPECT_EQ(result.Errors, test.Errors) << test.What;
    EXPECT_EQ(harness::Exists(files / "out"), test.OutFile != nullptr) << test.What;
    if (test.OutFile != nullptr) {
      EXPECT_EQ(harness::ReadFile(files / "out"), test.OutFile) << test.What;
    }
  }
}

// The test's descriptors, closed on exec or not, and those the streams
// were opened on, never reach the program.
TEST(Child, TheProgramHasOnlyItsThreeStreams) {
  harness::TempDir files;
  const int kept = open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(kept, 3);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  for (const child::Stream& in : {child::Null(), child::File("/dev/null"), child::Pipe()}) {
    child::Options options = Script("ls /proc/$$/fd");
    options.In = in;
    const child::Result result = child::Run(options);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(result.Output, "0\n1\n2\n");
  }
  close(kept);
  close(ends[0]);
  close(ends[1]);
}

std::string CurrentDirectory() {
  char path[PATH_MAX] = {};
  return getcwd(path, sizeof path) != nullptr ? path : "";
}

TEST(Child, EnvironmentAndWorkingDirectoryAsGiven) {
  harness::TempDir work;
  struct Case {
    const char* What;
    std::vector<std::string> Arguments;
    std::string WorkDir;
    std::optional<std::vector<std::string>> Environment;
    std::string Output;
  };
  const Case cases[] = {
      {"the test's own",
       {"/bin/sh", "-c", "pwd; echo \"$HOME\""},
       "",
       std::nullopt,
       CurrentDirectory() + "\n" + std::getenv("HOME") + "\n"},
      {"both given",
       {"/bin/sh", "-c", "pwd; echo \"$HOME\""},
       work.Path(),
       std::vector<std::string>{"HOME=/given"},
       work.Path() + "\n/given\n"},
      {"nothing but the environment given",
       {"/usr/bin/env"},
       "",
       std::vector<std::string>{"A=1", "B=two words"},
       "A=1\nB=two words\n"},
      {"an empty environment", {"/usr/bin/env"}, "", std::vector<std::string>{}, ""},
  };
  for (const Case& test : cases) {
    child::Options options;
    options.Arguments = test.Arguments;
    options.Out = child::Pipe();
    options.Err = child::Pipe();
    options.WorkDir = test.WorkDir;
    options.Environment = test.Environment;
    const child::Result result = child::Run(options);
    EXPECT_EQ(result.Output, test.Output) << test.What << ": " << result.Errors;
  }
}

// A program that cannot be started, or not where it was asked to.
TEST(Child, WhatCannotStartEndsWithTheShellsCodes) {
  harness::TempDir work;
  struct Case {
    const char* What;
    std::vector<std::string> Arguments;
    std::string WorkDir;
    int ExitCode;
  };
  const Case cases[] = {
      {"no such program by path", {work / "missing"}, "", 127},
      {"no such program in PATH", {"tolvanix-no-such-program"}, "", 127},
      {"no such working directory", {"/bin/true"}, work / "missing", 126},
      {"an input file that is not there", {"/bin/true"}, "", 126},
  };
  for (const Case& test : cases) {
    child::Options options;
    options.Arguments = test.Arguments;
    options.WorkDir = test.WorkDir;
    if (std::string(test.What).starts_with("an input")) options.In = child::File(work / "none");
    const child::Result result = child::Run(options);
    EXPECT_EQ(result.ExitCode, test.ExitCode) << test.What;
  }
}

// The time limit ends the whole group, and what a child leaves running in
// its group ends with it: nothing outlives a run, even one that hangs.
TEST(Child, NothingOfTheGroupOutlivesTheChild) {
  struct Case {
    const char* What;
    const char* Script;  // prints the process id of what it left running
    bool Hangs;
  };
  const Case cases[] = {
      {"a script that hangs", "sleep 1000 & echo $!; wait", true},
      {"a script that ends, its sleep left behind", "sleep 1000 & echo $!", false},
  };
  for (const Case& test : cases) {
    for (const bool piped : {true, false}) {
      harness::TempDir files;
      child::Options options = child::Shell(test.Script);
      options.Out = piped ? child::Pipe() : child::File(files / "out");
      options.TimeoutSeconds = 2;
      const child::Result result = child::Run(options);
      EXPECT_EQ(result.TimedOut, test.Hangs) << test.What;
      EXPECT_EQ(result.Signal, test.Hangs ? SIGKILL : 0) << test.What;
      const std::string printed = piped ? result.Output : harness::ReadFile(files / "out");
      const pid_t left = std::atoi(printed.c_str());
      ASSERT_GT(left, 0) << test.What << ": " << printed;
      EXPECT_TRUE(Gone(left)) << test.What << (piped ? ", piped" : ", into a file");
    }
  }
}

// A child ends with the test process that started it, however the test
// ends: here the "test" is a forked child that is killed while the program
// it started runs.
TEST(Child, AChildEndsWithItsTest) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  child::Process test({}, [&] {
    child::Options options;
    options.Arguments = {"sleep", "1000"};
    child::Process program(options);
    const pid_t pid = program.Pid();
    if (write(ends[1], &pid, sizeof pid) != sizeof pid) return 1;
    pause();
    return 0;
  });
  close(ends[1]);
  pid_t program = -1;
  ASSERT_EQ(read(ends[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));
  close(ends[0]);
  // The test alone, not its group: the program has a group of its own.
  kill(test.Pid(), SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(test.Wait()));
  EXPECT_TRUE(Gone(program));
}

// A process dropped while it runs is killed with its group and reaped.
TEST(Child, ADroppedChildIsKilledAndReaped) {
  pid_t pid = -1;
  {
    child::Options options = child::Shell("sleep 1000");
    child::Process process(options);
    pid = process.Pid();
    EXPECT_FALSE(process.Ended());
  }
  EXPECT_TRUE(harness::ReadFile("/proc/" + std::to_string(pid) + "/stat").empty())
      << "reaped, not a zombie";
}

}  // namespace
