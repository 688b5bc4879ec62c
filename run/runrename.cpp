// The rename run: banner (or the one line of quiet mode), the working
// directory, drive C:'s scratch lists, the scan, the read-only repair, the
// rename pass and the closing lines, in this order. A step that cannot go
// on ends the run with a line that says why.
#include "run/runrename.h"

#include "host/os2.h"
#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/files.h"
#include "platform/firstargument.h"
#include "run/drivec.h"
#include "run/finish.h"
#include "run/renamepass.h"
#include "run/repair.h"
#include "run/scan.h"
#include "run/screen.h"
#include "run/variables.h"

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
