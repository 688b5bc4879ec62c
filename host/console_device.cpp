#include "host/console_device.h"

namespace host {
namespace {
const ConsoleDevice* CurrentDevice = nullptr;
bool Ended = false;
}  // namespace

const ConsoleDevice* CurrentConsoleDevice() { return CurrentDevice; }

void SetConsoleDevice(const ConsoleDevice* device) { CurrentDevice = device; }

// Once only: a fault inside the library's own ending must not lead back
// here from the fault report's DosExit.
void EndConsole() {
  if (Ended || CurrentDevice == nullptr) return;
  Ended = true;
  CurrentDevice->ProcessEnding();
}

}  // namespace host
