// The console library: the screen model, kept in step with the terminal,
// behind the exported procedures and the console device.
//
// At its first use the library opens the controlling terminal, learns its
// size and asks it once where the cursor stands. Without a controlling
// terminal (a service, CI, a pipeline started without one) it works on a
// virtual screen of 80 x 25 with the cursor at the top left and draws
// nothing; the procedures behave the same.
//
// The model follows what appears on the terminal: the program's standard
// output when that is this terminal (every byte, on a virtual screen), and
// the terminal's echo of a keyboard line when standard input is this
// terminal. The cursor queries and cell reads answer from the model; the
// terminal is drawn on only where the model changes the picture.
//
// When the terminal does not answer the position query within its time,
// the cursor is taken to be at column 1 of the bottom row and is put
// there, so that model and terminal agree from then on.
#include "kbdvio32/kbdvio32.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "host/console_device.h"
#include "kbdvio32/screen.h"
#include "kbdvio32/terminal.h"

namespace kbdvio32 {
namespace {

constexpr int VirtualColumns = 80;
constexpr int VirtualRows = 25;
constexpr int ReportTimeoutMilliseconds = 200;

class Console {
 public:
  void Start();
  bool Started() const { return started_; }

  Screen& Model() { return screen_; }
  APIRET16 ScrollUp(int top, int left, int bottom, int right, int lines, Cell fill);
  void SetCursor(int column, int row);
  void OutputWritten(const std::uint8_t* bytes, std::size_t count);
  void InputRead(const std::uint8_t* bytes, std::size_t count);
  std::size_t TakeTypeahead(void* into, std::size_t room) { return typeahead_.Take(into, room); }

 private:
  bool Drawing() const { return terminal_.IsOpen(); }
  void DrawCells(int left, int right, int row);
  void DrawFill(int left, int right, int row, Cell fill);
  void PlaceCursor();

