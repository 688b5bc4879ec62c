// What each file system keeps (host/filesystems.h): the records learnt per
// device, kept in a small table, and the DOS attribute word read and
// written as the extended attribute system.ntfs_attrib_be through
// /proc/self/fd. The rename way of a record is learnt by DosMove.
#include "host/filesystems.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace host {
namespace {

constexpr const char* WordName = "system.ntfs_attrib_be";

// Few file systems meet in one run; when more than this many are seen, the
// oldest record is forgotten and learned again if needed.
constexpr std::size_t MaxFileSystems = 16;

struct Table {
  std::array<FileSystem, MaxFileSystems> Records{};
  std::size_t Used = 0;
  std::size_t Latest = 0;  // the record found last
  std::size_t Next = 0;    // the record replaced next once all are used
};

Table& FileSystems() {
  static Table table;
  return table;
}

ULONG FromBigEndian(const std::array<unsigned char, 4>& bytes) {
  return (static_cast<ULONG>(bytes[0]) << 24) | (static_cast<ULONG>(bytes[1]) << 16) |
         (static_cast<ULONG>(bytes[2]) << 8) | static_cast<ULONG>(bytes[3]);
}

// Whether an answer to the word's name says that the file system keeps no
// such word (as opposed to a failure of this one entry).
bool KeepsNone(int error) {
  return error == EOPNOTSUPP || error == ENODATA || error == ENOSYS || error == ERANGE ||
         error == E2BIG;
}

// Paths through /proc/self/fd work only where /proc is mounted; looked at
// once.
bool ProcUsable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// The outcome of a read of the word, `got` bytes or -1 with errno, learnt
// for the file system.
WordRead Outcome(FileSystem& fs, ssize_t got, const std::array<unsigned char, 4>& bytes,
                 DosWord& word) {
  word = DosWord{};
  if (got == static_cast<ssize_t>(bytes.size())) {
    fs.KeepsWord = Learned::Yes;
    word.Known = true;
    word.Value = FromBigEndian(bytes);
    return WordRead::Read;
  }
  if (got >= 0 || KeepsNone(errno)) {
    fs.KeepsWord = Learned::No;
    return WordRead::NotKept;
  }
  if (errno == ENOENT || errno == ENOTDIR) return WordRead::Gone;
  return WordRead::NotKept;
}

// "/proc/self/fd/N" and, when `name` is given, "/N/name" behind it; false
// when it does not fit.
template <std::size_t Size>
bool ProcPath(std::array<char, Size>& out, int fd, const char* name) {
  const int length = name != nullptr
                         ? std::snprintf(out.data(), out.size(), "/proc/self/fd/%d/%s", fd, name)
                         : std::snprintf(out.data(), out.size(), "/proc/self/fd/%d", fd);
  return length > 0 && static_cast<std::size_t>(length) < out.size();
}

}  // namespace

FileSystem& FileSystemOf(dev_t device) {
  Table& table = FileSystems();
  if (table.Used > 0 && table.Records[table.Latest].Device == device) {
    return table.Records[table.Latest];
  }
  for (std::size_t i = 0; i < table.Used; ++i) {
    if (table.Records[i].Device == device) {
      table.Latest = i;
      return table.Records[i];
    }
  }
  std::size_t slot = table.Used;
  if (table.Used < MaxFileSystems) {
    ++table.Used;
  } else {
    slot = table.Next;
    table.Next = (table.Next + 1) % MaxFileSystems;
  }
  table.Records[slot] = FileSystem{device, Learned::Unknown, RenameWay::NoReplace};
  table.Latest = slot;
  return table.Records[slot];
}

WordRead ReadWordAt(int dir, const char* path, const struct stat& status, DosWord& word) {
  word = DosWord{};
  FileSystem& fs = FileSystemOf(status.st_dev);
  if (fs.KeepsWord == Learned::No) return WordRead::NotKept;
  std::array<unsigned char, 4> bytes{};
  if (dir == AT_FDCWD || path[0] == '/') {
    return Outcome(fs, ::lgetxattr(path, WordName, bytes.data(), bytes.size()), bytes, word);
  }
  std::array<char, 320> through{};
  if (!ProcUsable() || !ProcPath(through, dir, path)) return WordRead::NotKept;
  return Outcome(fs, ::lgetxattr(through.data(), WordName, bytes.data(), bytes.size()), bytes,
                 word);
}

WordRead ReadWordOfOpen(int fd, const struct stat& status, DosWord& word) {
  word = DosWord{};
  FileSystem& fs = FileSystemOf(status.st_dev);
  if (fs.KeepsWord == Learned::No) return WordRead::NotKept;
  std::array<unsigned char, 4> bytes{};
  return Outcome(fs, ::fgetxattr(fd, WordName, bytes.data(), bytes.size()), bytes, word);
}

WordRead ReadWordOfPinned(int fd, const struct stat& status, DosWord& word) {
  word = DosWord{};
  FileSystem& fs = FileSystemOf(status.st_dev);
  if (fs.KeepsWord == Learned::No) return WordRead::NotKept;
  std::array<char, 32> self{};
  if (!ProcUsable() || !ProcPath(self, fd, nullptr)) return WordRead::NotKept;
  std::array<unsigned char, 4> bytes{};
  // The magic link leads to the pinned inode itself, whatever it is.
  return Outcome(fs, ::getxattr(self.data(), WordName, bytes.data(), bytes.size()), bytes, word);
}

int WriteWordOfPinned(int fd, ULONG value) {
  std::array<char, 32> self{};
  if (!ProcUsable() || !ProcPath(self, fd, nullptr)) return ENOTSUP;
  const std::array<unsigned char, 4> bytes = {
      static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
      static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  if (::setxattr(self.data(), WordName, bytes.data(), bytes.size(), 0) != 0) return errno;
  return 0;
}

void LearnFromDirectory(int fd, const struct stat& status) {
  if (FileSystemOf(status.st_dev).KeepsWord != Learned::Unknown) return;
  DosWord word;
  ReadWordOfOpen(fd, status, word);  // its outcome is what is learnt
}

}  // namespace host
