// The program's text console: texts to standard output, the screen through
// the console library KBDVIO32 (kbdvio32/kbdvio32.h).
#include "platform/console.h"

#include <cstring>

#include "host/console_device.h"
#include "host/os2.h"
#include "kbdvio32/kbdvio32.h"

std::uint8_t ScreenColumns = 0;
std::uint8_t ScreenRows = 0;
std::uint8_t TextAttribute = 0x07;

namespace {

// The ordinals InitConsole takes, in the order it takes them.
const ULONG ConsoleOrdinals[12] = {40, 41, 33, 34, 3, 4, 30, 36, 64, 9, 1, 2};

HMODULE ConsoleModule = 0;
PFN ConsoleProcedures[12] = {};

KbdVioScrollUp ScrollUpProcedure = nullptr;
KbdVioGetMode GetModeProcedure = nullptr;
KbdVioCursorColumn CursorColumnProcedure = nullptr;
KbdVioCursorRow CursorRowProcedure = nullptr;
KbdVioSetCursor SetCursorProcedure = nullptr;
KbdVioReadCells ReadCellsProcedure = nullptr;

const char LoadFailureText[] = "Cannot load KBDVIO32.DLL. Program is terminated.";

[[noreturn]] void StopWithoutConsole() {
  ULONG written = 0;
  DosWrite(HF_STDOUT, LoadFailureText, sizeof LoadFailureText - 1, &written);
  DosExit(EXIT_PROCESS, 0);
}

PFN ProcedureOf(ULONG ordinal) {
  for (int index = 0; index < 12; ++index) {
    if (ConsoleOrdinals[index] == ordinal) return ConsoleProcedures[index];
  }
  return nullptr;
}

void WriteBytes(const char* bytes, ULONG count) {
  if (count == 0) return;
  ULONG written = 0;
  DosWrite(HF_STDOUT, bytes, count, &written);
}

// After each call of the library's procedures: a failure that ended it
// (the library lets no exception out) goes on as this program's exception.
void CheckLibrary() { host::RaiseConsoleFailure(); }

// After a line end: the cursor to column 1 of the row it is on.
void LineEndCursorStep() {
  const USHORT row = CursorRowProcedure() & 0xFF;
  CheckLibrary();
  MoveCursor(1, static_cast<std::uint8_t>(row));
}

// The text with blanks in front up to `width` characters; a width that
// would make it longer than 255 characters gives only as many blanks as
// fit, and the text itself is never cut.
ShortString Padded(const ShortString& text, std::uint32_t width) {
  if (width <= text.Length) return text;
  std::uint32_t blanks = width - text.Length;
  if (blanks > ShortStringMax - text.Length) blanks = ShortStringMax - text.Length;
  ShortString result;
  std::memset(result.Text, ' ', blanks);
  std::memcpy(result.Text + blanks, text.Text, text.Length);
  result.Length = static_cast<std::uint8_t>(blanks + text.Length);
  return result;
}

// Each CR LF pair ends a line: the part up to it goes out with it, then
// the cursor steps to the line start.
void WriteLines(const char* text, ULONG length) {
  ULONG start = 0;
  for (ULONG at = 0; at + 1 < length; ++at) {
    if (text[at] == '\r' && text[at + 1] == '\n') {
      WriteBytes(text + start, at + 2 - start);
      LineEndCursorStep();
      start = at + 2;
      ++at;
    }
  }
  WriteBytes(text + start, length - start);
}

}  // namespace

