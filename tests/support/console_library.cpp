/*
 * Resolves the console library's procedures once per process into a shared table, through which
 * screen rows are then read back as text.
 */
#include "tests/support/console_library.h"

#include <gtest/gtest.h>

#include "host/os2.h"

namespace console_library {
namespace {

// The cast checks nothing, so the type named by the caller must match the ordinal. A failed lookup
// is recorded by EXPECT, which does not stop the test.
template <typename Procedure>
Procedure Take(HMODULE module, ULONG ordinal) {
  PFN procedure = nullptr;
  EXPECT_EQ(DosQueryProcAddr(module, ordinal, nullptr, &procedure), NO_ERROR) << ordinal;
  return reinterpret_cast<Procedure>(procedure);
}

}  // namespace

const Procedures& Loaded() {
  // The lambda runs only once; later calls return the same table.
  static const Procedures library = [] {
    Procedures loaded;
    HMODULE module = 0;
    EXPECT_EQ(DosLoadModule(nullptr, 0, "KBDVIO32", &module), NO_ERROR);
    loaded.ScrollUp = Take<KbdVioScrollUp>(module, 41);
    loaded.GetMode = Take<KbdVioGetMode>(module, 33);
    loaded.Column = Take<KbdVioCursorColumn>(module, 3);
    loaded.Row = Take<KbdVioCursorRow>(module, 4);
    loaded.SetCursor = Take<KbdVioSetCursor>(module, 30);
    loaded.ReadCells = Take<KbdVioReadCells>(module, 36);
    loaded.Device = host::CurrentConsoleDevice();
    return loaded;
  }();
  return library;
}

std::string RowText(int row) {
  // Room for 80 cells of two bytes each. Row 1 is passed as 0.
  BYTE cells[160] = {};
  USHORT length = sizeof cells;
  Loaded().ReadCells(cells, &length, static_cast<USHORT>(row - 1), 0, 0);
  std::string text;
  // Steps over each cell's second byte: a length of 160 yields 80 characters, from offsets 0 to
  // 158.
  for (USHORT at = 0; at < length; at += 2) text += static_cast<char>(cells[at]);
  return text;
}

}  // namespace console_library
