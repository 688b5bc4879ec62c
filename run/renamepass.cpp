// The rename pass: every listed FOUND file gets the part of its name behind
// the first dot, in the working directory.
#include "run/renamepass.h"

#include "host/os2.h"
#include "platform/console.h"
#include "platform/files.h"
#include "run/scratchlists.h"
#include "run/screen.h"
#include "run/variables.h"

void RenamePass() {
  BindFile(ProtocolList, MakeShort(ProtocolListPath));
  OpenExisting(ProtocolList);
  FileCount = 0;
  if (ShowProgress) Say(" Processing loop 1/1 ...");
  if (FirstSearchResult == ERROR_NO_MORE_FILES) {
    Say("   No \"FOUNDxxx\"-file found!");
    return;
  }

  ShortString name;
  ShortString oldPath;
  std::string_view newName;  // a part of `name`
  ShortString newPath;
  // Until the end of the list or the scan's count, or a read that gives
  // no line: one that failed, or a list cut shorter by someone else.
  while (!AtEnd(ProtocolList) && FileCount < TotalCount && NextListName(ProtocolList, name)) {
    ++FileCount;
    if (ShowProgress) {
      GoToColumn(NumberColumn);
      WriteNumber(FileCount, 0);
    }
    // Only a name a search could give is renamed: a line holding a
    // separator, . or .. would name a file elsewhere.
    if (!ListedName(name) || !WorkPath(name, oldPath)) {
      ++RenameFailures;
      continue;
    }
    // The new name goes to the file system as a path in WorkDir too: bare,
    // a name such as C:x (a host allows it) would name another drive and
    // move the file there. It is shorter than the old path, so it fits.
    // An empty new name (FOUND.), . or .. names no file in WorkDir: such a
    // rename fails, as one to a taken name does. The new name is a part of
    // the listed name, so it holds none of the bytes ListedName refuses.
    if (!NewNameFor(name, newName) || !NamesAFile(newName) || !WorkPath(newName, newPath)) {
      continue;
    }
    BindFile(RenameFileVar, oldPath);
    RenameFile(RenameFileVar, newPath);
    if (FileResult != NO_ERROR && FileResult != ERROR_FILE_EXISTS) ++RenameFailures;
  }
  // The names the scan counted that were never reached are not renamed:
  // the list could not be opened again, a read failed, or it was cut
  // shorter.
  if (FileCount < TotalCount) RenameFailures += TotalCount - FileCount;
}
