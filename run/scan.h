// The directory scan: every non-empty FOUND entry of the working directory
// listed in the protocol list, the read-only ones in the read-only list too.
#pragma once

#include <cstdint>

// More names than this stop the run after the scan.
inline constexpr std::int32_t FileCountLimit = 99999;

// False when the run ends here: more than 99999 names, a list that could
// not be written whole, or a search that failed; the line that says so is
// written, and in the last two cases both lists are erased again and drive
// C: is given back, with nothing repaired or renamed.
bool ScanDirectory();
