#pragma once

#include <cstddef>

#include "host/os2.h"

// The description written behind "Exception occured: " for a processor
// fault: its kind and where it happened, as "<kind> at <module>+0x<offset>",
// with the data address where the fault has one.
void DescribeFault(const EXCEPTIONREPORTRECORD& report, char* text, std::size_t room);
