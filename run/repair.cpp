// The read-only repair: every file of the read-only list gets the archive
// bit alone, which clears its read-only bit, before the rename pass.
#include "run/repair.h"

#include <cstdint>

#include "host/os2.h"
#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/files.h"
#include "run/scratchlists.h"
#include "run/screen.h"
#include "run/variables.h"

void RepairReadOnly() {
  Say(" ReadOnly file(s) found...");
  BindFile(ReadOnlyList, MakeShort(ReadOnlyListPath));
  OpenExisting(ReadOnlyList);

  ShortString name;
  ShortString path;
  // Until the end of the list, or a read that gives no line: one that
  // failed, or a list cut shorter by someone else.
  std::int32_t reached = 0;
  while (!AtEnd(ReadOnlyList) && NextListName(ReadOnlyList, name)) {
    // An empty name is no listed file (its path would name WorkDir
    // itself), and no name a search gives holds a separator or is . or ..:
    // such a line is skipped.
    if (name.Length == 0) continue;
    ++reached;
    if (ListedName(name) && WorkPath(name, path)) {
      BindFile(AttrFileVar, path);
      if (WriteAttributes(AttrFileVar, FILE_NORMAL) != NO_ERROR) ++ReadOnlyKept;
      WriteAttributes(AttrFileVar, FILE_ARCHIVED);
    } else {
      ++ReadOnlyKept;
    }
  }
  CloseFile(ReadOnlyList);
  // The names the scan listed that were never reached stay read-only: the
  // list could not be opened again, a read failed, or it was cut shorter.
  if (reached < ReadOnlyCount) ReadOnlyKept += ReadOnlyCount - reached;

  GoToColumn(NumberColumn);
  WriteNumber(ReadOnlyCount, 0);
  GoToColumn(ClosingColumn);
  SayLine("Attr. changed.");
}
