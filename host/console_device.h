// The link between the host layer's standard handles and the loaded console
// library: on OS/2 the system's console driver moves the screen's cursor when
// a program writes to a console handle; on this host the console library
// keeps the screen model, so DosWrite and DosRead on the standard handles
// tell it what went out and what came in.
//
// The console library exports one C symbol, KBDVIO32_CONSOLE_DEVICE, of the
// type below. DosLoadModule looks it up in every module it loads and, when it
// is there, makes it the console device.
#pragma once

#include <cstddef>

extern "C" {

struct ConsoleDevice {
  // Bytes that DosWrite has just written to standard output (handle 1);
  // called after every successful write, with the bytes really written.
  void (*OutputWritten)(const void* bytes, std::size_t count);
  // Before DosRead reads standard input (handle 0): keys that the library
  // read from the terminal itself (typed before its start-up cursor report).
  // Copies up to `room` of them into `into` and returns how many; 0 when
  // none are pending.
  std::size_t (*TakeTypeahead)(void* into, std::size_t room);
  // Bytes that DosRead has just delivered from standard input, so that the
  // library can account for the terminal's echo of them.
  void (*InputRead)(const void* bytes, std::size_t count);
};

}  // extern "C"

namespace host {
// The console device in use, or nullptr while no console library is loaded.
const ConsoleDevice* CurrentConsoleDevice();
void SetConsoleDevice(const ConsoleDevice* device);
}  // namespace host
