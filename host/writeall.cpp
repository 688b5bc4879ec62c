/*
 * Repeats write from a running total that is both the next offset and the result, so a failure
 * still reports what went out before it.
 */
#include "host/writeall.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/errors.h"

namespace host {

WriteOutcome WriteAll(int fd, const void* bytes, std::size_t count) {
  const auto* from = static_cast<const char*>(bytes);
  WriteOutcome outcome;
  while (outcome.Written < count) {
    const ssize_t put = ::write(fd, from + outcome.Written, count - outcome.Written);
    if (put > 0) {
      // Of 10 bytes with 4 taken, the next write starts at offset 4 and asks for 6.
      outcome.Written += static_cast<std::size_t>(put);
    } else if (put == 0) {
      outcome.Error = ENOSPC;
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN) {
      // Ready again, or hung up: the next write tells which.
      pollfd ready{fd, POLLOUT, 0};
      // Waits without a time limit; poll reports a hang-up or error even though only POLLOUT is
      // asked for, so those end the wait too.
      RetryOnSignal([&] { return ::poll(&ready, 1, -1); });
    } else {
      outcome.Error = errno;
      break;
    }
  }
  return outcome;
}

}  // namespace host
