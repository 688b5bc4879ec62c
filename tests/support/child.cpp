#include "tests/support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace child {
namespace {

long long NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void CloseEnd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The descriptor, moved above the standard three if it is one of them, so
// that putting the streams in place overwrites none of the sources.
int Above(int fd) { return fd >= 0 && fd < 3 ? fcntl(fd, F_DUPFD_CLOEXEC, 3) : fd; }

// In the child, before exec: the descriptor that becomes standard stream
// `target`, -1 to leave it as it is, -2 on failure. `piped` is the child's
// end of its pipe.
int SourceFor(const Stream& stream, int target, int piped, const char* path) {
  const int flags = target == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
  int fd = -1;
  switch (stream.How) {
    case Stream::Kind::Inherited:
    case Stream::Kind::Output:
      return -1;
    case Stream::Kind::Null:
      fd = open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      break;
    case Stream::Kind::File:
      fd = open(path, flags | O_CLOEXEC, 0600);
      break;
    case Stream::Kind::Pipe:
      fd = piped;
      break;
  }
  fd = Above(fd);
  return fd < 0 ? -2 : fd;
}

// The child's side of the fork, up to the program or the body. Its death
// signal comes when the thread that forked it ends: the tests start their
// children from their main thread.
[[noreturn]] void InChild(const Options& options, const std::array<int, 3>& piped,
                          const std::array<const char*, 3>& paths, pid_t parent, char* const* argv,
                          char* const* envp, const std::function<int()>* body) {
  if (options.NewSession || !options.Terminal.empty()) {
    setsid();
  } else {
    setpgid(0, 0);
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(126);  // the test ended already
  if (!options.Terminal.empty()) {
    // Opened by a session leader: its controlling terminal.
    const int terminal = Above(open(options.Terminal.c_str(), O_RDWR | O_CLOEXEC));
    if (terminal < 0) _exit(126);
    ioctl(terminal, TIOCSCTTY, 0);
    for (int target = 0; target < 3; ++target) {
      if (dup2(terminal, target) < 0) _exit(126);
    }
  } else {
    const Stream* streams[3] = {&options.In, &options.Out, &options.Err};
    int sources[3];
    for (int target = 0; target < 3; ++target) {
      sources[target] = SourceFor(*streams[target], target, Above(piped[target]), paths[target]);
      if (sources[target] == -2) _exit(126);
    }
    for (int target = 0; target < 3; ++target) {
      if (sources[target] >= 0 && dup2(sources[target], target) < 0) _exit(126);
    }
    if (options.Err.How == Stream::Kind::Output && dup2(1, 2) < 0) _exit(126);
  }
  if (!options.WorkDir.empty() && chdir(options.WorkDir.c_str()) != 0) _exit(126);
  if (body != nullptr) _exit((*body)());
  close_range(3, ~0U, 0);
  // A path is run as it is (never through the shell); a name is looked up
  // in the test's PATH.
  char* const* environment = envp != nullptr ? envp : environ;
  if (std::strchr(argv[0], '/') != nullptr) {
    execve(argv[0], argv, environment);
  } else {
    execvpe(argv[0], argv, environment);
  }
  _exit(127);
}

}  // namespace

Stream Inherited() { return {Stream::Kind::Inherited, {}}; }
Stream Null() { return {Stream::Kind::Null, {}}; }
Stream File(const std::string& path) { return {Stream::Kind::File, path}; }
Stream Pipe() { return {Stream::Kind::Pipe, {}}; }
Stream Output() { return {Stream::Kind::Output, {}}; }

Options Shell(const std::string& command) {
  Options options;
  options.Arguments = {"/bin/sh", "-c", command};
  return options;
}

Process::Process(const Options& options) {
  if (options.Arguments.empty()) throw std::logic_error("a child without a program");
  Begin(options, nullptr);
}

Process::Process(const Options& options, const std::function<int()>& body) {
  Begin(options, &body);
}

void Process::Begin(const Options& options, const std::function<int()>* body) {
  if (options.In.How == Stream::Kind::Output || options.Out.How == Stream::Kind::Output) {
    throw std::logic_error("only standard error can go where standard output goes");
  }
  // Everything the child needs is made before the fork.
  std::vector<std::string> arguments = options.Arguments;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = options.Environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::array<const char*, 3> paths = {options.In.Path.c_str(), options.Out.Path.c_str(),
                                            options.Err.Path.c_str()};
  // The child's ends of the pipes asked for; the test's go to input_,
  // output_ and error_.
  std::array<int, 3> piped = {-1, -1, -1};
  const Stream* streams[3] = {&options.In, &options.Out, &options.Err};
  int* ours[3] = {&input_, &output_, &error_};
  for (int target = 0; target < 3; ++target) {
    if (streams[target]->How != Stream::Kind::Pipe || !options.Terminal.empty()) continue;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      for (int& end : piped) CloseEnd(end);
      for (int* end : ours) CloseEnd(*end);
      Fail("pipe");
    }
    piped[target] = target == 0 ? ends[0] : ends[1];
    *ours[target] = target == 0 ? ends[1] : ends[0];
  }
  deadline_ = options.TimeoutSeconds > 0 ? NowMilliseconds() + options.TimeoutSeconds * 1000LL : 0;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    for (int& end : piped) CloseEnd(end);
    for (int* end : ours) CloseEnd(*end);
    Fail("fork");
  }
  if (pid_ == 0) {
    InChild(options, piped, paths, parent, argv.data(), options.Environment ? envp.data() : nullptr,
            body);
  }
  // Its group at once, so that a kill of the group finds it however soon.
  if (!options.NewSession && options.Terminal.empty()) setpgid(pid_, pid_);
  for (int& end : piped) CloseEnd(end);
}

