// Test main: the tests run without a controlling terminal, as in CI, so that
// the console library works on its virtual screen and never draws on the
// terminal of whoever runs the suite. Tests that need a real terminal start
// their own in tmux.
//
// The test process has a HOME and an XDG_STATE_HOME of its own, a fresh
// directory under $TMPDIR (else /tmp), so that a test reaching drive C: or
// the home directory by omission reaches no one's real ones. The tests set
// their own where they use them; this one must stay empty, and the process
// fails when a test left something in it.
//
// The system's own tools that the tests start (mkntfs, mkfs.vfat,
// mkfs.exfat; ldconfig and start-stop-daemon, which dpkg looks for) lie in
// /usr/sbin and /sbin, which an ordinary user's PATH on Debian lacks: they
// are added at its end.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/child.h"

namespace {

class PrivateHome {
 public:
  PrivateHome() {
    const char* base = std::getenv("TMPDIR");
    path_ = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") +
            "/tolvanix-home-XXXXXX";
    if (mkdtemp(path_.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    setenv("HOME", path_.c_str(), 1);
    setenv("XDG_STATE_HOME", path_.c_str(), 1);
  }
  ~PrivateHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  // Whether no test left anything there; names what was left otherwise.
  bool LeftEmpty() const {
    bool empty = true;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, error)) {
      std::fprintf(stderr, "left in the test process's own home: %s\n", entry.path().c_str());
      empty = false;
    }
    return empty;
  }

 private:
  std::string path_;
};

void AddSystemFolders() {
  const char* given = std::getenv("PATH");
  std::string path = given != nullptr ? given : "/usr/local/bin:/usr/bin:/bin";
  for (const char* folder : {"/usr/local/sbin", "/usr/sbin", "/sbin"}) {
    if ((":" + path + ":").find(std::string(":") + folder + ":") == std::string::npos) {
      path += std::string(":") + folder;
    }
  }
  setenv("PATH", path.c_str(), 1);
}

int RunTests(int argc, char** argv) {
  AddSystemFolders();
  const PrivateHome home;
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  return home.LeftEmpty() ? result : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (getsid(0) != getpid()) {
    // The tests in a session of their own, ended with this process (ctest
    // kills it at its time limit): nothing they started outlives them.
    child::AdoptOrphans();
    child::Options options;
    options.NewSession = true;
    options.In = child::Inherited();
    options.TimeoutSeconds = 0;
    child::Process tests(options, [&]() -> int {
      std::exit(RunTests(argc, argv));  // with the sanitizers' checks at exit
    });
    const int status = child::WaitEndingOrphans(tests);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  return RunTests(argc, argv);
}
