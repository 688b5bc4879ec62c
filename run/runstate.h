// The run's state: program-wide variables that every phase reads and
// writes. Names found pass between the phases only through the scratch
// lists on drive C:, never through memory.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dirsearch.h"
#include "platform/files.h"
#include "platform/shortstring.h"

extern bool ShowProgress;
extern bool ReadOnlyFound;
extern ShortString WorkDir;
extern std::int32_t FileCount;
extern std::int32_t ReadOnlyCount;
extern std::int32_t TotalCount;
// Work the run could not do: listed files whose rename failed for another
// reason than a taken new name, and whose read-only bit stays.
extern std::int32_t RenameFailures;
extern std::int32_t ReadOnlyKept;
extern std::uint16_t FirstSearchResult;
extern std::uint16_t LastSearchResult;
extern ShortString PreviousName;
extern SearchEntry FoundEntry;
extern ULONG AttrValue;
extern FileVar ProtocolList;
extern FileVar ReadOnlyList;
extern FileVar AttrFileVar;
extern FileVar RenameFileVar;

// The scratch lists, in the root of drive C: whatever the working
// directory's drive is.
inline constexpr std::string_view ProtocolListPath = "C:\\$$prot$$.txt";
inline constexpr std::string_view ReadOnlyListPath = "C:\\$$read$$.txt";

inline constexpr std::int32_t FileCountLimit = 99999;

// Phases, in the order RunRename calls them.
// Drive C: taken for the run: its lock, then both lists created empty.
// False when drive C: cannot be used: the line that says why is written,
// nothing is listed and no file is touched.
bool TakeDriveC();
// Both lists created empty, the protocol list first. Empty when both are
// open; otherwise the path of the list that cannot be created, with
// FileResult holding why (a protocol list made already is erased again).
std::string_view CreateLists();
// False when the run ends here: more than 99999 names, a list that could
// not be written whole, or a search that failed; the line that says so is
// written, and in the last two cases both lists are erased again and drive
// C: is given back, with nothing repaired or renamed.
bool ScanDirectory();
void RepairReadOnly();
void RenamePass();
void FinishRun();
// Both lists erased, each under its path on drive C:.
void EraseLists();
// The line that names the work the run could not do; empty when none.
ShortString NotDoneLine();

// Whether a name read from a list is one a search could have given: not
// empty, not . or .., without /, \ or NUL. Any other is skipped.
bool ListedName(const ShortString& name);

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

// The new name of a listed name (FOUND.000 gives 000); false for a name
// that begins with FOUND but holds no dot behind its first character. The
// rename pass uses a new name only when it is a ListedName: an empty one
// (FOUND.), . or .. fails as a taken one does.
bool NewNameFor(const ShortString& name, ShortString& newName);

// Writes the line that says drive C: cannot be used after an operation on
// `list` (a list's path, or empty for the drive itself) failed with `code`,
// in place of the status rows.
void RefuseDriveC(const ShortString& list, ULONG code);

// The line that says drive C: cannot be used, at most 255 characters:
// " TOLVANIX cannot use drive C: (<directory>): <reason>." A directory too
// long for it shows its start and its end with " ... " between them and
// ", shortened" behind, so that no cut reads as another path.
ShortString DriveCRefusal(std::string_view directory, std::string_view reason);

// WorkDir + "\" + name, when it fits a short string; a path that would
// have to be cut names another file and is never used.
bool WorkPath(const ShortString& name, ShortString& path);
