// Test-only interposer: a SIGTERM at the moment the console library
// changes the terminal's settings, which nothing a user does can time so.
//   TOLVANIX_SIGNAL_WINDOW=off  right after the first tcsetattr that turns
//                               the echo off has returned
//   TOLVANIX_SIGNAL_WINDOW=on   right before the first tcsetattr that
//                               turns the echo on
// Once only: the calls made while the signal is handled go through as
// they are.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>

static volatile sig_atomic_t Raised;

static int Wanted(const char* window) {
  if (Raised) return 0;
  const char* wanted = getenv("TOLVANIX_SIGNAL_WINDOW");
  return wanted != NULL && strcmp(wanted, window) == 0;
}

int tcsetattr(int fd, int when, const struct termios* modes) {
  typedef int (*Call)(int, int, const struct termios*);
  static Call real;
  if (real == NULL) real = (Call)dlsym(RTLD_NEXT, "tcsetattr");
  const int echo = (modes->c_lflag & ECHO) != 0;
  if (echo && Wanted("on")) {
    Raised = 1;
    raise(SIGTERM);
  }
  const int result = real(fd, when, modes);
  if (!echo && Wanted("off")) {
    Raised = 1;
    raise(SIGTERM);
  }
  return result;
}
