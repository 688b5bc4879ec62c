// The scratch lists that carry the names found from the scan to the later
// passes: their paths, creating and erasing them, reading a line back, and
// the names a line may carry.
#pragma once

#include <string_view>

#include "platform/files.h"
#include "platform/shortstring.h"

// In the root of drive C: whatever the working directory's drive is.
inline constexpr std::string_view ProtocolListPath = "C:\\$$prot$$.txt";
inline constexpr std::string_view ReadOnlyListPath = "C:\\$$read$$.txt";

// Both lists created empty, the protocol list first. Empty when both are
// open; otherwise the path of the list that cannot be created, with
// FileResult holding why (a protocol list made already is erased again).
std::string_view CreateLists();

// Both lists erased, each under its path on drive C:.
void EraseLists();

// Whether a name read from a list is one a search could have given: not
// empty, not . or .., without /, \ or NUL. Any other is skipped.
bool ListedName(std::string_view text);
inline bool ListedName(const ShortString& name) { return ListedName(View(name)); }
// Whether a part of a ListedName names a file of its own: not empty, not
// . or .. (its bytes are a ListedName's already).
inline bool NamesAFile(std::string_view part) {
  return !part.empty() && part != "." && part != "..";
}

// Whether the lists can carry a name the search gave: one line of a list
// reads back as the same name, which is a ListedName. A name holding CR,
// LF or Ctrl-Z would read back as other names, or end the list; one
// holding a \ would name a file elsewhere.
bool CarriedName(const ShortString& name);

// The next line of an open list into `name`; false when the list gives no
// more: it is not open, a read failed, or its data ended (another process
// may have cut it shorter than it was at the open). A line a failed read
// cut short is never taken.
bool NextListName(FileVar& list, ShortString& name);

// The new name of a listed name (FOUND.000 gives 000), as a view into
// `name`; false for a name that begins with FOUND but holds no dot behind
// its first character. The rename pass uses a new name only when it is a
// ListedName: an empty one (FOUND.), . or .. fails as a taken one does.
bool NewNameFor(const ShortString& name, std::string_view& newName);

// WorkDir + "\" + name, when it fits a short string; a path that would
// have to be cut names another file and is never used.
bool WorkPath(std::string_view name, ShortString& path);
inline bool WorkPath(const ShortString& name, ShortString& path) {
  return WorkPath(View(name), path);
}
