// The attribute query of the entry a directory search has just delivered,
// answered from what that search step took (host/filestatus.h,
// RememberEntry), without a path translation, an open or a handle.
#pragma once

#include <string_view>

#include "host/os2.h"

namespace host {

// What a read-only DosOpen of `name` that must exist, a DosQueryFileInfo
// on its handle and its DosClose would give, when `name` is a bare name
// (1 to 255 bytes, no `\`, `/` or NUL, no drive in front) that names the
// entry the latest search step delivered in the current directory, and
// nothing has dropped that entry since: `result` NO_ERROR with the entry's
// attribute word in `attributes`, or ERROR_ACCESS_DENIED and 0 for an
// entry that is no regular file, which such an open refuses. False, and
// both left as they are, for every other name: the caller then asks the
// usual way.
bool FoundEntryAttributes(std::string_view name, APIRET& result, ULONG& attributes);

}  // namespace host
