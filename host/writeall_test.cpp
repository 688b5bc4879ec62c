// The write loop on real descriptors: a file, a full device, a pipe without
// a reader, a small non-blocking pipe read slowly, and a blocked write that
// a signal interrupts.
#include "host/writeall.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/harness.h"

namespace {

using harness::ReadFile;
using harness::TempDir;

// Bytes that show where they stand, so a piece written twice or left out
// shows in the comparison.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size; ++at)
    bytes[at] = static_cast<char>('a' + (at * 7 + at / 251) % 26);
  return bytes;
}

// A pipe, both ends closed at the end.
struct Pipe {
  int Read = -1;
  int Write = -1;
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    Read = ends[0];
    Write = ends[1];
  }
  ~Pipe() {
    if (Read >= 0) ::close(Read);
    if (Write >= 0) ::close(Write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

// Everything the read end gives until the write end is closed.
std::string Drain(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return got;
    }
  }
}

TEST(WriteAll, EndsAtTheFirstRefusalWithItsReason) {
  struct Case {
    const char* What;
    std::size_t Size;
    int Error;
  };
  // SIGPIPE ignored, as the program has it: a write to a pipe without a
  // reader fails with EPIPE.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  const Case cases[] = {
      {"a file takes all", 200000, 0},
      {"nothing to write is no write", 0, 0},
      {"a full device", 3000, ENOSPC},
      {"a pipe whose reader has gone", 3000, EPIPE},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    const std::string bytes = Pattern(test.Size);
    TempDir dir;
    const std::string path = dir / "file";
    Pipe pipe;
    int fd = -1;
    if (test.Error == ENOSPC) {
      fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (test.Error == EPIPE) {
      ::close(pipe.Read);
      pipe.Read = -1;
      fd = ::dup(pipe.Write);
    } else {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    ASSERT_GE(fd, 0);
    const host::WriteOutcome wrote = host::WriteAll(fd, bytes.data(), bytes.size());
    ::close(fd);
    EXPECT_EQ(wrote.Error, test.Error);
    EXPECT_EQ(wrote.Written, test.Error == 0 ? bytes.size() : 0);
    if (test.Error == 0) {
      EXPECT_EQ(ReadFile(path), bytes);
    }
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

// A non-blocking pipe of one page read slowly: most writes are short and
// many answer EAGAIN; every byte arrives once, in order.
TEST(WriteAll, ContinuesShortWritesAndWaitsForAFullNonBlockingPipe) {
  Pipe pipe;
  ASSERT_GT(::fcntl(pipe.Write, F_SETPIPE_SZ, 4096), 0);
  ASSERT_EQ(::fcntl(pipe.Write, F_SETFL, O_NONBLOCK), 0);
  const std::string bytes = Pattern(1 << 20);
  std::string got;
  std::thread reader([&] {
    char buffer[1000];  // less than the pipe holds: the writer finds it full
    for (;;) {
      pollfd ready{pipe.Read, POLLIN, 0};
      ::poll(&ready, 1, -1);
      const ssize_t n = ::read(pipe.Read, buffer, sizeof buffer);
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return;
      }
    }
  });
  const host::WriteOutcome wrote = host::WriteAll(pipe.Write, bytes.data(), bytes.size());
  ::close(pipe.Write);
  pipe.Write = -1;
  reader.join();
  EXPECT_EQ(wrote.Error, 0);
  EXPECT_EQ(wrote.Written, bytes.size());
  EXPECT_TRUE(got == bytes) << got.size() << " bytes arrived of " << bytes.size();
}

std::atomic<int> interruptions{0};
void CountInterruption(int) { interruptions.fetch_add(1); }

// Whether the thread `tid` of this process sleeps (state S in its stat).
bool Sleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// A write blocked on a full pipe, interrupted by a signal whose handler
// does not ask for restarts, is made again: it fails with EINTR before any
// byte went, and the loop goes on until all are written.
TEST(WriteAll, WritesOnAfterASignalInterruptsABlockedWrite) {
  struct sigaction count {};
  count.sa_handler = CountInterruption;  // no SA_RESTART
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &count, &previous), 0);
  interruptions = 0;
  Pipe pipe;
  // Filled to the brim first, so that the write blocks before its first byte.
  ASSERT_EQ(::fcntl(pipe.Write, F_SETFL, O_NONBLOCK), 0);
  std::string filled;
  const std::string page = Pattern(4096);
  for (;;) {
    const ssize_t n = ::write(pipe.Write, page.data(), page.size());
    if (n <= 0) break;
    filled.append(page, 0, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(::fcntl(pipe.Write, F_SETFL, 0), 0);
  const std::string bytes = Pattern(100000);
  const pid_t writer = ::gettid();
  const pthread_t writerThread = ::pthread_self();
  std::string got;
  std::thread reader([&] {
    // Once the writer sleeps in its write, it is interrupted; then the pipe
    // is read to its end. A writer that never sleeps there, or a signal
    // never handled, ends the wait after a time that a busy machine never
    // needs, and the test fails on the count.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!Sleeps(writer) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ::pthread_kill(writerThread, SIGUSR1);
    while (interruptions.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    got = Drain(pipe.Read);
  });
  const host::WriteOutcome wrote = host::WriteAll(pipe.Write, bytes.data(), bytes.size());
  ::close(pipe.Write);
  pipe.Write = -1;
  reader.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(interruptions.load(), 1);
  EXPECT_EQ(wrote.Error, 0);
  EXPECT_EQ(wrote.Written, bytes.size());
  EXPECT_TRUE(got == filled + bytes)
      << got.size() << " bytes arrived of " << filled.size() + bytes.size();
}

}  // namespace
