// The read-only repair, run before the rename pass when the scan listed a
// read-only name.
#pragma once

// Every name of the read-only list gets the archive bit alone, which
// clears its read-only bit; the row " ReadOnly file(s) found..." with the
// count and "Attr. changed." is written in both display modes.
void RepairReadOnly();
