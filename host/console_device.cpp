#include "host/console_device.h"

namespace host {
namespace {
const ConsoleDevice* CurrentDevice = nullptr;
}  // namespace

const ConsoleDevice* CurrentConsoleDevice() { return CurrentDevice; }

void SetConsoleDevice(const ConsoleDevice* device) { CurrentDevice = device; }

}  // namespace host
