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
    // An empty name is no listed file: its path would name WorkDir itself.
    if (name.Length > 0 && WorkPath(name, path)) {
      BindFile(AttrFileVar, path);
      WriteAttributes(AttrFileVar, FILE_NORMAL);
      WriteAttributes(AttrFileVar, FILE_ARCHIVED);
    }
  } while (!AtEnd(ReadOnlyList));
  CloseFile(ReadOnlyList);

  GoToColumn(NumberColumn);
  WriteNumber(ReadOnlyCount, 0);
  GoToColumn(ClosingColumn);
  SayLine("Attr. changed.");
}
