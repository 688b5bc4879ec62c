// The one way the tests start another process. Every child:
// - runs in a process group of its own (a session of its own when asked,
//   which leaves it without a controlling terminal, or gives it the
//   terminal named),
// - is killed (SIGKILL) when the test process that started it ends,
//   however it ends (PR_SET_PDEATHSIG); what it started in turn is ended
//   by the test main once the tests have ended (AdoptOrphans below),
// - has a time limit: once it is passed, a wait kills the whole group and
//   reaps the child; whatever the child left running in its group is killed
//   when it ends, and the child with its group when the Process goes away
//   while it runs,
// - has its standard streams as the caller says (a file, /dev/null, a pipe
//   the test reads or writes, or the test's own); a program gets no other
//   descriptor of the test's,
// - gets the environment and working directory the caller gives, else the
//   test's own.
// A child that runs test code instead of a program (a fault provoked, a
// lock held) is forked the same way, with the same group, guard and limit.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace child {

// Where one of the child's standard streams comes from or goes.
struct Stream {
  enum class Kind {
    Inherited,  // the test's own
    Null,       // /dev/null
    File,       // a file: read, or written from its start (made 0600 if missing)
    Pipe,       // a pipe whose other end the test holds
    Output,     // standard error only: where standard output goes (2>&1)
  };
  Kind How = Kind::Null;
  std::string Path;  // File
};
Stream Inherited();
Stream Null();
Stream File(const std::string& path);
Stream Pipe();
Stream Output();

struct Options {
  // The program and its arguments: a path, or a name looked up in the
  // test's PATH. Empty for a child that runs test code.
  std::vector<std::string> Arguments;
  std::string WorkDir;  // empty: the test's
  // Every variable of the child ("NAME=value"); unset: the test's.
  std::optional<std::vector<std::string>> Environment;
  Stream In = Null();
  Stream Out = Inherited();
  Stream Err = Inherited();
  // A session of its own instead of a group only: no controlling terminal.
  bool NewSession = false;
  // A terminal's device (a pseudo-terminal's far side): the child's
  // controlling terminal, in a session of its own, and all three streams.
  std::string Terminal;
  // Counted from the start; 0: no limit of the child's own (the test
  // main's run of the tests, which ctest's limit covers).
  int TimeoutSeconds = 120;
};

// Options for the shell command `command` (sh -c).
Options Shell(const std::string& command);

// A started child. It throws when the child cannot be made; a program that
// cannot be started ends with 127 (126 when its streams or working
// directory cannot be set).
class Process {
 public:
  explicit Process(const Options& options);
  // Forks a child that runs `body` and ends with what it returns.
  Process(const Options& options, const std::function<int()>& body);
  ~Process();  // kills the group and reaps the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  // The test's ends of the pipes asked for, -1 otherwise (or once closed).
  int Input() const { return input_; }
  int OutputPipe() const { return output_; }
  int ErrorPipe() const { return error_; }
  void CloseInput();
  void CloseOutput();

  // Sends the signal to the child's whole group.
  void Signal(int signal) const;
  // Whether the child has ended; it is then reaped, and its group killed.
  bool Ended();
  // Waits for the end, until the time limit; past it the group is killed.
  // The wait status.
  int Wait();
  // Whether the time limit has passed before the child ended; the group is
  // then killed and the child reaped.
  bool Expired();
  // Wait with a limit of `seconds` from now.
  int WaitSeconds(int seconds);
  bool TimedOut() const { return timedOut_; }
  int Status() const { return status_; }

 private:
  void Begin(const Options& options, const std::function<int()>* body);
  void Finish(bool kill);
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool timedOut_ = false;
  int status_ = 0;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  long long deadline_ = 0;  // steady clock, ms; 0: none
};

struct Result {
  int ExitCode = -1;  // -1 when killed by a signal
  int Signal = 0;
  bool TimedOut = false;
  std::string Output;  // what came through a piped standard output
  std::string Errors;  // and standard error
};

// Starts the child, reads its piped output and errors while it runs, and
// waits for its end (within the time limit).
Result Run(const Options& options);

// For the test main, around the run of the tests in a child of its own:
// makes this process the reaper of every process below it whose parent
// ends (a program's own child left behind when a test was killed, say).
void AdoptOrphans();
// Waits for the process's end, reaping each adopted orphan that ends
// meanwhile; then kills and reaps those left. The process's wait status.
int WaitEndingOrphans(Process& process);

}  // namespace child
