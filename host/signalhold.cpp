/*
 * Blocks a fixed set of signals and later restores the saved mask, so holds may nest.
 */
#include "host/signalhold.h"

namespace host {
namespace {

sigset_t HeldSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGTSTP);
  return set;
}

}  // namespace

SignalsHeld::SignalsHeld() {
  const sigset_t held = HeldSignals();
  held_ = sigprocmask(SIG_BLOCK, &held, &previous_) == 0;
}

SignalsHeld::~SignalsHeld() {
  // If blocking failed, previous_ holds no mask to restore.
  if (held_) sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace host
