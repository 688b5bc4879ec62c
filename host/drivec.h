// Drive C:: what it is, where its directory lies, the checks it must pass
// to be used, how a name on it becomes a host path, the reason told when it
// cannot be used, and the lock that lets one run at a time use it.
//
// Drive C: is the directory $XDG_STATE_HOME/tolvanix/C, or
// $HOME/.local/state/tolvanix/C when XDG_STATE_HOME is unset or not an
// absolute path; with HOME unset or empty, the home directory is the one
// the password database gives for the user. It is created on first use
// (missing parents too, each with mode 0700), but only inside a directory
// of the effective user's own: where the deepest existing directory of the
// path HOME or XDG_STATE_HOME gives belongs to another user (root with a
// user's HOME), the password database's home is taken instead, and where
// that one too would be made in another user's directory, drive C: is
// missing. It is used only while it is a real directory, not a symbolic
// link, owned by the user and not writable by group or others; otherwise
// drive C: is missing and every operation on it answers
// ERROR_INVALID_DRIVE, the code of every other missing drive. The check is
// made anew for each operation: the directory is opened without following a
// link, checked with one fstat, and operations on drive C: go through that
// descriptor (openat and friends), so a later swap of the directory cannot
// redirect an operation that has passed the check.
//
// The lock is the named mutex semaphore \SEM32\TOLVANIX\DRIVEC, which this
// host keeps as an flock() lock on drive C:'s directory (host/
// semaphores.cpp): runs of one drive C: take turns, runs of another never
// meet. The lock's routines are in host/drivec_lock.cpp, which stands above
// the semaphores; the rest of this unit stands below them.
#pragma once

#include <string>
#include <string_view>

#include "host/hostpath.h"
#include "host/os2.h"
#include "host/uniquefd.h"

namespace host {

// Opens and checks drive C:'s directory, creating it when missing (see
// above). NO_ERROR and the descriptor (O_PATH) in `out`, or
// ERROR_INVALID_DRIVE.
APIRET OpenDriveC(UniqueFd& out);

// The same, opened for reading (O_RDONLY): a descriptor that flock() takes.
APIRET OpenDriveCForLock(UniqueFd& out);

// A name on drive C: (`rest`, the name behind "C:") as a path under the
// checked directory, into a fresh `out`, which keeps the directory's
// descriptor while it is in use; "." is dropped and ".." resolved by the
// text, never above the root, which reads ".". Drive C:'s current
// directory is its root, with or without separator. ERROR_INVALID_DRIVE
// when drive C: fails its checks, ERROR_FILENAME_EXCED_RANGE when the host
// path would not fit (would reach PATH_MAX).
APIRET TranslateOnDriveC(std::string_view rest, HostPath& out);

// For the one line that says drive C: cannot be used, after an operation
// on the name `os2Name` (a name on C:, or empty for the drive itself)
// failed with `code`: drive C:'s host directory (empty when no base
// directory is known) and why it cannot be used ("others may write to
// it", "it is read-only", "$$prot$$.txt in it is a directory", ...). The
// checks of OpenDriveC come first; a missing directory is created.
void ExplainDriveC(std::string_view os2Name, APIRET code, std::string& directory,
                   std::string& reason);

// Takes the lock of drive C: and keeps it until UnlockDriveC or the end of
// the process. NO_ERROR when the run may use drive C: (where its file
// system keeps no locks, without the lock); ERROR_TIMEOUT when another
// process holds it and `wait` is false; otherwise the code why drive C:
// cannot be used. With `wait`, waits while another process holds it.
APIRET LockDriveC(bool wait);
// The process that holds drive C:'s lock (0 when not known) and whether it
// is stopped, after LockDriveC answered ERROR_TIMEOUT.
void DriveCHolder(PID& process, bool& stopped);
// Gives the lock back; nothing happens when it is not held.
void UnlockDriveC();

// Whether the process `pid` is stopped (by Ctrl-Z or a signal, or traced).
bool ProcessStopped(PID pid);

}  // namespace host
