// For the unit tables of the file services: a temporary tree with a working
// directory (made the process's current directory) and XDG_STATE_HOME and
// HOME pointed at a private state directory, so drive C: lies inside the
// tree. The current directory and both variables are put back, and the
// tree removed, at the end.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/harness.h"

namespace testing_files {

class Sandbox {
 public:
  Sandbox() {
    Keep("XDG_STATE_HOME", savedState_);
    Keep("HOME", savedHome_);
    char cwd[PATH_MAX] = {};
    if (::getcwd(cwd, sizeof cwd) != nullptr) savedCwd_ = cwd;
    ::mkdir(Work().c_str(), 0755);
    ::mkdir(State().c_str(), 0700);
    ::setenv("XDG_STATE_HOME", State().c_str(), 1);
    ::setenv("HOME", State().c_str(), 1);
    if (::chdir(Work().c_str()) != 0) std::abort();
  }
  ~Sandbox() {
    if (!savedCwd_.empty() && ::chdir(savedCwd_.c_str()) != 0) std::abort();
    Restore("XDG_STATE_HOME", savedState_);
    Restore("HOME", savedHome_);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string Root() const { return root_.Path(); }
  std::string Work() const { return root_ / "work"; }
  std::string State() const { return root_ / "state"; }
  std::string DriveC() const { return State() + "/tolvanix/C"; }
  std::string InWork(const std::string& name) const { return Work() + "/" + name; }

 private:
  static void Keep(const char* name, std::optional<std::string>& into) {
    if (const char* value = std::getenv(name)) into = value;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  harness::TempDir root_;
  std::string savedCwd_;
  std::optional<std::string> savedState_;
  std::optional<std::string> savedHome_;
};

// While it lives, an open that blocks on the FIFO at `path` for longer than
// a few seconds is released by a second opener, so a test that should not
// block fails on its time check instead of hanging.
class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::string path)
      : path_(std::move(path)), thread_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::seconds(5), [this] { return finished_; })) {
            const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
          }
        }) {}
  ~FifoWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;

 private:
  std::string path_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace testing_files
