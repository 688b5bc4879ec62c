// What each file system keeps (host/filesystems.h): the records learnt per
// device, kept in a small table, and the DOS attribute word read and
// written as the extended attribute system.ntfs_attrib_be through
// /proc/self/fd, or as the FAT attribute byte through a descriptor of the
// entry. A record's way of renaming is learnt by DosMove.
#include "host/filesystems.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host/errors.h"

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

// Whether an answer to the extended attribute's name says that the file
// system keeps no attribute word (as opposed to a failure of this one
// entry).
bool KeepsNone(int error) {
  return error == EOPNOTSUPP || error == ENODATA || error == ENOSYS || error == ERANGE ||
         error == E2BIG;
}

// Whether an answer to the FAT attribute request says that the file system
// knows no such request. ENOIOCTLCMD (515) is the kernel's own name for it,
// which a driver may let through.
bool KnowsNoFatByte(int error) {
  return error == ENOTTY || error == EINVAL || error == 515 || error == ENOSYS ||
         error == EOPNOTSUPP;
}

// Opened to read the attribute byte: never through a last link, never
// waiting (for a FIFO's writer, say), never taking a terminal.
constexpr int ByteOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Only files and directories are opened for their attribute byte: opening a device
// or a FIFO has effects of its own, and FAT keeps neither.
bool MayAskFatByte(const FileSystem& fs, const struct stat& status) {
  return fs.KeepsAttributeWord == Learned::No && fs.KeepsFatByte != Learned::No &&
         (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode));
}

// The attribute byte of an open file or directory, learnt for the file
// system.
WordRead FatByteOf(FileSystem& fs, int fd, DosWord& word) {
  word = DosWord{};
  std::uint32_t byte = 0;
  if (::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &byte) == 0) {
    fs.KeepsFatByte = Learned::Yes;
    word.Known = true;
    word.Value = byte;
    word.FatByte = true;
    return WordRead::Read;
  }
  if (KnowsNoFatByte(errno)) fs.KeepsFatByte = Learned::No;
  return WordRead::NotKept;
}

