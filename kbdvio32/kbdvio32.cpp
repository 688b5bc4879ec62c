// The exported procedures: the ordinal interface (kbdvio32/kbdvio32.h)
// and the console device that the standard handles call
// (host/console_device.h). Each checks what it is given, answers with the
// OS/2 result codes, and leaves the rest to the one console
// (kbdvio32/console.h), started by the first call of any of them but the
// process's end. No C++ exception leaves any of them (Guarded below).
#include "kbdvio32/kbdvio32.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "host/console_device.h"
#include "kbdvio32/console.h"
#include "kbdvio32/screen.h"

namespace kbdvio32 {
namespace {

Console TheConsole;

// A start that failed part-way (no memory for the screen model) leaves a
// console that must not be used: every later call answers as a failed call
// does, touching nothing and keeping no failure, so that what the program
// writes then (its fault report) reaches the handle as it is.
struct Unstarted {};
bool StartFailed = false;

Console& Ready() {
  if (StartFailed) throw Unstarted{};
  if (!TheConsole.Started()) {
    try {
      TheConsole.Start();
    } catch (...) {
      StartFailed = true;
      throw;
    }
  }
  return TheConsole;
}

// Every procedure and every call of the console device runs its body
// through Guarded: the program carries a C++ run-time of its own, which
// could neither catch an exception of this library's nor let it pass, so
// none leaves the library. One that ends a call is kept in Failure
// (host/console_device.h), which the program raises as its own once the
// call has returned, and the call answers `failed`.
std::uint8_t Failure = ConsoleNoFailure;

template <typename Result, typename Body>
Result Guarded(Result failed, Body body) noexcept {
  try {
    return body();
  } catch (const Unstarted&) {
    // No failure of this call: the failed start was one, and is kept.
  } catch (const std::bad_alloc&) {
    Failure = ConsoleOutOfMemory;
  } catch (...) {
    Failure = ConsoleOtherFailure;
  }
  return failed;
}

template <typename Body>
void Guarded(Body body) noexcept {
  Guarded(0, [&] {
    body();
    return 0;
  });
}

// The console device, called by the standard handles.
bool DeviceTakeOutput(const void* bytes, std::size_t count) {
  return Guarded(false, [&] { return Ready().TakeOutput(static_cast<const std::uint8_t*>(bytes), count); });
}

void DeviceOutputWritten(const void* bytes, std::size_t count) {
  Guarded([&] { Ready().OutputWritten(static_cast<const std::uint8_t*>(bytes), count); });
}

void DeviceBeforeRead() {
  Guarded([] { Ready().BeforeRead(); });
}

std::size_t DeviceTakeTypeahead(void* into, std::size_t room) {
  return Guarded(std::size_t{0}, [&] { return Ready().TakeTypeahead(into, room); });
}

void DeviceInputRead(const void* bytes, std::size_t count) {
  Guarded([&] { Ready().InputRead(static_cast<const std::uint8_t*>(bytes), count); });
}

void DeviceEnding() {
  Guarded([] { TheConsole.Ending(); });
}

}  // namespace
}  // namespace kbdvio32

using kbdvio32::Guarded;
using kbdvio32::Ready;

extern "C" {

KBDVIO32_EXPORT extern const ConsoleDevice KBDVIO32_CONSOLE_DEVICE;
const ConsoleDevice KBDVIO32_CONSOLE_DEVICE = {
    kbdvio32::DeviceTakeOutput,   kbdvio32::DeviceOutputWritten, kbdvio32::DeviceBeforeRead,
    kbdvio32::DeviceTakeTypeahead, kbdvio32::DeviceInputRead,    kbdvio32::DeviceEnding,
    &kbdvio32::Failure,
};

APIRET16 KBDVIO32_ORDINAL_41(USHORT topRow, USHORT leftColumn, USHORT bottomRow, USHORT rightColumn,
                             USHORT lines, const BYTE* fillCell, HVIO vio) {
  if (vio != 0) return ERROR_VIO_INVALID_HANDLE;
  if (fillCell == nullptr) return ERROR_VIO_INVALID_PARMS;
  return Guarded(APIRET16{ERROR_NOT_ENOUGH_MEMORY}, [&]() -> APIRET16 {
    kbdvio32::Console& console = Ready();
    const int top = topRow + 1;
    const int left = leftColumn + 1;
    const int bottom = std::min(bottomRow + 1, console.Model().Rows());
    const int right = std::min(rightColumn + 1, console.Model().Columns());
    if (top > bottom) return ERROR_VIO_ROW;
    if (left > right) return ERROR_VIO_COL;
    if (lines == 0) return NO_ERROR;
    const kbdvio32::Cell fill{fillCell[0], fillCell[1], true};
    console.ScrollUp(top, left, bottom, right, std::min<int>(lines, bottom - top + 1), fill);
    return NO_ERROR;
  });
}

APIRET16 KBDVIO32_ORDINAL_33(PVOID modeRecord, HVIO vio) {
  if (vio != 0) return ERROR_VIO_INVALID_HANDLE;
  if (modeRecord == nullptr) return ERROR_VIO_INVALID_PARMS;
  USHORT length = 0;
  std::memcpy(&length, modeRecord, sizeof length);
  if (length < 3) return ERROR_VIO_INVALID_LENGTH;

  const kbdvio32::Screen* model = Guarded<const kbdvio32::Screen*>(nullptr, [] { return &Ready().Model(); });
  if (model == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  const kbdvio32::Screen& screen = *model;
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

USHORT KBDVIO32_ORDINAL_3() {
  return Guarded(USHORT{1}, [] { return static_cast<USHORT>(Ready().Model().Column()); });
}

USHORT KBDVIO32_ORDINAL_4() {
  return Guarded(USHORT{1}, [] { return static_cast<USHORT>(Ready().Model().Row()); });
}

APIRET16 KBDVIO32_ORDINAL_30(USHORT row, USHORT column, HVIO vio) {
  if (vio != 0) return ERROR_VIO_INVALID_HANDLE;
  return Guarded(APIRET16{ERROR_NOT_ENOUGH_MEMORY}, [&]() -> APIRET16 {
    kbdvio32::Console& console = Ready();
    if (row >= console.Model().Rows()) return ERROR_VIO_ROW;
    if (column >= console.Model().Columns()) return ERROR_VIO_COL;
    console.SetCursor(column + 1, row + 1);
    return NO_ERROR;
  });
}

APIRET16 KBDVIO32_ORDINAL_36(PBYTE cells, PUSHORT length, USHORT row, USHORT column, HVIO vio) {
  if (vio != 0) return ERROR_VIO_INVALID_HANDLE;
  if (cells == nullptr || length == nullptr) return ERROR_VIO_INVALID_PARMS;
  const kbdvio32::Screen* model = Guarded<const kbdvio32::Screen*>(nullptr, [] { return &Ready().Model(); });
  if (model == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  const kbdvio32::Screen& screen = *model;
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
