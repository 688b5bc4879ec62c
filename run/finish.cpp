// The end of every run that was not stopped by the limit: the closing word
// and both scratch lists erased.
#include "platform/console.h"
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
  if (!ShowProgress) SayLine(" Done");
}