  bool started_ = false;
  Screen screen_;
  Terminal terminal_;
  Typeahead typeahead_;
  bool outputShown_ = true;     // standard output appears on this screen
  bool inputEchoed_ = false;    // standard input is this terminal, with echo
  bool newlineReturns_ = true;  // LF is shown as CR LF
  bool echoControl_ = false;    // control keys are echoed as ^X
};

Console TheConsole;

Console& Ready() {
  if (!TheConsole.Started()) TheConsole.Start();
  return TheConsole;
}

void Console::Start() {
  started_ = true;
  if (!terminal_.Open()) {
    screen_.Start(VirtualColumns, VirtualRows, 1, 1, false);
    return;
  }
  int columns = VirtualColumns;
  int rows = VirtualRows;
  if (!terminal_.Size(columns, rows)) {
    columns = VirtualColumns;
    rows = VirtualRows;
  }
  columns = std::min(columns, static_cast<int>(MaxExtent));
  rows = std::min(rows, static_cast<int>(MaxExtent));

  termios modes{};
  const bool haveModes = terminal_.Modes(modes);
  if (haveModes) {
    newlineReturns_ = (modes.c_oflag & OPOST) != 0 && (modes.c_oflag & ONLCR) != 0;
    echoControl_ = (modes.c_lflag & ECHOCTL) != 0;
  }
  outputShown_ = terminal_.IsSameDevice(STDOUT_FILENO);
  inputEchoed_ = haveModes && (modes.c_lflag & ECHO) != 0 && terminal_.IsSameDevice(STDIN_FILENO);

  CursorReport report;
  if (haveModes && terminal_.InForeground()) {
    report = terminal_.QueryCursor(modes, ReportTimeoutMilliseconds, typeahead_);
  }
  if (report.Known) {
    // While a wrap is pending some terminals report the column behind the
    // last one.
    const bool wrapPending = report.Column > columns;
    screen_.Start(columns, rows, report.Column, report.Row, wrapPending);
  } else {
    screen_.Start(columns, rows, 1, rows, false);
    terminal_.MoveTo(1, rows);
    terminal_.Flush();
  }
}

void Console::OutputWritten(const std::uint8_t* bytes, std::size_t count) {
  if (outputShown_) screen_.Show(bytes, count, newlineReturns_);
}

void Console::InputRead(const std::uint8_t* bytes, std::size_t count) {
  if (!inputEchoed_) return;
  // The terminal has echoed the line as it was typed: the model shows it
  // the same way, the line end as the terminal's line end.
  for (std::size_t at = 0; at < count; ++at) {
    const std::uint8_t byte = bytes[at];
    const bool control = byte < 0x20 || byte == 0x7F;
    if (control && echoControl_ && byte != '\n' && byte != '\t') {
      const std::uint8_t caret[] = {'^', static_cast<std::uint8_t>(byte ^ 0x40)};
      screen_.Show(caret, sizeof caret, newlineReturns_);
    } else {
      screen_.Show(&byte, 1, newlineReturns_);
    }
  }
}

void Console::DrawCells(int left, int right, int row) {
  terminal_.MoveTo(left, row);
  for (int column = left; column <= right; ++column) {
    const Cell& cell = screen_.At(column, row);
    terminal_.Attribute(cell.Attribute);
    terminal_.Put(cell.Character);
  }
}

void Console::DrawFill(int left, int right, int row, Cell fill) {
  terminal_.MoveTo(left, row);
  terminal_.Attribute(fill.Attribute);
  terminal_.Fill(fill.Character, right - left + 1);
}

// After drawing, the terminal's cursor goes back to where the model has
// it, a pending wrap included: the last column's cell is written again.
void Console::PlaceCursor() {
  if (screen_.WrapPending()) {
    const int last = screen_.Columns();
    terminal_.MoveTo(last, screen_.Row());
    const Cell& cell = screen_.At(last, screen_.Row());
    terminal_.Attribute(cell.Attribute);
    terminal_.Put(cell.Character);
  } else {
    terminal_.MoveTo(screen_.Column(), screen_.Row());
  }
}

APIRET16 Console::ScrollUp(int top, int left, int bottom, int right, int lines, Cell fill) {
  bottom = std::min(bottom, screen_.Rows());
  right = std::min(right, screen_.Columns());
  if (top > bottom) return ERROR_VIO_ROW;
  if (left > right) return ERROR_VIO_COL;
  if (lines <= 0) return NO_ERROR;
  const int height = bottom - top + 1;
  lines = std::min(lines, height);
  screen_.ScrollUp(top, left, bottom, right, lines, fill);
  if (!Drawing()) return NO_ERROR;

  const bool fullWidth = left == 1 && right == screen_.Columns();
  if (fullWidth && lines == height && top == 1 && bottom == screen_.Rows() &&
      fill.Character == ' ') {
    terminal_.Attribute(fill.Attribute);
    terminal_.EraseScreen();
  } else if (fullWidth && lines < height) {
    // The terminal moves the rows itself, so that what it showed before
    // the library started moves along.
    terminal_.ScrollRegion(top, bottom);
    terminal_.MoveTo(1, bottom);
    for (int line = 0; line < lines; ++line) terminal_.Index();
    terminal_.ResetScrollRegion();
    for (int row = bottom - lines + 1; row <= bottom; ++row) DrawFill(left, right, row, fill);
  } else {
    for (int row = top; row <= bottom - lines; ++row) DrawCells(left, right, row);
    for (int row = bottom - lines + 1; row <= bottom; ++row) DrawFill(left, right, row, fill);
  }
  PlaceCursor();
  terminal_.Flush();
  return NO_ERROR;
}

void Console::SetCursor(int column, int row) {
  if (column == screen_.Column() && row == screen_.Row() && !screen_.WrapPending()) return;
  const bool sameRow = row == screen_.Row();
  screen_.MoveCursor(column, row);
  if (!Drawing()) return;
  if (sameRow) {
    terminal_.MoveToColumn(column);
  } else {
    terminal_.MoveTo(column, row);
  }
  terminal_.Flush();
}

// The console device, called by the standard handles.
void DeviceOutputWritten(const void* bytes, std::size_t count) {
  Ready().OutputWritten(static_cast<const std::uint8_t*>(bytes), count);
}

std::size_t DeviceTakeTypeahead(void* into, std::size_t room) {
  return Ready().TakeTypeahead(into, room);
}

void DeviceInputRead(const void* bytes, std::size_t count) {
  Ready().InputRead(static_cast<const std::uint8_t*>(bytes), count);
}

}  // namespace
}  // namespace kbdvio32

using kbdvio32::Ready;

