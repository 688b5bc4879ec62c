// A directory read through getdents64 into a buffer of its own: the
// entries readdir gives, in the same order, without its lock and without
// a library call for every entry.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <memory>

namespace host {

class DirStream {
 public:
  DirStream() = default;
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() { Close(); }

  // Takes over `fd`, a descriptor of a directory opened for reading, and
  // reads from its start.
  void Open(int fd);
  // Closes the descriptor and gives the buffer back.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  // The next entry; nullptr at the end (`error` 0) or when the read failed
  // (`error` the errno). As readdir, entries of inode 0 (deleted) are
  // passed over, and a directory removed while it is read (ENOENT) ends.
  const struct dirent64* Next(int& error) {
    for (;;) {
      if (offset_ >= size_ && !Refill(error)) return nullptr;
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_.get() + offset_);
      offset_ += entry->d_reclen;
      if (entry->d_ino != 0) return entry;
    }
  }

 private:
  // The next part of the directory into the buffer; false at the end or
  // on failure.
  bool Refill(int& error);

  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  std::size_t offset_ = 0;
};

}  // namespace host
