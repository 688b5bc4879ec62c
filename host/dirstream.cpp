#include "host/dirstream.h"

#include <unistd.h>

#include <cerrno>

namespace host {

namespace {
// As much as readdir reads at once on these file systems.
constexpr std::size_t BufferSize = 32768;
}  // namespace

void DirStream::Open(int fd) {
  Close();
  if (!buffer_) buffer_.reset(new char[BufferSize]);
  fd_ = fd;
  size_ = 0;
  offset_ = 0;
}

void DirStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.reset();
  size_ = 0;
  offset_ = 0;
}

bool DirStream::Refill(int& error) {
  size_ = 0;
  offset_ = 0;
  const ssize_t got = ::getdents64(fd_, buffer_.get(), BufferSize);
  if (got > 0) {
    size_ = static_cast<std::size_t>(got);
    error = 0;
    return true;
  }
  error = got < 0 && errno != ENOENT ? errno : 0;
  return false;
}

}  // namespace host
