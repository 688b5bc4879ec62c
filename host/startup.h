// What this host sets up for the process before the program starts.
#pragma once

namespace host {
// A write to a pipe whose reader has gone fails (ERROR_BROKEN_PIPE) like
// every other failed write, instead of ending the process: SIGPIPE is
// ignored. A write past the file-size limit (ulimit -f) fails the same
// way, as a full disk (ERROR_DISK_FULL), instead of ending the process:
// SIGXFSZ is ignored too. A break from the keyboard (SIGINT) and a request
// from outside to end (SIGTERM, SIGHUP) end the process as the system does
// it; on a terminal the console library gives the terminal its settings
// back first (kbdvio32/ownership.h).
void StartProcess();
}  // namespace host
