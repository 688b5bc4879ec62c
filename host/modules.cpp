// Modules: DosLoadModule and DosQueryProcAddr over dlopen.
//
// A module NAME is the shared object NAME.so. It is looked for in the
// directory of the running executable, then in the library directory of an
// installed tree (TOLVANIX_LIBDIR_FROM_BIN, relative to the executable's
// directory). The name is used as given: no search path, no letter case
// folding; a name with a path separator, an empty one or one longer than
// 255 characters is not found.
//
// Ordinals: a procedure with ordinal N of module NAME is the exported C
// symbol NAME_ORDINAL_N (for example KBDVIO32_ORDINAL_41). A procedure
// asked for by name is the exported symbol of exactly that name.
//
// A module handle is the position of the module in a small table, counted
// from 1, so that 0 never names a module. Loading a module that is already
// loaded gives its handle again. Modules stay loaded until the process ends.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "host/console_device.h"
#include "host/os2.h"

#ifndef TOLVANIX_LIBDIR_FROM_BIN
#define TOLVANIX_LIBDIR_FROM_BIN "../lib/tolvanix"
#endif

namespace {

constexpr std::size_t MaxModules = 16;
constexpr std::size_t MaxModuleName = 255;

struct LoadedModule {
  std::string Name;
  void* Handle = nullptr;
};

std::array<LoadedModule, MaxModules> Modules;
std::size_t ModuleCount = 0;

// The directory of the running executable, without a trailing '/'; empty
// when it cannot be told.
std::string ExecutableDirectory() {
  std::array<char, PATH_MAX> path{};
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  std::string directory(path.data(), static_cast<std::size_t>(length));
  const std::size_t slash = directory.rfind('/');
  if (slash == std::string::npos) return {};
  directory.resize(slash);
  return directory;
}

bool UsableName(std::string_view name) {
  return !name.empty() && name.size() <= MaxModuleName &&
         name.find_first_of("/\\") == std::string_view::npos;
}

void ReportFailName(PSZ failName, ULONG room, std::string_view name) {
  if (failName == nullptr || room == 0) return;
  const std::size_t length = name.size() < room - 1 ? name.size() : room - 1;
  std::memcpy(failName, name.data(), length);
  failName[length] = '\0';
}

void* OpenModuleFile(std::string_view name) {
  const std::string directory = ExecutableDirectory();
  if (directory.empty()) return nullptr;
  const std::string file = std::string(name) + ".so";
  for (const std::string& place :
       {directory + "/" + file, directory + "/" TOLVANIX_LIBDIR_FROM_BIN "/" + file}) {
    if (void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  }
  return nullptr;
}

const LoadedModule* ModuleOf(HMODULE module) {
  if (module == 0 || module > ModuleCount) return nullptr;
  return &Modules[module - 1];
}

}  // namespace

APIRET DosLoadModule(PSZ pszFailName, ULONG cbFailName, PCSZ pszModName, PHMODULE phmod) {
  if (pszModName == nullptr || phmod == nullptr) return ERROR_INVALID_PARAMETER;
  const std::string_view name(pszModName, strnlen(pszModName, MaxModuleName + 1));
  if (!UsableName(name)) {
    ReportFailName(pszFailName, cbFailName, name);
    return ERROR_MOD_NOT_FOUND;
  }
  for (std::size_t index = 0; index < ModuleCount; ++index) {
    if (Modules[index].Name == name) {
      *phmod = static_cast<HMODULE>(index + 1);
      return NO_ERROR;
    }
  }
  if (ModuleCount == MaxModules) return ERROR_NOT_ENOUGH_MEMORY;

  void* handle = OpenModuleFile(name);
  if (handle == nullptr) {
    ReportFailName(pszFailName, cbFailName, name);
    return ERROR_MOD_NOT_FOUND;
  }
  Modules[ModuleCount] = LoadedModule{std::string(name), handle};
  ++ModuleCount;
  *phmod = static_cast<HMODULE>(ModuleCount);

  // The console library tells the standard handles what it needs to know.
  if (void* device = dlsym(handle, "KBDVIO32_CONSOLE_DEVICE")) {
    host::SetConsoleDevice(static_cast<const ConsoleDevice*>(device));
  }
  return NO_ERROR;
}

APIRET DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PFN* ppfn) {
  if (ppfn == nullptr) return ERROR_INVALID_PARAMETER;
  *ppfn = nullptr;
  const LoadedModule* module = ModuleOf(hmod);
  if (module == nullptr) return ERROR_INVALID_HANDLE;

  std::string symbol;
  if (pszName != nullptr) {
    symbol = pszName;
  } else {
    if (ordinal == 0) return ERROR_INVALID_ORDINAL;
    symbol = module->Name + "_ORDINAL_" + std::to_string(ordinal);
  }
  void* address = dlsym(module->Handle, symbol.c_str());
  if (address == nullptr) return pszName != nullptr ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_ORDINAL;
  *ppfn = reinterpret_cast<PFN>(address);
  return NO_ERROR;
}
