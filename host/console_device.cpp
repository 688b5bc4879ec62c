#include "host/console_device.h"

#include <new>
#include <stdexcept>

namespace host {
namespace {
const ConsoleDevice* CurrentDevice = nullptr;
bool Ended = false;
}  // namespace

const ConsoleDevice* CurrentConsoleDevice() { return CurrentDevice; }

void SetConsoleDevice(const ConsoleDevice* device) { CurrentDevice = device; }

void ThrowConsoleFailure(const ConsoleDevice* device) {
  const std::uint8_t failure = *device->Failure;
  *device->Failure = ConsoleNoFailure;
  if (failure == ConsoleOutOfMemory) throw std::bad_alloc();
  throw std::runtime_error("console library failure");
}

// Once only: a fault inside the library's own ending must not lead back
// here from the fault report's DosExit.
void EndConsole() {
  if (Ended || CurrentDevice == nullptr) return;
  Ended = true;
  CurrentDevice->ProcessEnding();
}

}  // namespace host