Process::~Process() {
  if (pid_ > 0 && !reaped_) Finish(true);
  CloseInput();
  CloseOutput();
  CloseEnd(error_);
}

void Process::CloseInput() { CloseEnd(input_); }
void Process::CloseOutput() { CloseEnd(output_); }

void Process::Signal(int signal) const {
  if (pid_ <= 0 || reaped_) return;
  // The child itself when it has not made its group yet.
  if (kill(-pid_, signal) != 0 && errno == ESRCH) kill(pid_, signal);
}

// Kills what is left of the group (the child itself too when `kill`) and
// reaps the child. The group's id cannot be another's meanwhile: the child
// is not reaped until its group has been killed.
void Process::Finish(bool killChild) {
  if (killChild) kill(pid_, SIGKILL);
  kill(-pid_, SIGKILL);
  while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

bool Process::Ended() {
  if (reaped_) return true;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) return false;
    Fail("waitid");
  }
  if (info.si_pid != pid_) return false;
  Finish(false);
  return true;
}

bool Process::Expired() {
  if (reaped_ || deadline_ == 0 || NowMilliseconds() <= deadline_) return false;
  timedOut_ = true;
  Finish(true);
  return true;
}

int Process::Wait() {
  for (int round = 0; !Ended(); ++round) {
    if (Expired()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(round < 500 ? 2 : 20));
  }
  return status_;
}

int Process::WaitSeconds(int seconds) {
  deadline_ = NowMilliseconds() + seconds * 1000LL;
  return Wait();
}

Result Run(const Options& options) {
  Process process(options);
  Result result;
  std::string* texts[2] = {&result.Output, &result.Errors};
  int fds[2] = {process.OutputPipe(), process.ErrorPipe()};
  // Reads while the child runs; once it has ended (and its group with it),
  // what is left in the pipes, without waiting for anyone else who may
  // hold their far ends.
  bool ended = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd ready[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    const int count = poll(ready, 2, ended ? 0 : 20);
    if (count < 0 && errno != EINTR) Fail("poll");
    if (count <= 0) {
      if (ended) break;
      ended = process.Ended() || process.Expired();
      continue;
    }
    for (int index = 0; index < 2; ++index) {
      if (ready[index].revents == 0) continue;
      std::array<char, 65536> buffer{};
      const ssize_t got = read(fds[index], buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[index] = -1;
        continue;
      }
      texts[index]->append(buffer.data(), static_cast<std::size_t>(got));
    }
  }
  const int status = process.Wait();
  result.TimedOut = process.TimedOut();
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  return result;
}

void AdoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

namespace {

// Kills and reaps every child this process has left.
void EndOrphans() {
  // Each one killed may leave children of its own, which come here in turn.
  for (int round = 0; round < 1000; ++round) {
    bool any = false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream file(entry.path() / "stat");
      std::string status;
      std::getline(file, status);
      const std::size_t close = status.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      long parent = 0;
      if (std::sscanf(status.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
      if (parent != getpid()) continue;
      any = true;
      kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (!any) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int WaitEndingOrphans(Process& process) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (info.si_pid == process.Pid()) break;
    waitpid(info.si_pid, nullptr, 0);  // an orphan that ended
  }
  const int status = process.Wait();
  EndOrphans();
  return status;
}

}  // namespace child
