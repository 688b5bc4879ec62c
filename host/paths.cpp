// Path translation: an OS/2 name becomes a host path under a directory
// descriptor, in one pass and without allocating; and the small helpers
// that read a translated path (its last component, which part of it is
// missing after a failure).
#include "host/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/drivec.h"
#include "host/uniquefd.h"

namespace host {

namespace {

// The drive a name begins with ("c:", "Z:" ...), as a capital letter, or
// 0 when it begins with none.
char DriveLetter(std::string_view name) {
  if (name.size() < 2 || name[1] != ':') return 0;
  const char letter = name[0];
  if (letter >= 'A' && letter <= 'Z') return letter;
  if (letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 'a' + 'A');
  return 0;
}

// The process's current directory as DosQueryCurrentDir last reported it:
// its path and a descriptor of the directory itself.
struct ReportedDirectory {
  std::string Path;
  std::string Os2Prefix;  // Path with `\` for `/`, and a `\` behind: "\a\b\"
  UniqueFd Dir;
  bool Known = false;  // Device and Inode are the directory's
  dev_t Device = 0;
  ino_t Inode = 0;
};

ReportedDirectory& ReportedCurrentDir() {
  static ReportedDirectory directory;
  return directory;
}

// A path on drive Z: (of the current drive), with nothing translated yet.
// A fresh HostPath holds no descriptor, and costs no call here.
void StartPath(HostPath& out) {
  out.Drive = 'Z';
  if (out.DriveDir.Get() >= 0) out.DriveDir.Reset();
  out.Dir = AT_FDCWD;
  out.Path.clear();
  out.DirKnown = false;
  out.DirDevice = 0;
  out.DirInode = 0;
}

// `out` as lying under the reported current directory's descriptor.
void UnderReported(const ReportedDirectory& reported, HostPath& out) {
  out.Dir = reported.Dir.Get();
  out.DirKnown = reported.Known;
  out.DirDevice = reported.Device;
  out.DirInode = reported.Inode;
}

// A plain name: one component that the general way takes as it is: not
// empty, not . or .., no separator or NUL in it, and not beginning like a
// drive (C:x). Inline in both short ways: it is most of their work.
[[gnu::always_inline]] inline bool PlainName(const char* name, std::size_t length) {
  if (length == 0 || (length >= 2 && name[1] == ':')) return false;
  if (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.'))) return false;
  return std::memchr(name, '\\', length) == nullptr && std::memchr(name, '/', length) == nullptr &&
         std::memchr(name, '\0', length) == nullptr;
}

void TakeName(const char* name, std::size_t length, HostPath& out) {
  std::memcpy(out.Path.Raw(), name, length);
  out.Path.SetSize(length);
}

// The short ways, tried first: each gives the path that the general way
// gives for the same text, and leaves every other text to it, with `out`
// untouched.
//
// A plain name alone, within 255 bytes: the name itself, relative to the
// process's current directory.
bool TranslateBare(std::string_view os2Path, HostPath& out) {
  if (os2Path.size() > MaxOs2Name || !PlainName(os2Path.data(), os2Path.size())) return false;
  TakeName(os2Path.data(), os2Path.size(), out);
  return true;
}

// A plain name directly inside the noted current directory, spelt as the
// program spells it (Z: or no drive, the directory as reported, `\`, the
// name), the whole text within 255 bytes: the name itself under that
// directory's descriptor (as the general way rebases it there), without
// walking the directory's text. Not another drive, another directory or
// the directory alone.
bool TranslateInsideReported(std::string_view os2Path, HostPath& out) {
  const ReportedDirectory& reported = ReportedCurrentDir();
  const std::string& prefix = reported.Os2Prefix;
  if (os2Path.size() > MaxOs2Name || reported.Path.size() <= 1) return false;
  std::string_view rest = os2Path;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (rest[0] != 'Z' && rest[0] != 'z') return false;
    rest.remove_prefix(2);
  }
  if (rest.size() <= prefix.size() || std::memcmp(rest.data(), prefix.data(), prefix.size()) != 0) {
    return false;
  }
  const char* name = rest.data() + prefix.size();
  const std::size_t length = rest.size() - prefix.size();
  if (!PlainName(name, length)) return false;
  TakeName(name, length, out);
  UnderReported(reported, out);
  return true;
}

// Drive Z: is the host's root, and its current directory the process's.
// Each run of separators becomes one `/`; a trailing one goes unless it
// is the root itself. The text is never longer than `rest`.
void CollapseSeparators(std::string_view rest, PathText& text) {
  const bool fromRoot = !rest.empty() && IsSeparator(rest[0]);
  char* to = text.Raw();
  std::size_t size = 0;
  for (const char c : rest) {
    if (!IsSeparator(c)) {
      to[size++] = c;
    } else if (size == 0 ? fromRoot : to[size - 1] != '/') {
      to[size++] = '/';
    }
  }
  if (size > 1 && to[size - 1] == '/') --size;
  if (size == 0) to[size++] = '.';
  text.SetSize(size);
}

// A full path inside the current directory as last reported is reached
// from that directory itself: the same file, with a shorter walk, and
// still the same directory should one of its parents be renamed or
// replaced meanwhile.
void RebaseOnReported(HostPath& out) {
  const ReportedDirectory& reported = ReportedCurrentDir();
  const std::string& current = reported.Path;
  const std::string_view path = out.Path;
  if (current.size() > 1 && path.size() > current.size() + 1 &&
      path.compare(0, current.size(), current) == 0 && path[current.size()] == '/') {
    out.Path.DropFront(current.size() + 1);
    UnderReported(reported, out);
  }
}

}  // namespace

void NoteCurrentDir(std::string_view hostDirectory) {
  ReportedDirectory& reported = ReportedCurrentDir();
  reported.Path.clear();
  reported.Os2Prefix.clear();
  reported.Known = false;
  reported.Dir.Reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (reported.Dir.Get() < 0) return;
  reported.Path = hostDirectory;
  reported.Os2Prefix = hostDirectory;
  for (char& c : reported.Os2Prefix) c = c == '/' ? '\\' : c;
  reported.Os2Prefix += '\\';
  struct stat status {};
  if (::fstat(reported.Dir.Get(), &status) == 0) {
    reported.Known = true;
    reported.Device = status.st_dev;
    reported.Inode = status.st_ino;
  }
}

int NotedCurrentDir() { return ReportedCurrentDir().Dir.Get(); }

namespace {

// Every text the short ways leave. Kept apart, so that they run without
// this way's frame.
[[gnu::noinline]] APIRET TranslateGenerally(std::string_view os2Path, HostPath& out) {
  if (os2Path.size() > MaxOs2Name) return ERROR_FILENAME_EXCED_RANGE;
  if (os2Path.find('\0') != std::string_view::npos) return ERROR_INVALID_NAME;
  if (os2Path.empty()) return ERROR_FILE_NOT_FOUND;

  std::string_view rest = os2Path;
  if (const char letter = DriveLetter(rest); letter != 0) {
    out.Drive = letter;
    rest.remove_prefix(2);
  }
  if (out.Drive == 'C') return TranslateOnDriveC(rest, out);
  if (out.Drive != 'Z') return ERROR_INVALID_DRIVE;
  CollapseSeparators(rest, out.Path);
  RebaseOnReported(out);
  return NO_ERROR;
}

}  // namespace

// One pass over the name, straight into the fixed text of `out`: no
// allocation, whatever the name. A translated path is never longer than the
// name, so it always fits.
APIRET TranslatePath(std::string_view os2Path, HostPath& out) {
  StartPath(out);
  if (TranslateBare(os2Path, out) || TranslateInsideReported(os2Path, out)) return NO_ERROR;
  return TranslateGenerally(os2Path, out);
}

void SplitLast(std::string_view path, std::string& directory, std::string& last) {
  const std::size_t slash = path.rfind('/');
  // The one-character directories are assigned as characters: g++ 12 at
  // -O3 warns falsely (-Wrestrict) about assigning one-character literals.
  if (slash == std::string_view::npos) {
    directory.assign(1, '.');
    last = path;
  } else if (slash == 0) {
    directory.assign(1, '/');
    last = path.substr(1);
  } else {
    directory = path.substr(0, slash);
    last = path.substr(slash + 1);
  }
}

bool IsDotName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return !last.empty() && last[0] == '.' && last != "." && last != "..";
}

Missing MissingPart(const HostPath& path) {
  std::string directory;
  std::string last;
  SplitLast(path.Path, directory, last);
  struct stat status {};
  if (::fstatat(path.Dir, directory.c_str(), &status, 0) == 0 && S_ISDIR(status.st_mode)) {
    return Missing::File;
  }
  return Missing::Path;
}

APIRET PathResult(int error, const HostPath& path) {
  if (error == ENOENT) return ResultFromErrno(error, MissingPart(path));
  return ResultFromErrno(error);
}

}  // namespace host
