// The signals that end or stop a process from the keyboard or from outside
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP), held back by one scoped
// object inside DosMove for the part of a move that takes more than one
// call: a move by link then unlink, from before the link until the file has
// exactly the names the move leaves it, and the finish of a move whose new
// name already is the same file. So none of these signals ends or stops the
// process with a move half done. A signal that comes meanwhile stays
// pending and is delivered when the object goes, right at the end of that
// move; a link refused as unsupported gives the signals back before the
// move tries another way. Each such move costs two calls to the signal
// mask, one to hold and one to give back; a move by one rename costs none.
// Nothing is held at any other time, so a break, an end request or Ctrl-Z
// reaches every other call (a console write to a terminal stopped with
// Ctrl-S among them) at once.
// SIGSTOP and SIGKILL cannot be held: the next run mends what a kill left
// (host/moves.h).
#pragma once

#include <signal.h>

namespace host {

class SignalsHeld {
 public:
  SignalsHeld();   // holds them back: one call to the signal mask
  ~SignalsHeld();  // the mask as it was, a second call: a pending signal is delivered now
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
  bool held_ = false;
};

}  // namespace host
