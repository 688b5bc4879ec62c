// The rename pass over the protocol list.
#pragma once

// Every listed FOUND file gets the part of its name behind the first dot,
// in the working directory, never replacing a file. In full display the
// row " Processing loop 1/1 ..." counts the names up at its number column.
void RenamePass();