// Paths through /proc/self/fd work only where /proc is mounted; looked at
// once.
bool ProcUsable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// The outcome of a read of the attribute word, `got` bytes or -1 with errno, learnt
// for the file system.
WordRead Outcome(FileSystem& fs, ssize_t got, const std::array<unsigned char, 4>& bytes,
                 DosWord& word) {
  word = DosWord{};
  if (got == static_cast<ssize_t>(bytes.size())) {
    fs.KeepsAttributeWord = Learned::Yes;
    word.Known = true;
    word.Value = FromBigEndian(bytes);
    return WordRead::Read;
  }
  if (got >= 0 || KeepsNone(errno)) {
    fs.KeepsAttributeWord = Learned::No;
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

// The magic link "/proc/self/fd/N" of a pinned inode, which leads to that
// inode whatever it is named now; false without /proc.
bool PinnedPath(int fd, std::array<char, 32>& self) {
  return ProcUsable() && ProcPath(self, fd, nullptr);
}

// The path an entry given by its path is asked by: itself when it is
// absolute or relative to the current directory, else through
// /proc/self/fd; nullptr when that cannot be had.
const char* AskedPath(const AttributeSource& source, std::array<char, 320>& through) {
  if (source.Fd == AT_FDCWD || source.Path[0] == '/') return source.Path;
  if (ProcUsable() && ProcPath(through, source.Fd, source.Path)) return through.data();
  return nullptr;
}

// The extended attribute's bytes: how many were read, or -1 with errno;
// `asked` is false when the entry could not be named (and nothing is
// learnt). `self` is a pinned inode's magic link.
ssize_t GetWordBytes(const AttributeSource& source, const char* self,
                     std::array<unsigned char, 4>& bytes, bool& asked) {
  asked = true;
  switch (source.Of) {
    case AttributeSource::Kind::Open:
      return ::fgetxattr(source.Fd, WordName, bytes.data(), bytes.size());
    case AttributeSource::Kind::Pinned:
      // The magic link is followed to the pinned inode itself, whatever it is.
      return ::getxattr(self, WordName, bytes.data(), bytes.size());
    case AttributeSource::Kind::Path:
      break;
  }
  std::array<char, 320> through{};
  const char* path = AskedPath(source, through);
  if (path == nullptr) {
    asked = false;
    return -1;
  }
  return ::lgetxattr(path, WordName, bytes.data(), bytes.size());
}

// Writes the extended attribute's bytes; 0 or errno.
int SetWordBytes(const AttributeSource& source, const char* self,
                 const std::array<unsigned char, 4>& bytes) {
  int done = -1;
  switch (source.Of) {
    case AttributeSource::Kind::Open:
      done = ::fsetxattr(source.Fd, WordName, bytes.data(), bytes.size(), 0);
      break;
    case AttributeSource::Kind::Pinned:
      done = ::setxattr(self, WordName, bytes.data(), bytes.size(), 0);
      break;
    case AttributeSource::Kind::Path: {
      std::array<char, 320> through{};
      const char* path = AskedPath(source, through);
      if (path == nullptr) return ENOTSUP;
      done = ::lsetxattr(path, WordName, bytes.data(), bytes.size(), 0);
      break;
    }
  }
  return done == 0 ? 0 : errno;
}

// A descriptor of the entry for the FAT requests, or -1 with errno: an open
// file's own, else one opened for them (`opened`: the caller closes it).
// A pinned inode is a file or a directory, never a link: its magic link is
// followed to it.
int FatDescriptor(const AttributeSource& source, const char* self, bool& opened) {
  opened = source.Of != AttributeSource::Kind::Open;
  switch (source.Of) {
    case AttributeSource::Kind::Open:
      break;
    case AttributeSource::Kind::Pinned:
      return RetryOnSignal([&] { return ::openat(AT_FDCWD, self, ByteOpenFlags & ~O_NOFOLLOW); });
    case AttributeSource::Kind::Path:
      return RetryOnSignal([&] { return ::openat(source.Fd, source.Path, ByteOpenFlags); });
  }
  return source.Fd;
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

int EntriesAskedUnder(int dir, bool isCurrent) { return isCurrent && ProcUsable() ? AT_FDCWD : dir; }

WordRead ReadAttributeWord(const AttributeSource& source, const struct stat& status,
                           DosWord& word) {
  word = DosWord{};
  FileSystem& fs = FileSystemOf(status.st_dev);
  if (fs.KeepsAttributeWord == Learned::No && !MayAskFatByte(fs, status)) {
    return WordRead::NotKept;
  }
  std::array<char, 32> self{};
  if (source.Of == AttributeSource::Kind::Pinned && !PinnedPath(source.Fd, self)) {
    return WordRead::NotKept;
  }
  if (fs.KeepsAttributeWord != Learned::No) {
    std::array<unsigned char, 4> bytes{};
    bool asked = false;
    const ssize_t got = GetWordBytes(source, self.data(), bytes, asked);
    const WordRead read = asked ? Outcome(fs, got, bytes, word) : WordRead::NotKept;
    if (read != WordRead::NotKept || fs.KeepsAttributeWord != Learned::No) return read;
    if (!MayAskFatByte(fs, status)) return WordRead::NotKept;
  }
  bool opened = false;
  const int fd = FatDescriptor(source, self.data(), opened);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? WordRead::Gone : WordRead::NotKept;
  const WordRead read = FatByteOf(fs, fd, word);
  if (opened) ::close(fd);
  return read;
}

int WriteAttributeWord(const AttributeSource& source, const DosWord& word, ULONG value) {
  std::array<char, 32> self{};
  if (source.Of == AttributeSource::Kind::Pinned && !PinnedPath(source.Fd, self)) {
    return ENOTSUP;
  }
  if (word.FatByte) {
    bool opened = false;
    const int fd = FatDescriptor(source, self.data(), opened);
    if (fd < 0) return errno;
    const std::uint32_t byte = value;
    const int error = ::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &byte) == 0 ? 0 : errno;
    if (opened) ::close(fd);
    return error;
  }
  const std::array<unsigned char, 4> bytes = {
      static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
      static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  return SetWordBytes(source, self.data(), bytes);
}

void LearnFromDirectory(int fd, const struct stat& status) {
  const FileSystem& fs = FileSystemOf(status.st_dev);
  if (fs.KeepsAttributeWord == Learned::Yes ||
      (fs.KeepsAttributeWord == Learned::No && fs.KeepsFatByte != Learned::Unknown)) {
    return;
  }
  DosWord word;
  ReadAttributeWord(AttributeSource::OfOpen(fd), status, word);  // its outcome is what is learnt
}

}  // namespace host
