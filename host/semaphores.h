// What this host tells beyond the OS/2 calls of the mutex semaphores
// (host/semaphores.cpp).
#pragma once

#include "host/os2.h"

namespace host {
// Whether the process `pid` is stopped (by Ctrl-Z or a signal, or traced).
bool ProcessStopped(PID pid);
}  // namespace host
