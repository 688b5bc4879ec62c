// Drives and paths: the one place where an OS/2 path becomes a host path.
//
// Drive C: is a directory of the user's own, checked before every use
// (host/paths_drivec.h). Drive Z: is the host's root "/" and the current
// drive; other letters are missing drives. `\` and `/` both separate
// components, and a run of separators counts as one. A name without drive
// and without leading separator is relative to the process's current
// directory; a leading separator without drive names the root of the
// current drive (Z:). On drive C:, "." is dropped and ".." is resolved by
// the text, never above its root, as on a real drive; on Z: and for
// relative names both are left to the host, whose root and current
// directory are the drive's own.
//
// This header also brings in the descriptor record (host/paths_descriptors.h),
// drive C:'s rules (host/paths_drivec.h) and the wildcard matcher
// (host/paths_wildcard.h), which every user of paths needs beside it.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <iosfwd>
#include <string>
#include <string_view>

#include "host/errors.h"
#include "host/os2.h"
#include "host/paths_descriptors.h"
#include "host/paths_drivec.h"
#include "host/paths_wildcard.h"

namespace host {

// Longest OS/2 name taken: longer ones give ERROR_FILENAME_EXCED_RANGE.
inline constexpr std::size_t MaxOs2Name = 255;

// The text of a translated path, kept in place: a translated path is never
// longer than the OS/2 name it came from, so translating allocates nothing.
// Always NUL-terminated.
class PathText {
 public:
  static constexpr std::size_t Capacity = MaxOs2Name;
  static constexpr std::size_t npos = std::string_view::npos;

  PathText() { text_[0] = '\0'; }

  const char* c_str() const { return text_; }
  const char* data() const { return text_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char operator[](std::size_t i) const { return text_[i]; }
  char back() const { return text_[size_ - 1]; }
  operator std::string_view() const { return {text_, size_}; }
  std::size_t find(char c, std::size_t from = 0) const {
    return std::string_view(*this).find(c, from);
  }
  std::size_t find(std::string_view text, std::size_t from = 0) const {
    return std::string_view(*this).find(text, from);
  }
  std::size_t rfind(char c) const { return std::string_view(*this).rfind(c); }
  bool operator==(std::string_view other) const { return std::string_view(*this) == other; }

  void clear() {
    size_ = 0;
    text_[0] = '\0';
  }
  // False, and the text unchanged, when it would not fit.
  bool Append(std::string_view text);
  bool Append(char c) { return Append(std::string_view(&c, 1)); }
  // Direct writing: up to Capacity bytes at Raw(), then SetSize.
  char* Raw() { return text_; }
  void SetSize(std::size_t size);
  // Keeps the first `size` bytes.
  void Truncate(std::size_t size);
  // Drops the first `count` bytes.
  void DropFront(std::size_t count);

 private:
  // Only the text and its NUL are ever read: the rest is left as it is.
  char text_[Capacity + 1];
  std::size_t size_ = 0;
};

std::ostream& operator<<(std::ostream& out, const PathText& text);

// A translated name: Path is relative to the directory descriptor Dir
// (AT_FDCWD for the current directory, the checked drive C: directory for
// names on C:) or absolute. Path is never empty: a drive's root reads as
// "." under drive C:'s descriptor, or "/".
struct HostPath {
  char Drive = 'Z';    // the drive letter the name is on
  UniqueFd DriveDir;   // drive C:'s directory while this path is in use
  int Dir = AT_FDCWD;  // or DriveDir's, or the noted current directory's descriptor
  PathText Path;
  // When Dir is the noted current directory: its device and inode, known
  // without a call (the directory a Path without `/` lies in).
  bool DirKnown = false;
  dev_t DirDevice = 0;
  ino_t DirInode = 0;
};

// Translates an OS/2 path. Codes: ERROR_FILENAME_EXCED_RANGE for a name
// over 255 bytes or a host path over PATH_MAX; ERROR_INVALID_DRIVE for a
// missing drive (drive C: that fails its checks included);
// ERROR_FILE_NOT_FOUND for an empty name; ERROR_INVALID_NAME for a name
// holding a NUL byte.
// A full path of drive Z: that lies inside the current directory noted by
// NoteCurrentDir comes out relative to a descriptor of that directory.
APIRET TranslatePath(std::string_view os2Path, HostPath& out);

// The host path of the process's current directory, as DosQueryCurrentDir
// reported it; the directory itself is kept open for TranslatePath.
void NoteCurrentDir(std::string_view hostDirectory);
// The O_PATH descriptor of the current directory NoteCurrentDir noted, or
// -1 when none is noted.
int NotedCurrentDir();

// Splits a translated path into its directory (a path under the same Dir)
// and its last component. "a/b" gives "a" and "b", "b" gives "." and "b",
// "/b" gives "/" and "b".
void SplitLast(std::string_view path, std::string& directory, std::string& last);

// Whether a path's last component names a dot file: it begins with a dot
// and is neither "." nor "..".
bool IsDotName(std::string_view path);

// After ENOENT on `path`: whether its last component is missing
// (Missing::File) or a directory on the way (Missing::Path). One status call
// on the parent directory; only made after a failure.
Missing MissingPart(const HostPath& path);

// errno as a result code for an operation on `path`, ENOENT told apart by
// MissingPart.
APIRET PathResult(int error, const HostPath& path);

}  // namespace host
