// The read-only repair: every file of the read-only list gets the archive
// bit alone, which clears its read-only bit, before the rename pass.
#include "platform/console.h"
#include "run/runstate.h"
#include "run/screen.h"

void RepairReadOnly() {
  Say(" ReadOnly file(s) found...");
  BindFile(ReadOnlyList, MakeShort(ReadOnlyListPath));
  OpenExisting(ReadOnlyList);

  ShortString name;
  ShortString path;
  do {
    name.Length = 0;
    ReadLine(ReadOnlyList, name);
    // An empty name is no listed file (its path would name WorkDir
    // itself), and no name a search gives holds a separator or is . or ..:
    // such a line is skipped. The end of the list gives an empty one too.
    if (ListedName(name) && WorkPath(name, path)) {
      BindFile(AttrFileVar, path);
      if (WriteAttributes(AttrFileVar, FILE_NORMAL) != NO_ERROR) ++ReadOnlyKept;
      WriteAttributes(AttrFileVar, FILE_ARCHIVED);
    } else if (name.Length > 0) {
      ++ReadOnlyKept;
    }
  } while (!AtEnd(ReadOnlyList));
  CloseFile(ReadOnlyList);

  GoToColumn(NumberColumn);
  WriteNumber(ReadOnlyCount, 0);
  GoToColumn(ClosingColumn);
  SayLine("Attr. changed.");
}
