// What each file system keeps, learned once per file system and kept for
// the life of the process. File systems are told apart by the device
// number of their entries.
//
// - The DOS attribute word. ntfs-3g and the ntfs3 driver keep it in the
//   extended attribute system.ntfs_attrib_be, 32 bits, big-endian; there it
//   is the attribute word. Other file systems answer that name with
//   EOPNOTSUPP (or ENODATA): the first such answer is kept, and no file of
//   that file system is asked again. The kernel's FAT and exFAT drivers
//   (vfat, msdos, exfat) keep the volume's own attribute byte and hand it
//   out through FAT_IOCTL_GET_ATTRIBUTES; there that byte is the attribute
//   word, read
//   through a descriptor of the entry opened for reading without following
//   a link and without blocking (a FIFO, say), and written with
//   FAT_IOCTL_SET_ATTRIBUTES. Other file systems answer that request with
//   ENOTTY (or EINVAL): the first such answer is kept likewise. An entry
//   that cannot be opened (no read permission, say) has no attribute word:
//   its attributes are the mode's, as where no attribute word is kept.
// - The way a rename that never replaces works there: renameat2 with
//   RENAME_NOREPLACE; where that flag is refused (EINVAL, as on FUSE file
//   systems without it), link then unlink: a hard link under the new name,
//   then the old name retired (DosMove; host/moves.h); where hard links are
//   refused as well (ENOSYS, EOPNOTSUPP), a check for the target followed
//   by a plain rename.
//
// An entry named by its path under a directory descriptor (the one it was
// found in) is asked as /proc/self/fd/N/name, so the attribute word read is
// that of the entry in that very directory; without /proc none is read.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "host/os2.h"

namespace host {

enum class Learned : std::uint8_t { Unknown, Yes, No };
enum class RenameWay : std::uint8_t { NoReplace, LinkThenUnlink, CheckThenRename };

struct FileSystem {
  dev_t Device = 0;
  Learned KeepsAttributeWord = Learned::Unknown;
  RenameWay Rename = RenameWay::NoReplace;
  Learned KeepsFatByte = Learned::Unknown;  // asked only where KeepsAttributeWord is No
};

// The record of the file system of this device, made on first use.
FileSystem& FileSystemOf(dev_t device);

// A DOS attribute word as a file system keeps it.
struct DosWord {
  bool Known = false;
  ULONG Value = 0;
  // The FAT attribute byte: its read-only bit is the mode's write
  // permission there, and the byte is written with the FAT request.
  bool FatByte = false;
};

// The bit NTFS reports for an attribute word without any other bit
// (FILE_ATTRIBUTE_NORMAL there): no bit of its own, read as 0.
inline constexpr ULONG NormalWordBit = 0x80;
// The bits a written attribute word changes; all others stay as the file has
// them.
inline constexpr ULONG SettableWordBits = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;

enum class WordRead : std::uint8_t {
  Read,     // the attribute word is in `word`
  NotKept,  // this file system keeps none (or this entry's could not be read)
  Gone,     // the entry is gone since its status was taken
};

// Where an entry's attribute word is read from and written to:
// - an entry by its path, relative to a directory descriptor or absolute; a
//   last symbolic link is not followed;
// - an open file: a descriptor that may read or write (not O_PATH);
// - the inode an O_PATH descriptor pins, whatever it is named meanwhile.
class AttributeSource {
 public:
  enum class Kind : std::uint8_t { Path, Open, Pinned };

  static AttributeSource AtPath(int dir, const char* path) { return {Kind::Path, dir, path}; }
  static AttributeSource OfOpen(int fd) { return {Kind::Open, fd, nullptr}; }
  static AttributeSource OfPinned(int fd) { return {Kind::Pinned, fd, nullptr}; }

  Kind Of;
  int Fd;            // the directory, the open file or the pinning descriptor
  const char* Path;  // for Kind::Path only

 private:
  AttributeSource(Kind of, int fd, const char* path) : Of(of), Fd(fd), Path(path) {}
};

// The descriptor to ask the entries of the directory `dir` by, as
// AttributeSource::AtPath(EntriesAskedUnder(...), name): `dir` itself, or,
// where it is the process's current directory (the program never changes
// it), AT_FDCWD, so that each entry is asked by its name alone without the
// walk through /proc that a path under the descriptor costs (on the
// kernel's ntfs3 driver about half of the read). Without /proc `dir`,
// under which no word is read, as before.
int EntriesAskedUnder(int dir, bool isCurrent);

// The attribute word of the entry `source` reaches, whose status (taken
// without following a link) is `status`.
WordRead ReadAttributeWord(const AttributeSource& source, const struct stat& status, DosWord& word);
// Replaces the attribute word of the entry `source` reaches by `value`:
// all 32 bits of the extended attribute, or the attribute byte where `word`
// was read as one; 0 or errno.
int WriteAttributeWord(const AttributeSource& source, const DosWord& word, ULONG value);
// Learns from a directory itself (a descriptor of it and its status) whether
// its file system keeps an attribute word: one call for each way of keeping
// it, made only while that is unknown.
void LearnFromDirectory(int fd, const struct stat& status);

}  // namespace host
