// For the program's own directory search: a search step that delivers
// only what its search entry keeps, and the attribute query of the entry
// a step has just delivered, answered from what that step took
// (host/filestatus.h, RememberEntry), without a path translation, an open
// or a handle.
#pragma once

#include <string_view>

#include "host/os2.h"

namespace host {

// What a read-only DosOpen of `name` that must exist, a DosQueryFileInfo
// on its handle and its DosClose would give, when `name` is a bare name
// (1 to 255 bytes, no `\`, `/` or NUL, no drive in front) that names the
// entry the latest search step delivered in the current directory, and
// nothing has dropped that entry since: Result NO_ERROR with the entry's
// attribute word, or ERROR_ACCESS_DENIED and 0 for an entry that is no
// regular file, which such an open refuses. Not Answered for every other
// name: the caller then asks the usual way.
struct FoundAttributes {
  bool Answered = false;
  APIRET Result = NO_ERROR;
  ULONG Attributes = 0;
};
FoundAttributes FoundEntryAttributes(std::string_view name);

// What a search step delivers of an entry to a caller that keeps only its
// last write, size, attribute word and name.
struct FoundEntry {
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG attrFile;
  UCHAR cchName;
};

// The next entry of the open search `handle`: the entry, the result and
// the end of the search exactly as DosFindNext with a count of 1 gives
// them, and these fields as it fills them in its FILEFINDBUF3; the name,
// without a NUL, into `name`, which has room for 255 bytes. Neither is
// touched unless the result is NO_ERROR.
APIRET FindNextEntry(HDIR handle, FoundEntry& found, char* name);

}  // namespace host
