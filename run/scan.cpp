// Creating the scratch lists and the directory scan that fills them.
#include "platform/console.h"
#include "run/runstate.h"
#include "run/screen.h"

namespace {
constexpr ULONG ScanMask = FILE_DIRECTORY;  // directories come too; their size is 0
constexpr std::uint16_t EndOfDirectory = ERROR_NO_MORE_FILES;
}  // namespace

std::string_view CreateLists() {
  BindFile(ProtocolList, MakeShort(ProtocolListPath));
  CreateEmpty(ProtocolList);
  if (FileResult != NO_ERROR) return ProtocolListPath;
  BindFile(ReadOnlyList, MakeShort(ReadOnlyListPath));
  CreateEmpty(ReadOnlyList);
  if (FileResult == NO_ERROR) return {};
  // The protocol list made a moment ago is the run's own: it goes again.
  const ULONG failed = FileResult;
  CloseFile(ProtocolList);
  BindFile(ProtocolList, MakeShort(ProtocolListPath));
  EraseFile(ProtocolList);
  FileResult = failed;
  return ReadOnlyListPath;
}

namespace {
void ListEntry() {
  WriteLine(ProtocolList, FoundEntry.Name);
  PreviousName = FoundEntry.Name;
  ++FileCount;
  // Relative to the current directory, which is WorkDir.
  BindFile(AttrFileVar, FoundEntry.Name);
  ReadAttributes(AttrFileVar, AttrValue);
  if ((AttrValue & FILE_READONLY) != 0) {
    ++ReadOnlyCount;
    WriteLine(ReadOnlyList, FoundEntry.Name);
    ReadOnlyFound = true;
  }
}
}  // namespace

bool ScanDirectory() {
  LastSearchResult = 0;
  PreviousName = MakeShort("      ");

  const ShortString pattern = JoinShort(View(WorkDir), "\\FOUND*");
  FirstSearchResult = static_cast<std::uint16_t>(StartSearch(pattern, ScanMask, FoundEntry));
  if (FirstSearchResult != EndOfDirectory) {
    // Every code but 0 ends the search: a failed search is closed already,
    // and stepping on would only repeat the invalid-handle code.
    do {
      if (FoundEntry.Size > 0 && !SameText(PreviousName, View(FoundEntry.Name))) ListEntry();
      LastSearchResult = static_cast<std::uint16_t>(ContinueSearch(FoundEntry));
    } while (LastSearchResult == 0);
  }

  CloseFile(ProtocolList);
  CloseFile(ReadOnlyList);
  TotalCount = FileCount;

  if (ShowProgress) {
    GoToColumn(NumberColumn);
    WriteNumber(FileCount, 0);
    EndLine();
  }
  if (FileCount > FileCountLimit) {
    EndLine();
    SayLine("More than 99999 files found in this directory. PROGRAM STOPPED!");
    return false;
  }
  return true;
}
