// The program's text console: texts and line ends go to standard output,
// the screen (cursor, clearing) is reached through the console library
// KBDVIO32, loaded by name and called by ordinal.
#pragma once

#include <cstdint>

#include "platform/shortstring.h"

// Loads KBDVIO32 and learns the screen. On failure writes
// "Cannot load KBDVIO32.DLL. Program is terminated." and ends the process
// with exit code 0.
void InitConsole();

void WriteText(const ShortString& text, std::uint32_t width);
void WriteNumber(std::int32_t value, std::uint32_t width);
void EndLine();
void ClearScreen();
// 1-based; a place outside the screen is ignored.
void MoveCursor(std::uint8_t column, std::uint8_t row);
// The cursor's 1-based row.
std::uint16_t CursorRow();
void ReadKeyboardLine(ShortString& text);

// Console state, fixed by InitConsole.
extern std::uint8_t ScreenColumns;
extern std::uint8_t ScreenRows;
extern std::uint8_t TextAttribute;
