// What this host sets up for the process before the program starts.
#pragma once

namespace host {
// A write to a pipe whose reader has gone fails (ERROR_BROKEN_PIPE) like
// every other failed write, instead of ending the process: SIGPIPE is
// ignored. A write past the file-size limit (ulimit -f) fails the same
// way, as a full disk (ERROR_DISK_FULL), instead of ending the process:
// SIGXFSZ is ignored too. A break from the keyboard (SIGINT), a request
// from outside to end (SIGTERM, SIGHUP) and every other signal keep the
// system's default; on a terminal the console library gives the terminal
// its settings back first on each that ends or stops the process, these
// two ignored ones aside (kbdvio32/ownership.h).
void StartProcess();
}  // namespace host
