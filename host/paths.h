// Drives and paths: the one place where an OS/2 path becomes a host path
// (a HostPath, host/hostpath.h).
//
// Drive C: is a directory of the user's own, checked before every use; its
// names are translated under that directory (host/drivec.h). Drive Z: is
// the host's root "/" and the current drive; other letters are missing
// drives. `\` and `/` both separate components, and a run of separators
// counts as one. A name without drive and without leading separator is
// relative to the process's current directory; a leading separator
// without drive names the root of the current drive (Z:). On drive C:, "."
// is dropped and ".." is resolved by the text, never above its root, as on
// a real drive; on Z: and for relative names both are left to the host,
// whose root and current directory are the drive's own.
#pragma once

#include <string>
#include <string_view>

#include "host/errors.h"
#include "host/hostpath.h"
#include "host/os2.h"

namespace host {

// Translates an OS/2 path. Codes: ERROR_FILENAME_EXCED_RANGE for a name
// over 255 bytes or a host path over PATH_MAX; ERROR_INVALID_DRIVE for a
// missing drive (drive C: that fails its checks included);
// ERROR_FILE_NOT_FOUND for an empty name; ERROR_INVALID_NAME for a name
// holding a NUL byte.
// A full path of drive Z: that lies inside the current directory noted by
// NoteCurrentDir comes out relative to a descriptor of that directory.
APIRET TranslatePath(std::string_view os2Path, HostPath& out);

// The host path of the process's current directory, as DosQueryCurrentDir
// reported it; the directory itself is kept open for TranslatePath.
void NoteCurrentDir(std::string_view hostDirectory);
// The O_PATH descriptor of the current directory NoteCurrentDir noted, or
// -1 when none is noted.
int NotedCurrentDir();

// Splits a translated path into its directory (a path under the same Dir)
// and its last component. "a/b" gives "a" and "b", "b" gives "." and "b",
// "/b" gives "/" and "b".
void SplitLast(std::string_view path, std::string& directory, std::string& last);

// Whether a path's last component names a dot file: it begins with a dot
// and is neither "." nor "..".
bool IsDotName(std::string_view path);

// After ENOENT on `path`: whether its last component is missing
// (Missing::File) or a directory on the way (Missing::Path). One status call
// on the parent directory; only made after a failure.
Missing MissingPart(const HostPath& path);

// errno as a result code for an operation on `path`, ENOENT told apart by
// MissingPart.
APIRET PathResult(int error, const HostPath& path);

}  // namespace host
