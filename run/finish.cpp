// The end of every run that was not stopped by the limit: the closing word,
// both scratch lists erased and drive C: given back to other runs.
#include "platform/console.h"
#include "platform/drivec.h"
#include "run/runstate.h"
#include "run/screen.h"

void FinishRun() {
  if (ShowProgress) {
    GoToColumn(ClosingColumn);
    SayLine("Done");
  }
  CloseFile(ProtocolList);
  BindFile(ProtocolList, MakeShort(ProtocolListPath));
  EraseFile(ProtocolList);
  BindFile(ReadOnlyList, MakeShort(ReadOnlyListPath));
  EraseFile(ReadOnlyList);
  UnlockDriveC();
  if (!ShowProgress) SayLine(" Done");
}
