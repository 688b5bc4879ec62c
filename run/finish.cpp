// The end of every run that was not stopped after its scan: the changes
// written to the volume, the work that could not be done, the closing word
// (or the line that says the volume did not take the changes), both
// scratch lists erased and drive C: given back to other runs.
#include "run/finish.h"

#include <string>

#include "host/drivec.h"
#include "host/os2.h"
#include "platform/console.h"
#include "platform/dirsearch.h"
#include "platform/files.h"
#include "run/reasons.h"
#include "run/scratchlists.h"
#include "run/screen.h"
#include "run/variables.h"

namespace {
// With five-digit counts the line stays left of the closing column.
constexpr std::string_view Files = " file(s)";
constexpr std::string_view NotRenamed = " not renamed";
constexpr std::string_view StillReadOnly = " still read-only";
constexpr std::string_view NotWrittenStart =
    " TOLVANIX could not write the changes to the volume: ";

// Why the volume did not take the changes, in a few words: a write-back
// knows two codes more than the other lines.
std::string WriteBackFailure(ULONG code) {
  switch (code) {
    case ERROR_GEN_FAILURE:
      return "an input/output error";
    case ERROR_DISK_FULL:
      return "the volume is full";
    default:
      return FailureReason(code);
  }
}

// " Done" is said only for changes that are on the volume: the renames and
// the cleared read-only bits go from the system's cache to the volume
// before it. Nothing to write when nothing was listed. NO_ERROR, or why
// the volume did not take them.
ULONG WriteBackChanges() {
  if (TotalCount <= 0) return NO_ERROR;
  WriteBackCurrentDir();
  return FileResult;
}
}  // namespace

// Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) about
// a text put in front of a temporary string.
ShortString NotDoneLine() {
  std::string line;
  if (RenameFailures > 0) {
    line.append(" ").append(std::to_string(RenameFailures)).append(Files).append(NotRenamed);
  }
  if (ReadOnlyKept > 0) {
    line.append(line.empty() ? " " : ", ").append(std::to_string(ReadOnlyKept));
    if (RenameFailures == 0) line.append(Files);
    line.append(StillReadOnly);
  }
  if (!line.empty()) line.append(".");
  return MakeShort(line);
}

void FinishRun() {
  const ULONG written = WriteBackChanges();
  // Work not done is said before the closing word, in full display on a
  // row of its own with "Done" at its closing column.
  const ShortString notDone = NotDoneLine();
  if (notDone.Length > 0) {
    if (ShowProgress) {
      EndLine();
      Say(View(notDone));
    } else {
      SayLine(View(notDone));
    }
  }
  // A volume that did not take the changes is said in place of the
  // closing word, on a line of its own.
  const ShortString notWritten = written == NO_ERROR
                                     ? ShortString{}
                                     : JoinShort(NotWrittenStart, WriteBackFailure(written), ".");
  if (ShowProgress) {
    if (notWritten.Length > 0) {
      EndLine();
      SayLine(View(notWritten));
    } else {
      GoToColumn(ClosingColumn);
      SayLine("Done");
    }
  }
  CloseFile(ProtocolList);
  EraseLists();
  host::UnlockDriveC();
  if (!ShowProgress) SayLine(notWritten.Length > 0 ? View(notWritten) : " Done");
}
