// UniqueFd: one descriptor, closed exactly once, by whoever owns it last.
#include "host/uniquefd.h"

#include <unistd.h>

namespace host {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

UniqueFd::~UniqueFd() { Reset(); }

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset(int fd) {
  // close() releases the descriptor even when it reports an error.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace host
