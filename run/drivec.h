// Drive C: for the run: its lock and the scratch lists taken, or the one
// line that says why drive C: cannot be used.
#pragma once

#include <string_view>

#include "host/os2.h"
#include "platform/shortstring.h"

// Drive C: taken for the run: its lock, then both lists created empty.
// False when drive C: cannot be used: the line that says why is written,
// nothing is listed and no file is touched.
bool TakeDriveC();

// Writes the line that says drive C: cannot be used after an operation on
// `list` (a list's path, or empty for the drive itself) failed with `code`,
// in place of the status rows.
void RefuseDriveC(const ShortString& list, ULONG code);

// The line that says drive C: cannot be used, at most 255 characters:
// " TOLVANIX cannot use drive C: (<directory>): <reason>." A directory too
// long for it shows its start and its end with " ... " between them and
// ", shortened" behind, so that no cut reads as another path.
ShortString DriveCRefusal(std::string_view directory, std::string_view reason);
