#include "host/signalhold.h"

#include <signal.h>
#include <time.h>

namespace host {
namespace {

bool Held = false;
sigset_t Previous;  // the mask before the signals were held
struct timespec HeldSince {};

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  return set;
}

long MillisecondsSince(const struct timespec& start) {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

}  // namespace

void HoldEndingSignals() {
  if (Held) return;
  const sigset_t ending = EndingSignals();
  if (sigprocmask(SIG_BLOCK, &ending, &Previous) != 0) return;
  clock_gettime(CLOCK_MONOTONIC, &HeldSince);
  Held = true;
}

void ReleaseEndingSignals() {
  if (!Held) return;
  Held = false;
  sigprocmask(SIG_SETMASK, &Previous, nullptr);
}

void ReleaseEndingSignalsWhenDue() {
  if (Held && MillisecondsSince(HeldSince) >= HoldMilliseconds) ReleaseEndingSignals();
}

}  // namespace host
