// The rename pass over the protocol list.
#pragma once

// Every listed FOUND file gets the part of its name behind the first dot,
// in the working directory, never replacing a file; the pass counts up at
// the number column of " Processing loop 1/1 ...".
void RenamePass();
