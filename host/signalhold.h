// The signals that end or stop a process from the keyboard or from outside
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP), held back by one object for
// the length of one move that takes more than one call: from before its
// first call until the file has exactly the names the move leaves it, so
// that none of these signals ends or stops the process with a move half
// done. A signal that comes meanwhile stays pending and is delivered when
// the object goes, right at the end of that move; the mask is never carried
// past it, so a break, an end request or Ctrl-Z reaches every other call
// (a console write to a terminal stopped with Ctrl-S among them) at once.
// SIGSTOP and SIGKILL cannot be held: the next run mends what a kill left
// (host/moves.h).
#pragma once

#include <signal.h>

namespace host {

class SignalsHeld {
 public:
  SignalsHeld();   // holds them back: one call to the signal mask
  ~SignalsHeld();  // the mask as it was: a pending signal is delivered now
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
  bool held_ = false;
};

}  // namespace host