void InitConsole() {
  char failName[256] = {};
  if (DosLoadModule(failName, sizeof failName, "KBDVIO32", &ConsoleModule) != NO_ERROR) {
    StopWithoutConsole();
  }
  for (int index = 0; index < 12; ++index) {
    if (DosQueryProcAddr(ConsoleModule, ConsoleOrdinals[index], nullptr,
                         &ConsoleProcedures[index]) != NO_ERROR) {
      StopWithoutConsole();
    }
  }
  ScrollUpProcedure = reinterpret_cast<KbdVioScrollUp>(ProcedureOf(41));
  GetModeProcedure = reinterpret_cast<KbdVioGetMode>(ProcedureOf(33));
  CursorColumnProcedure = reinterpret_cast<KbdVioCursorColumn>(ProcedureOf(3));
  CursorRowProcedure = reinterpret_cast<KbdVioCursorRow>(ProcedureOf(4));
  SetCursorProcedure = reinterpret_cast<KbdVioSetCursor>(ProcedureOf(30));
  ReadCellsProcedure = reinterpret_cast<KbdVioReadCells>(ProcedureOf(36));

  BYTE modeRecord[KbdVioModeLength] = {};
  const USHORT modeLength = KbdVioModeLength;
  std::memcpy(modeRecord, &modeLength, sizeof modeLength);
  GetModeProcedure(modeRecord, 0);
  CheckLibrary();
  USHORT columns = 0;
  USHORT rows = 0;
  std::memcpy(&columns, modeRecord + KbdVioModeColumnsAt, sizeof columns);
  std::memcpy(&rows, modeRecord + KbdVioModeRowsAt, sizeof rows);
  ScreenColumns = static_cast<std::uint8_t>(columns);
  ScreenRows = static_cast<std::uint8_t>(rows);

  const USHORT column = CursorColumnProcedure() & 0xFF;
  const USHORT row = CursorRowProcedure() & 0xFF;
  CheckLibrary();
  BYTE cell[2] = {' ', 0x07};
  USHORT cellLength = 2;
  ReadCellsProcedure(cell, &cellLength, static_cast<USHORT>(row - 1),
                     static_cast<USHORT>(column - 1), 0);
  CheckLibrary();
  TextAttribute = cell[1] & 0x7F;
}

void WriteText(const ShortString& text, std::uint32_t width) {
  // Without blanks in front the text goes out as it is, uncopied.
  if (width <= text.Length) {
    WriteLines(text.Text, text.Length);
    return;
  }
  const ShortString result = Padded(text, width);
  WriteLines(result.Text, result.Length);
}

void WriteNumber(std::int32_t value, std::uint32_t width) {
  char digits[12];  // a sign and ten digits at most
  int at = sizeof digits;
  // The magnitude as unsigned, so that -2147483648 converts too.
  std::uint32_t rest =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  do {
    digits[--at] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest > 0);
  if (value < 0) digits[--at] = '-';
  const auto length = static_cast<std::uint32_t>(sizeof digits - at);
  // Sign and digits hold no line end: without blanks in front they go out
  // as they are, as WriteText would write them.
  if (width <= length) {
    WriteBytes(digits + at, length);
    return;
  }
  WriteText(Padded(MakeShort(std::string_view(digits + at, length)), width), 0);
}

void EndLine() {
  WriteBytes("\r\n", 2);
  LineEndCursorStep();
}

void ClearScreen() {
  const BYTE fillCell[2] = {' ', TextAttribute};
  ScrollUpProcedure(0, 0, static_cast<USHORT>(ScreenRows - 1),
                    static_cast<USHORT>(ScreenColumns - 1), ScreenRows, fillCell, 0);
  CheckLibrary();
  MoveCursor(1, 1);
}

void MoveCursor(std::uint8_t column, std::uint8_t row) {
  if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) return;
  SetCursorProcedure(static_cast<USHORT>(row - 1), static_cast<USHORT>(column - 1), 0);
  CheckLibrary();
}

std::uint16_t CursorRow() {
  const USHORT row = CursorRowProcedure() & 0xFF;
  CheckLibrary();
  return row;
}

void ReadKeyboardLine(ShortString& text) {
  text.Length = 0;
  char byte = 0;
  ULONG got = 0;
  bool ended = false;
  for (;;) {
    if (DosRead(HF_STDIN, &byte, 1, &got) != NO_ERROR || got == 0 || byte == 26) {
      ended = true;
      break;
    }
    if (byte == '\r' || byte == '\n') break;
    if (text.Length < ShortStringMax) text.Text[text.Length++] = byte;
  }
  // The rest of the line end: the LF behind a CR.
  if (!ended && byte == '\r') DosRead(HF_STDIN, &byte, 1, &got);
  LineEndCursorStep();
}
