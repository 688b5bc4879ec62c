// Host errors as OS/2 result codes. Every host call that fails turns its
// errno into a result right after the call, through this one table.
#pragma once

#include <cerrno>
#include <cstdint>

#include "host/os2.h"

namespace host {

// What a missing name (ENOENT) stands for: the last component of the path
// (ERROR_FILE_NOT_FOUND) or a directory on the way to it
// (ERROR_PATH_NOT_FOUND). The caller knows which, or asks the file system
// (host/paths.h, MissingPart).
enum class Missing : std::uint8_t { File, Path };

// The OS/2 result code for errno value `error`; 0 gives NO_ERROR.
APIRET ResultFromErrno(int error, Missing missing = Missing::File);

// Calls `call` again for as long as a signal interrupts it (-1 with EINTR).
template <typename Call>
auto RetryOnSignal(Call call) {
  for (;;) {
    auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

}  // namespace host
