// KBDVIO32, the console keyboard and video library, as this host builds it:
// the shared object KBDVIO32.so beside the program (or in the installed
// tree's library directory), loaded with DosLoadModule("KBDVIO32").
//
// Its procedures are exported by ordinal: the procedure with ordinal N is
// the C symbol KBDVIO32_ORDINAL_N. Rows and columns that the procedures
// take are counted from 0; the two cursor queries answer counted from 1.
// The video handle must be 0, the only screen there is. Results are OS/2
// result codes (0 for success).
//
// The library also exports KBDVIO32_CONSOLE_DEVICE (host/console_device.h),
// through which the standard handles tell it what was written and read.
#pragma once

#include "host/os2.h"

#define KBDVIO32_EXPORT __attribute__((visibility("default")))

extern "C" {

// 41: scrolls the rectangle from (topRow, leftColumn) to (bottomRow,
// rightColumn) up by `lines` lines and fills the freed rows with the 2-byte
// cell (character, attribute) at `fillCell`. Edges beyond the screen are
// taken as the screen's edge; as many lines as the rectangle has rows, or
// more, blank it whole; 0 lines changes nothing.
KBDVIO32_EXPORT APIRET16 KBDVIO32_ORDINAL_41(USHORT topRow, USHORT leftColumn, USHORT bottomRow,
                                             USHORT rightColumn, USHORT lines, const BYTE* fillCell,
                                             HVIO vio);
// 33: fills in the display-mode record, whose first 16-bit field gives its
// length in bytes (34 for the whole record), as far as that length goes:
// type (byte 2), colours (byte 3), text columns (16-bit, byte 4), text rows
// (16-bit, byte 6), then pixel sizes and buffer lengths.
KBDVIO32_EXPORT APIRET16 KBDVIO32_ORDINAL_33(PVOID modeRecord, HVIO vio);
// 3 and 4: the cursor's column and row, counted from 1.
KBDVIO32_EXPORT USHORT KBDVIO32_ORDINAL_3();
KBDVIO32_EXPORT USHORT KBDVIO32_ORDINAL_4();
// 30: moves the cursor to (row, column).
KBDVIO32_EXPORT APIRET16 KBDVIO32_ORDINAL_30(USHORT row, USHORT column, HVIO vio);
// 36: reads *length bytes of cells (character, attribute, character, ...)
// from (row, column) on, continuing on the next rows, into `cells`; at the
// end of the screen it stops and *length tells how many bytes it read.
KBDVIO32_EXPORT APIRET16 KBDVIO32_ORDINAL_36(PBYTE cells, PUSHORT length, USHORT row, USHORT column,
                                             HVIO vio);
// 40, 34, 64, 9, 1 and 2: present for programs that look for them; each
// does nothing and answers 0.
KBDVIO32_EXPORT APIRET16 KBDVIO32_ORDINAL_40();
KBDVIO32_EXPORT APIRET16 KBDVIO32_ORDINAL_34();
KBDVIO32_EXPORT APIRET16 KBDVIO32_ORDINAL_64();
KBDVIO32_EXPORT APIRET16 KBDVIO32_ORDINAL_9();
KBDVIO32_EXPORT APIRET16 KBDVIO32_ORDINAL_1();
KBDVIO32_EXPORT APIRET16 KBDVIO32_ORDINAL_2();

}  // extern "C"

// The procedures' types, for a program that takes them with
// DosQueryProcAddr.
using KbdVioScrollUp = decltype(&KBDVIO32_ORDINAL_41);
using KbdVioGetMode = decltype(&KBDVIO32_ORDINAL_33);
using KbdVioCursorColumn = decltype(&KBDVIO32_ORDINAL_3);
using KbdVioCursorRow = decltype(&KBDVIO32_ORDINAL_4);
using KbdVioSetCursor = decltype(&KBDVIO32_ORDINAL_30);
using KbdVioReadCells = decltype(&KBDVIO32_ORDINAL_36);

// Result codes of the video procedures.
inline constexpr APIRET16 ERROR_VIO_ROW = 358;
inline constexpr APIRET16 ERROR_VIO_COL = 359;
inline constexpr APIRET16 ERROR_VIO_INVALID_PARMS = 421;
inline constexpr APIRET16 ERROR_VIO_INVALID_HANDLE = 436;
inline constexpr APIRET16 ERROR_VIO_INVALID_LENGTH = 438;

// Fields of the display-mode record (byte offsets).
inline constexpr std::size_t KbdVioModeLength = 34;
inline constexpr std::size_t KbdVioModeColumnsAt = 4;
inline constexpr std::size_t KbdVioModeRowsAt = 6;
