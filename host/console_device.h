// The link between the host layer's standard handles and the loaded console
// library: on OS/2 the system's console driver moves the screen's cursor when
// a program writes to a console handle; on this host the console library
// keeps the screen model, so DosWrite and DosRead on the standard handles
// hand it what goes out and tell it what came in.
//
// The console library exports one C symbol, KBDVIO32_CONSOLE_DEVICE, of the
// type below. DosLoadModule looks it up in every module it loads and, when it
// is there, makes it the console device.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct ConsoleDevice {
  // Bytes for standard output (handle 1), before DosWrite writes them.
  // When standard output is the screen that the library draws itself, it
  // takes them into the screen at once and answers true: nothing is written
  // to the handle. Otherwise it answers false.
  bool (*TakeOutput)(const void* bytes, std::size_t count);
  // Bytes that DosWrite has just written to standard output; called after
  // every successful write that the library did not take, with the bytes
  // really written.
  void (*OutputWritten)(const void* bytes, std::size_t count);
  // Before DosRead reads standard input (handle 0): the screen is shown
  // completely before the program waits for a key.
  void (*BeforeRead)();
  // Then: keys that the library read from the terminal itself (typed
  // before its cursor report). Copies up to `room` of them into `into` and
  // returns how many; 0 when none are pending.
  std::size_t (*TakeTypeahead)(void* into, std::size_t room);
  // Bytes that DosRead has just delivered from standard input, so that the
  // library can account for the terminal's echo of them.
  void (*InputRead)(const void* bytes, std::size_t count);
  // The process ends (DosExit): the screen shown completely, and keys that
  // the library took and the program did not read handed back.
  void (*ProcessEnding)();
  // The library and the program each carry their own C++ run-time, so no
  // C++ exception may pass between them: one that ends a call of the
  // library's procedures or of this device is caught there and kept here
  // (ConsoleOutOfMemory, ConsoleOtherFailure; ConsoleNoFailure otherwise),
  // and the program raises it as its own once the call has returned. May be
  // null: the device never fails.
  std::uint8_t* Failure;
};

}  // extern "C"

inline constexpr std::uint8_t ConsoleNoFailure = 0;
inline constexpr std::uint8_t ConsoleOutOfMemory = 1;
inline constexpr std::uint8_t ConsoleOtherFailure = 2;

namespace host {
// The console device in use, or nullptr while no console library is loaded.
const ConsoleDevice* CurrentConsoleDevice();
void SetConsoleDevice(const ConsoleDevice* device);
// The failure byte of the device in use, or one that stays
// ConsoleNoFailure while no device, or one that never fails, is in use.
extern std::uint8_t* ConsoleFailureAt;
// Raises the failure that ended the device's last call as this program's
// exception (std::bad_alloc for want of memory), and clears it.
[[noreturn]] void ThrowConsoleFailure();
inline void RaiseConsoleFailure() {
  if (*ConsoleFailureAt != ConsoleNoFailure) [[unlikely]] ThrowConsoleFailure();
}
// Tells the console device, once, that the process ends.
void EndConsole();
}  // namespace host
