// A translated path: the text of a host path (PathText) and the directory
// descriptor it is relative to (HostPath), as TranslatePath (host/paths.h)
// makes them and every file operation of the host takes them.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <iosfwd>
#include <string_view>

#include "host/uniquefd.h"

namespace host {

// `\` and `/` both separate the components of an OS/2 name.
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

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
  // Inline: every translation of a name ends here.
  void SetSize(std::size_t size) {
    size_ = size < Capacity ? size : Capacity;
    text_[size_] = '\0';
  }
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

}  // namespace host
