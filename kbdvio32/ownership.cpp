#include "kbdvio32/ownership.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "kbdvio32/terminal.h"

namespace kbdvio32 {
namespace {

// Everything here is read by the signal handlers, which run on the
// program's own thread between any two of its instructions.
int Fd = -1;
termios Found{};                      // the settings as found
volatile sig_atomic_t Active = 0;     // taken, and not released
volatile sig_atomic_t Applied = 0;    // the library's settings are in force
volatile sig_atomic_t GivenBack = 0;  // given back for a keyboard read
volatile sig_atomic_t Disturbed = 0;  // stopped and gone on since the last look
volatile sig_atomic_t Resized = 0;    // the terminal's size changed since the last look

// The settings as found, now. A process that the shell has put in the
// background since may set them too, with the stop for it held off.
// `Applied` stays set until they are back, so that a signal that comes
// meanwhile gives them back too.
void Restore() {
  if (Applied == 0) return;
  const int saved = errno;
  sigset_t held;
  sigset_t kept;
  sigemptyset(&held);
  sigaddset(&held, SIGTTOU);
  sigprocmask(SIG_BLOCK, &held, &kept);
  while (tcsetattr(Fd, TCSANOW, &Found) != 0 && errno == EINTR) {
  }
  sigprocmask(SIG_SETMASK, &kept, nullptr);
  Applied = 0;
  errno = saved;
}

// The settings as they are now, without echo, in the foreground only.
// `Applied` is set before the echo goes off, so that a signal that comes
// meanwhile gives the settings back; where the terminal refuses, nothing
// has changed.
void Apply() {
  if (Active == 0 || Applied != 0 || GivenBack != 0 || !InForegroundOf(Fd)) return;
  const int saved = errno;
  termios now{};
  if (tcgetattr(Fd, &now) == 0 && (now.c_lflag & (ECHO | ECHONL)) != 0) {
    termios quiet = now;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    Found = now;
    Applied = 1;
    if (tcsetattr(Fd, TCSANOW, &quiet) != 0) Applied = 0;
  }
  errno = saved;
}

void SetAction(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// The signal again, with its default action, as soon as the handler lets
// it through.
void RaiseDefault(int signal) {
  SetAction(signal, SIG_DFL);
  raise(signal);
  sigset_t let;
  sigemptyset(&let);
  sigaddset(&let, signal);
  sigprocmask(SIG_UNBLOCK, &let, nullptr);
}

void EndBySignal(int signal) {
  Restore();
  RaiseDefault(signal);
}

void StopBySignal(int signal) {
  const int saved = errno;
  Restore();
  RaiseDefault(signal);  // stopped here until SIGCONT
  sigset_t hold;
  sigemptyset(&hold);
  sigaddset(&hold, signal);
  sigprocmask(SIG_BLOCK, &hold, nullptr);
  SetAction(signal, StopBySignal);
  errno = saved;
}

void GoOn(int /*signal*/) {
  Apply();
  Disturbed = 1;
}

void NoteSize(int /*signal*/) { Resized = 1; }

// Handlers where the signal has its default action; one that is ignored
// or handled by someone else stays so.
void InstallHandler(int signal, void (*handler)(int)) {
  struct sigaction before {};
  if (sigaction(signal, nullptr, &before) != 0) return;
  if ((before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_DFL) return;
  SetAction(signal, handler);
}

}  // namespace

void TakeTerminal(int fd) {
  if (Active != 0 || fd < 0) return;
  Fd = fd;
  Active = 1;
  // Every signal whose default action ends or stops the process and that
  // can be caught, but for those the process takes care of itself from the
  // start: SIGPIPE and SIGXFSZ are ignored (host/startup.h), and the
  // processor's faults and SIGTRAP go to the fault report, which gives the
  // settings back at the process's end.
  struct Signals {
    int First;
    int Last;
    bool Stops;  // the default action stops the process, else it ends it
  };
  const Signals givingBack[] = {
      {SIGHUP, SIGHUP, false},       {SIGINT, SIGINT, false},       {SIGQUIT, SIGQUIT, false},
      {SIGABRT, SIGABRT, false},     {SIGUSR1, SIGUSR1, false},     {SIGUSR2, SIGUSR2, false},
      {SIGALRM, SIGALRM, false},     {SIGTERM, SIGTERM, false},     {SIGSTKFLT, SIGSTKFLT, false},
      {SIGPOLL, SIGPOLL, false},     {SIGXCPU, SIGXCPU, false},     {SIGVTALRM, SIGVTALRM, false},
      {SIGPROF, SIGPROF, false},     {SIGPWR, SIGPWR, false},       {SIGSYS, SIGSYS, false},
      {SIGRTMIN, SIGRTMAX, false},   {SIGTSTP, SIGTSTP, true},      {SIGTTIN, SIGTTIN, true},
      {SIGTTOU, SIGTTOU, true},
  };
  for (const Signals& signals : givingBack) {
    for (int signal = signals.First; signal <= signals.Last; ++signal) {
      InstallHandler(signal, signals.Stops ? StopBySignal : EndBySignal);
    }
  }
  InstallHandler(SIGCONT, GoOn);
  InstallHandler(SIGWINCH, NoteSize);
  Apply();
}

void GiveBackTerminal() {
  GivenBack = 1;
  Restore();
}

void RetakeTerminal() {
  if (GivenBack == 0) return;
  GivenBack = 0;
  Apply();
}

void ReleaseTerminal() {
  Restore();
  Active = 0;
}

bool TerminalDisturbed() {
  if (Disturbed == 0) return false;
  Disturbed = 0;
  return true;
}

bool TerminalResized() {
  if (Resized == 0) return false;
  Resized = 0;
  return true;
}

}  // namespace kbdvio32
