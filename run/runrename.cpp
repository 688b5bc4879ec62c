// The rename run and the program-wide state its steps share: banner (or
// the one line of quiet mode), the working directory, drive C:'s scratch
// lists, the scan, the read-only repair, the rename pass and the closing
// lines, in this order. A step that cannot go on ends the run with a line
// that says why.
#include "run/runrename.h"

#include "platform/firstargument.h"
#include "platform/console.h"
#include "run/runstate.h"
#include "run/screen.h"

bool ShowProgress = true;
bool ReadOnlyFound = false;
ShortString WorkDir;
std::int32_t FileCount = 0;
std::int32_t ReadOnlyCount = 0;
std::int32_t TotalCount = 0;
std::int32_t RenameFailures = 0;
std::int32_t ReadOnlyKept = 0;
std::uint16_t FirstSearchResult = 0;
std::uint16_t LastSearchResult = 0;
ShortString PreviousName = MakeShort("      ");
SearchEntry FoundEntry;
ULONG AttrValue = 0;
FileVar ProtocolList;
FileVar ReadOnlyList;
FileVar AttrFileVar;
FileVar RenameFileVar;

namespace {

void ShowBanner() {
  ClearScreen();
  StarLine();
  SayLine("     TOLVANIX  -  Version 0.9.1  OS/2  23JUN2000      (c) TOLVANIX team");
  StarLine();
  SayLine("     Type:   \"TOLVANIX /?\"   to show helping text.");
  SayLine("             \"TOLVANIX /q\"   to hide display massages.");
}

// The working directory must be known exactly: without it the search and
// the renames would fall back to the root of the drive. Why it cannot be
// used, or nullptr when it can.
const char* WorkDirProblem() {
  FileResult = 0;
  ReadCurrentDir(0, WorkDir);
  if (FileResult == ERROR_FILE_NOT_FOUND) {
    return " TOLVANIX cannot work in this directory: it no longer exists.";
  }
  if (FileResult == 0 && WorkDir.Length > 0 && JoinFits(View(WorkDir), "\\FOUND*")) {
    return nullptr;
  }
  return " TOLVANIX cannot work in this directory: its path is too long or unusual.";
}

}  // namespace

bool ListedName(const ShortString& name) {
  const std::string_view text = View(name);
  if (text.empty() || text == "." || text == "..") return false;
  return text.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool CarriedName(const ShortString& name) {
  return ListedName(name) &&
         View(name).find_first_of(std::string_view("\r\n\x1A", 3)) == std::string_view::npos;
}

bool NextListName(FileVar& list, ShortString& name) {
  name.Length = 0;
  ReadLine(list, name);
  if (FileResult != NO_ERROR) return false;
  // The end of the data gives an empty line; an empty line inside a list
  // is a line like any other.
  return name.Length > 0 || !AtEnd(list);
}

bool WorkPath(const ShortString& name, ShortString& path) {
  if (!JoinFits(View(WorkDir), "\\", View(name))) return false;
  path = JoinShort(View(WorkDir), "\\", View(name));
  return true;
}

void RunRename() {
  ShowProgress = true;
  ReadOnlyFound = false;

  const ShortString argument = FirstArgument();
  if (SameText(argument, "/q") || SameText(argument, "/Q")) {
    SayLine(" TOLVANIX is working...");
    ShowProgress = false;
  }
  if (ShowProgress) ShowBanner();

  if (const char* problem = WorkDirProblem(); problem != nullptr) {
    SayLine(problem);
    return;
  }

  if (ShowProgress) {
    StarLine();
    EndLine();
  }
  FileCount = 0;
  ReadOnlyCount = 0;
  RenameFailures = 0;
  ReadOnlyKept = 0;
  if (!TakeDriveC()) return;
  // What a killed run left half moved gets its name back before the scan.
  RenameFailures += MendCutMoves(WorkDir);

  if (ShowProgress) {
    EndLine();
    Say(" Files to modify ...");
  }
  if (!ScanDirectory()) return;
  if (ReadOnlyFound) RepairReadOnly();
  RenamePass();
  FinishRun();
}
