// Drive C:, where the run keeps its scratch lists: the lock that lets one
// run at a time use it, and what is wrong with it when it cannot be used.
#pragma once

#include <string>

#include "host/os2.h"
#include "platform/shortstring.h"

// Takes the lock of drive C: and keeps it until UnlockDriveC or the end of
// the process. NO_ERROR when the run may use drive C: (where its file
// system keeps no locks, without the lock); ERROR_TIMEOUT when another
// process holds it and `wait` is false; otherwise the code why drive C:
// cannot be used. With `wait`, waits while another process holds it.
ULONG LockDriveC(bool wait);
// The process that holds drive C:'s lock (0 when not known) and whether it
// is stopped, after LockDriveC answered ERROR_TIMEOUT.
void DriveCHolder(ULONG& process, bool& stopped);
// Gives the lock back; nothing happens when it is not held.
void UnlockDriveC();

// Drive C:'s host directory (empty when none is known) and why it cannot
// be used, after an operation on `name` (a path on drive C:, or empty for
// the drive itself) failed with `code`.
void ExplainDriveC(const ShortString& name, ULONG code, std::string& directory,
                   std::string& reason);
