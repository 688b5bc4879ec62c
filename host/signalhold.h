// The signals that end a process from outside (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT), held back while a move has made a second name for a file and
// not yet removed the first, so that no such signal leaves one file under
// two names. A signal that comes meanwhile stays pending and is delivered
// when they are let through again.
//
// Holding costs a call to the signal mask. So that a pass of many moves
// does not pay two such calls for each, the mask stays as it is between
// moves for at most HoldMilliseconds, and every other call of the file
// services (open, read, write, close, delete) lets the signals through
// first: a break is delivered at most that long late, and
// never after the program has gone on to other work.
#pragma once

namespace host {

inline constexpr long HoldMilliseconds = 100;

// Holds the signals back from now on; no call when they are held already.
void HoldEndingSignals();
// Lets them through again when they are held; a pending one is delivered.
void ReleaseEndingSignals();
// Lets them through when they have been held for HoldMilliseconds.
void ReleaseEndingSignalsWhenDue();

}  // namespace host
