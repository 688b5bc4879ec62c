// The directory scan, which fills the scratch lists.
#include "run/scan.h"

#include <string>

#include "host/drivec.h"
#include "host/os2.h"
#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/files.h"
#include "run/drivec.h"
#include "run/reasons.h"
#include "run/scratchlists.h"
#include "run/screen.h"
#include "run/variables.h"

namespace {
constexpr ULONG ScanMask = FILE_DIRECTORY;  // directories come too; their size is 0
constexpr std::uint16_t EndOfDirectory = ERROR_NO_MORE_FILES;
// The other code a search ends with as it should.
constexpr std::uint16_t EndOfSearch = 9;
constexpr std::string_view UnreadableStart = " TOLVANIX cannot read this directory: ";

// A list line that could not be written: the code and the list, so the
// run stops after the scan instead of working from lists that lost names.
ULONG ListFailure = NO_ERROR;

void NoteListWrite() {
  if (FileResult != NO_ERROR && ListFailure == NO_ERROR) ListFailure = FileResult;
}

void ListEntry() {
  // A name no list line can carry (CR, LF, Ctrl-Z, a \) would read back
  // as other names: it is not listed, and counts as not renamed.
  if (!CarriedName(FoundEntry.Name)) {
    ++RenameFailures;
    return;
  }
  WriteLine(ProtocolList, FoundEntry.Name);
  NoteListWrite();
  CopyShort(PreviousName, FoundEntry.Name);
  ++FileCount;
  // Relative to the current directory, which is WorkDir.
  BindFile(AttrFileVar, FoundEntry.Name);
  ReadAttributes(AttrFileVar, AttrValue);
  if ((AttrValue & FILE_READONLY) != 0) {
    ++ReadOnlyCount;
    WriteLine(ReadOnlyList, FoundEntry.Name);
    NoteListWrite();
    ReadOnlyFound = true;
  }
}

// The run stops after the scan: the line that says why, both lists erased
// and drive C: given back; nothing is repaired or renamed.
void StopAfterScan() {
  EraseLists();
  host::UnlockDriveC();
}

}  // namespace

bool ScanDirectory() {
  LastSearchResult = 0;
  PreviousName = MakeShort("      ");
  ListFailure = NO_ERROR;

  const ShortString pattern = JoinShort(View(WorkDir), "\\FOUND*");
  FirstSearchResult = static_cast<std::uint16_t>(StartSearch(pattern, ScanMask, FoundEntry));
  std::uint16_t searchEnd = FirstSearchResult;
  if (FirstSearchResult == 0) {
    // Every code but 0 ends the search: a failed search is closed already,
    // and stepping on would only repeat the invalid-handle code. A list
    // line that cannot be written ends it too.
    do {
      if (FoundEntry.Size > 0 && !SameText(PreviousName, View(FoundEntry.Name))) ListEntry();
      if (ListFailure != NO_ERROR) {
        EndSearch(FoundEntry);
        break;
      }
      LastSearchResult = static_cast<std::uint16_t>(ContinueSearch(FoundEntry));
    } while (LastSearchResult == 0);
    searchEnd = LastSearchResult;
  }

  CloseFile(ProtocolList);
  NoteListWrite();
  CloseFile(ReadOnlyList);
  NoteListWrite();
  TotalCount = FileCount;

  if (ShowProgress) {
    GoToColumn(NumberColumn);
    WriteNumber(FileCount, 0);
    EndLine();
  }
  if (ListFailure != NO_ERROR) {
    // The drive itself is named: the list is there, only not whole.
    RefuseDriveC(ShortString{}, ListFailure);
    StopAfterScan();
    return false;
  }
  if (searchEnd != 0 && searchEnd != EndOfDirectory && searchEnd != EndOfSearch) {
    SayLine(std::string(UnreadableStart) + FailureReason(searchEnd) + ".");
    StopAfterScan();
    return false;
  }
  if (FileCount > FileCountLimit) {
    EndLine();
    SayLine("More than 99999 files found in this directory. PROGRAM STOPPED!");
    return false;
  }
  return true;
}
