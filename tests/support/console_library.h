// The console library loaded as the program loads it (by name, its
// procedures by ordinal), for the tests that set up its virtual screen and
// look at it directly.
#pragma once

#include <string>

#include "host/console_device.h"
#include "kbdvio32/kbdvio32.h"

namespace console_library {

struct Procedures {
  KbdVioScrollUp ScrollUp = nullptr;
  KbdVioGetMode GetMode = nullptr;
  KbdVioCursorColumn Column = nullptr;
  KbdVioCursorRow Row = nullptr;
  KbdVioSetCursor SetCursor = nullptr;
  KbdVioReadCells ReadCells = nullptr;
  const ConsoleDevice* Device = nullptr;  // the console device it brought
};

// Loaded at the first call; a module or procedure that cannot be had fails
// the test that asked.
const Procedures& Loaded();

// The characters of a screen row, counted from 1.
std::string RowText(int row);

}  // namespace console_library
