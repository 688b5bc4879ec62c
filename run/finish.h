// The end of every run that was not stopped after its scan.
#pragma once

#include "platform/shortstring.h"

// The changes written to the volume, the line of the work not done, the
// closing word (or the line that says the volume did not take the
// changes), both lists erased and drive C: given back.
void FinishRun();

// The line that names the work the run could not do; empty when none.
ShortString NotDoneLine();