extern "C" {

KBDVIO32_EXPORT extern const ConsoleDevice KBDVIO32_CONSOLE_DEVICE;
const ConsoleDevice KBDVIO32_CONSOLE_DEVICE = {
    kbdvio32::DeviceOutputWritten,
    kbdvio32::DeviceTakeTypeahead,
    kbdvio32::DeviceInputRead,
};

APIRET16 KBDVIO32_ORDINAL_41(USHORT topRow, USHORT leftColumn, USHORT bottomRow, USHORT rightColumn,
                             USHORT lines, const BYTE* fillCell, HVIO vio) {
  if (vio != 0) return ERROR_VIO_INVALID_HANDLE;
  if (fillCell == nullptr) return ERROR_VIO_INVALID_PARMS;
  const kbdvio32::Cell fill{fillCell[0], fillCell[1]};
  return Ready().ScrollUp(topRow + 1, leftColumn + 1, bottomRow + 1, rightColumn + 1, lines, fill);
}

APIRET16 KBDVIO32_ORDINAL_33(PVOID modeRecord, HVIO vio) {
  if (vio != 0) return ERROR_VIO_INVALID_HANDLE;
  if (modeRecord == nullptr) return ERROR_VIO_INVALID_PARMS;
  USHORT length = 0;
  std::memcpy(&length, modeRecord, sizeof length);
  if (length < 3) return ERROR_VIO_INVALID_LENGTH;

  const kbdvio32::Screen& screen = Ready().Model();
  const auto columns = static_cast<USHORT>(screen.Columns());
  const auto rows = static_cast<USHORT>(screen.Rows());
  const ULONG bufferBytes = static_cast<ULONG>(columns) * rows * 2;
  BYTE record[KbdVioModeLength] = {};
  auto put16 = [&](std::size_t at, USHORT value) { std::memcpy(record + at, &value, 2); };
  auto put32 = [&](std::size_t at, ULONG value) { std::memcpy(record + at, &value, 4); };
  put16(0, length);
  record[2] = 1;  // text mode in colour
  record[3] = 4;  // 16 colours
  put16(KbdVioModeColumnsAt, columns);
  put16(KbdVioModeRowsAt, rows);
  put16(8, static_cast<USHORT>(columns * 8));  // pixels, as for an 8 x 16 font
  put16(10, static_cast<USHORT>(rows * 16));
  record[12] = 0;
  record[13] = 1;
  put32(14, 0);  // no video buffer to address
  put32(18, bufferBytes);
  put32(22, bufferBytes);
  put32(26, bufferBytes);
  put32(30, 0);
  std::memcpy(modeRecord, record, std::min<std::size_t>(length, sizeof record));
  return NO_ERROR;
}

USHORT KBDVIO32_ORDINAL_3() { return static_cast<USHORT>(Ready().Model().Column()); }

USHORT KBDVIO32_ORDINAL_4() { return static_cast<USHORT>(Ready().Model().Row()); }

APIRET16 KBDVIO32_ORDINAL_30(USHORT row, USHORT column, HVIO vio) {
  if (vio != 0) return ERROR_VIO_INVALID_HANDLE;
  kbdvio32::Console& console = Ready();
  if (row >= console.Model().Rows()) return ERROR_VIO_ROW;
  if (column >= console.Model().Columns()) return ERROR_VIO_COL;
  console.SetCursor(column + 1, row + 1);
  return NO_ERROR;
}

APIRET16 KBDVIO32_ORDINAL_36(PBYTE cells, PUSHORT length, USHORT row, USHORT column, HVIO vio) {
  if (vio != 0) return ERROR_VIO_INVALID_HANDLE;
  if (cells == nullptr || length == nullptr) return ERROR_VIO_INVALID_PARMS;
  const kbdvio32::Screen& screen = Ready().Model();
  if (row >= screen.Rows()) return ERROR_VIO_ROW;
  if (column >= screen.Columns()) return ERROR_VIO_COL;
  int at = column + 1;
  int on = row + 1;
  USHORT done = 0;
  while (done < *length && on <= screen.Rows()) {
    const kbdvio32::Cell& cell = screen.At(at, on);
    cells[done++] = cell.Character;
    if (done < *length) cells[done++] = cell.Attribute;
    if (++at > screen.Columns()) {
      at = 1;
      ++on;
    }
  }
  *length = done;
  return NO_ERROR;
}

APIRET16 KBDVIO32_ORDINAL_40() { return NO_ERROR; }
APIRET16 KBDVIO32_ORDINAL_34() { return NO_ERROR; }
APIRET16 KBDVIO32_ORDINAL_64() { return NO_ERROR; }
APIRET16 KBDVIO32_ORDINAL_9() { return NO_ERROR; }
APIRET16 KBDVIO32_ORDINAL_1() { return NO_ERROR; }
APIRET16 KBDVIO32_ORDINAL_2() { return NO_ERROR; }

}  // extern "C"
