#include "host/console_device.h"

#include <new>
#include <stdexcept>

namespace host {
namespace {
const ConsoleDevice* CurrentDevice = nullptr;
bool Ended = false;
std::uint8_t NeverFails = ConsoleNoFailure;
}  // namespace

std::uint8_t* ConsoleFailureAt = &NeverFails;

const ConsoleDevice* CurrentConsoleDevice() { return CurrentDevice; }

void SetConsoleDevice(const ConsoleDevice* device) {
  CurrentDevice = device;
  ConsoleFailureAt = device != nullptr && device->Failure != nullptr ? device->Failure : &NeverFails;
}

void ThrowConsoleFailure() {
  const std::uint8_t failure = *ConsoleFailureAt;
  *ConsoleFailureAt = ConsoleNoFailure;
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
