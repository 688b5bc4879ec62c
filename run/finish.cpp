// The end of every run that was not stopped after its scan: the work that
// could not be done, the closing word, both scratch lists erased and drive
// C: given back to other runs.
#include <string>

#include "platform/console.h"
#include "platform/drivec.h"
#include "run/runstate.h"
#include "run/screen.h"

namespace {
// With five-digit counts the line stays left of the closing column.
constexpr std::string_view Files = " file(s)";
constexpr std::string_view NotRenamed = " not renamed";
constexpr std::string_view StillReadOnly = " still read-only";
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

void EraseLists() {
  BindFile(ProtocolList, MakeShort(ProtocolListPath));
  EraseFile(ProtocolList);
  BindFile(ReadOnlyList, MakeShort(ReadOnlyListPath));
  EraseFile(ReadOnlyList);
}

void FinishRun() {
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
  if (ShowProgress) {
    GoToColumn(ClosingColumn);
    SayLine("Done");
  }
  CloseFile(ProtocolList);
  EraseLists();
  UnlockDriveC();
  if (!ShowProgress) SayLine(" Done");
}
