// The host's own names, which DosMove gives a file for the length of one
// move by link then unlink, where the file system has no rename that
// refuses a taken name (ntfs-3g), and the mending of those that a killed
// process left.
//
// There the old name is never removed: once the new name is linked, the old
// name is moved (renamed, which removes nothing) to a name of the host's
// own in the same directory, and that name is removed only while its file
// is the one linked and has another name; otherwise the file goes back to
// the old name, never replacing one. So whatever another program saved
// under the old name meanwhile keeps a name.
//
// An own name is
//   "$$move." <process id, hex> "." <counter, hex> "$$" <old name>
// for example "$$move.4d2.0$$FOUND.000": the old name's last component
// behind the process's id and a counter that goes up with every move of
// the process. It begins with "$", never with FOUND, and no other name
// has that form; the process id and the counter make it unique among the
// moves of all processes that live at one time, and the counter starts past
// every own name of the same process id that an earlier process left in
// the directory (MendMoves). A move whose own name would be longer than
// 255 bytes is not made (ERROR_FILENAME_EXCED_RANGE): the file keeps its
// old name.
#pragma once

#include <cstddef>
#include <string_view>

#include "host/os2.h"

namespace host {

struct OwnName {
  unsigned long Pid = 0;
  unsigned long Counter = 0;
  std::string_view OldName;  // the last component the file had
};

// The parts of an own name; false for any other name.
bool ParseOwnName(std::string_view name, OwnName& parsed);

// The own name for the next move of the entry whose last component is
// `oldName`, written to `out` (room for 256 bytes); its length, or 0 when
// it would be longer than 255 bytes.
std::size_t NextOwnName(std::string_view oldName, char* out);

// Gives every file that a process no longer alive left under an own name
// in `directory` (an OS/2 path) a name of its own back, replacing nothing:
// - its old name, when that is free (linked, then the own name removed),
//   or when it already is that same file (the own name removed). The old
//   name is the one this layer knows; where the file has its new name too
//   (the kill came after the link), the next move of the old name finds
//   the new name to be the same file and finishes that move.
// - nothing, when the old name is another file's now: the file stays under
//   the own name and is counted in `*left`.
// Own names of a process that lives (another run in the same directory)
// are left to it. Names are resolved through a descriptor of the
// directory. One read of the directory; per own name found, a few calls.
APIRET MendMoves(PCSZ directory, PULONG left);

}  // namespace host
