// Test main: the tests run without a controlling terminal, as in CI, so that
// the console library works on its virtual screen and never draws on the
// terminal of whoever runs the suite. Tests that need a real terminal start
// their own in tmux.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (getsid(0) != getpid()) {
    const pid_t child = fork();
    if (child == 0) {
      setsid();
    } else if (child > 0) {
      int status = 0;
      while (waitpid(child, &status, 0) < 0) {
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
