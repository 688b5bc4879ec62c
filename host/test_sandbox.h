// For the unit tables of the file services: a temporary tree with a working
// directory (made the process's current directory) and XDG_STATE_HOME
// pointed at a private state directory, so drive C: lies inside the tree.
// Everything is put back and removed at the end.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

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

}  // namespace testing_files
