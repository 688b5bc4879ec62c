// Drive C:: where its directory lies, the rules it must keep to be used,
// and the reason told when it cannot be.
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
// missing. It is used only while it is a
// real directory, not a symbolic link, owned by the user and not writable
// by group or others; otherwise drive C: is missing and every operation on
// it answers ERROR_INVALID_DRIVE, the code of every other missing drive. The check is
// made anew for each operation: the directory is opened without following a
// link, checked with one fstat, and operations on drive C: go through that
// descriptor (openat and friends), so a later swap of the directory cannot
// redirect an operation that has passed the check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/os2.h"
#include "host/paths_descriptors.h"

namespace host {

// Opens and checks drive C:'s directory, creating it when missing (see
// above). NO_ERROR and the descriptor (O_PATH) in `out`, or
// ERROR_INVALID_DRIVE.
APIRET OpenDriveC(UniqueFd& out);

// The same, also giving the length of the directory's host path, which
// bounds the host paths of names on C:.
APIRET OpenDriveCAt(UniqueFd& out, std::size_t& pathLength);

// The same, opened for reading (O_RDONLY): a descriptor that flock() takes.
APIRET OpenDriveCForLock(UniqueFd& out);

// For the one line that says drive C: cannot be used, after an operation
// on the name `os2Name` (a name on C:, or empty for the drive itself)
// failed with `code`: drive C:'s host directory (empty when no base
// directory is known) and why it cannot be used ("others may write to
// it", "it is read-only", "$$prot$$.txt in it is a directory", ...). The
// checks of OpenDriveC come first; a missing directory is created.
void ExplainDriveC(std::string_view os2Name, APIRET code, std::string& directory,
                   std::string& reason);

}  // namespace host
