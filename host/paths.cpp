#include "host/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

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

namespace {

// One-character paths are assigned as characters: g++ 12 at -O3 warns
// falsely (-Wrestrict) about assigning one-character literals.

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The user's entry in the password database, looked up once: it does not
// change while the process lives.
struct PasswordEntry {
  bool Found = false;
  std::string Home;  // empty when the entry names no absolute directory
};

const PasswordEntry& UserEntry() {
  static const PasswordEntry entry = [] {
    PasswordEntry found;
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    struct passwd record {};
    struct passwd* result = nullptr;
    for (;;) {
      const int error = ::getpwuid_r(::geteuid(), &record, buffer.data(), buffer.size(), &result);
      if (error == EINTR) continue;
      if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      break;
    }
    if (result != nullptr) {
      found.Found = true;
      if (result->pw_dir != nullptr && result->pw_dir[0] == '/') found.Home = result->pw_dir;
    }
    return found;
  }();
  return entry;
}

// The host path of drive C:'s directory; empty, with the reason in `why`,
// when no base directory is known. An unset or empty HOME is taken from
// the password database, as other tools do.
std::string DriveCPath(std::string& why) {
  std::string base;
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
      base = home;
    } else if (home != nullptr && home[0] != '\0') {
      why = "HOME is not an absolute path";
      return {};
    } else if (const PasswordEntry& entry = UserEntry(); !entry.Found) {
      why = "HOME is not set and the user has no entry in the password database";
      return {};
    } else if (entry.Home.empty()) {
      why = "HOME is not set and the password database gives no absolute home directory";
      return {};
    } else {
      base = entry.Home;
    }
    base += "/.local/state";
  }
  base += "/tolvanix/C";
  return base;
}

// mkdir -p with mode 0700 for every directory it creates: up from the
// directory itself to the first that exists, then down again. 0, or the
// errno of the mkdir that failed.
int MakeDirectories(const std::string& dir) {
  std::vector<std::size_t> missing;  // ends of the prefixes still to create
  std::size_t end = dir.size();
  for (;;) {
    const std::string prefix = dir.substr(0, end);
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) break;
    if (errno != ENOENT) return errno;
    missing.push_back(end);
    std::size_t slash = dir.rfind('/', end - 1);
    while (slash != std::string::npos && slash > 0 && dir[slash - 1] == '/') --slash;
    if (slash == std::string::npos || slash == 0) return ENOENT;
    end = slash;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::string prefix = dir.substr(0, *it);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

std::string WithError(const char* what, int error) {
  return std::string(what) + " (" + std::strerror(error) + ")";
}

// Why drive C:'s directory could not be opened (errno `error`).
std::string OpenFailure(const std::string& dir, int error) {
  struct stat status {};
  const bool exists = ::lstat(dir.c_str(), &status) == 0;
  if (exists && S_ISLNK(status.st_mode)) return "it is a symbolic link";
  if (exists && !S_ISDIR(status.st_mode)) return "it is not a directory";
  if (error == ENOTDIR) return "a part of its path is not a directory";
  if (error == ENAMETOOLONG) return "its path is too long";
  return WithError("it cannot be opened", error);
}

// Opens drive C:'s directory with `flags` (and never through a link in its
// last component) and checks it, creating it first when it is missing.
// NO_ERROR, or ERROR_INVALID_DRIVE with the reason in `why`. `dir` is its
// host path, empty when no base directory is known.
APIRET CheckDriveC(int flags, UniqueFd& out, std::string& dir, std::string& why) {
  why.clear();
  dir = DriveCPath(why);
  if (dir.empty()) return ERROR_INVALID_DRIVE;
  if (dir.size() >= PATH_MAX) {
    why = "its path is too long";
    return ERROR_INVALID_DRIVE;
  }
  flags |= O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = RetryOnSignal([&] { return ::open(dir.c_str(), flags); });
  if (fd < 0 && errno == ENOENT) {
    if (const int error = MakeDirectories(dir); error != 0) {
      why = WithError("it cannot be created", error);
      return ERROR_INVALID_DRIVE;
    }
    fd = RetryOnSignal([&] { return ::open(dir.c_str(), flags); });
  }
  if (fd < 0) {
    why = OpenFailure(dir, errno);
    return ERROR_INVALID_DRIVE;
  }
  UniqueFd owned(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    why = WithError("its status cannot be read", errno);
  } else if (!S_ISDIR(status.st_mode)) {
    why = "it is not a directory";
  } else if (status.st_uid != ::geteuid()) {
    why = "it belongs to another user";
  } else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "others may write to it";
  }
  if (!why.empty()) return ERROR_INVALID_DRIVE;
  out = std::move(owned);
  return NO_ERROR;
}

APIRET OpenDriveCAt(UniqueFd& out, std::size_t& pathLength) {
  std::string dir;
  std::string why;
  if (const APIRET rc = CheckDriveC(O_PATH, out, dir, why); rc != NO_ERROR) return rc;
  pathLength = dir.size();
  return NO_ERROR;
}

// What a directory entry is, for a reason: "a directory", ...
const char* KindOf(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return "a directory";
  if (S_ISLNK(status.st_mode)) return "a symbolic link";
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  if (S_ISSOCK(status.st_mode)) return "a socket";
  return "a device";
}

// The next component of `text` from `at` on, separators before it skipped;
// empty at the end.
std::string_view NextComponent(std::string_view text, std::size_t& at) {
  while (at < text.size() && IsSeparator(text[at])) ++at;
  const std::size_t start = at;
  while (at < text.size() && !IsSeparator(text[at])) ++at;
  return text.substr(start, at - start);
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

bool PathText::Append(std::string_view text) {
  if (text.size() > Capacity - size_) return false;
  std::memcpy(text_ + size_, text.data(), text.size());
  size_ += text.size();
  text_[size_] = '\0';
  return true;
}

void PathText::SetSize(std::size_t size) {
  size_ = size < Capacity ? size : Capacity;
  text_[size_] = '\0';
}

void PathText::Truncate(std::size_t size) {
  if (size >= size_) return;
  size_ = size;
  text_[size_] = '\0';
}

void PathText::DropFront(std::size_t count) {
  if (count >= size_) {
    clear();
    return;
  }
  std::memmove(text_, text_ + count, size_ - count);
  size_ -= count;
  text_[size_] = '\0';
}

std::ostream& operator<<(std::ostream& out, const PathText& text) {
  return out << std::string_view(text);
}

APIRET OpenDriveC(UniqueFd& out) {
  std::size_t length = 0;
  return OpenDriveCAt(out, length);
}

APIRET OpenDriveCForLock(UniqueFd& out) {
  std::string dir;
  std::string why;
  return CheckDriveC(O_RDONLY, out, dir, why);
}

void ExplainDriveC(std::string_view os2Name, APIRET code, std::string& directory,
                   std::string& reason) {
  UniqueFd drive;
  if (CheckDriveC(O_PATH, drive, directory, reason) != NO_ERROR) return;
  struct statvfs volume {};
  if (::fstatvfs(drive.Get(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
    reason = "it is on a read-only file system";
    return;
  }
  if (::faccessat(drive.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES) {
    reason = "it is read-only";
    return;
  }
  std::string name;
  HostPath path;
  if (!os2Name.empty() && TranslatePath(os2Name, path) == NO_ERROR && path.Drive == 'C') {
    std::string parent;
    SplitLast(path.Path, parent, name);
    struct stat status {};
    if (::fstatat(path.Dir, path.Path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(status.st_mode)) {
        reason = name + " in it is " + KindOf(status);
        return;
      }
      if (::faccessat(path.Dir, path.Path.c_str(), W_OK, AT_EACCESS) != 0) {
        reason = name + " in it is read-only";
        return;
      }
    }
  }
  switch (code) {
    case ERROR_DISK_FULL:
      reason = "it is full";
      return;
    case ERROR_TOO_MANY_OPEN_FILES:
      reason = "too many files are open";
      return;
    default:
      break;
  }
  reason = name.empty() ? std::string("it cannot be used") : name + " cannot be created in it";
  reason += code == ERROR_ACCESS_DENIED ? std::string(" (access denied)")
                                        : " (error " + std::to_string(code) + ")";
}

// One pass over the name, straight into the fixed text of `out`: no
// allocation, whatever the name. A translated path is never longer than the
// name, so it always fits.
APIRET TranslatePath(std::string_view os2Path, HostPath& out) {
  out.Drive = 'Z';
  out.DriveDir.Reset();
  out.Dir = AT_FDCWD;
  out.Path.clear();
  out.DirKnown = false;
  out.DirDevice = 0;
  out.DirInode = 0;
  if (os2Path.size() > MaxOs2Name) return ERROR_FILENAME_EXCED_RANGE;
  if (os2Path.find('\0') != std::string_view::npos) return ERROR_INVALID_NAME;
  if (os2Path.empty()) return ERROR_FILE_NOT_FOUND;

  char drive = 'Z';  // the current drive
  std::string_view rest = os2Path;
  if (rest.size() >= 2 && rest[1] == ':' && FoldCase(rest[0]) >= 'A' && FoldCase(rest[0]) <= 'Z') {
    drive = FoldCase(rest[0]);
    rest.remove_prefix(2);
  }
  out.Drive = drive;
  const bool fromRoot = !rest.empty() && IsSeparator(rest[0]);
  PathText& text = out.Path;

  if (drive == 'C') {
    // Drive C:'s current directory is its root, with or without separator.
    std::size_t base = 0;
    if (const APIRET rc = OpenDriveCAt(out.DriveDir, base); rc != NO_ERROR) return rc;
    out.Dir = out.DriveDir.Get();
    std::size_t at = 0;
    for (std::string_view part = NextComponent(rest, at); !part.empty();
         part = NextComponent(rest, at)) {
      if (part == ".") continue;
      if (part == "..") {
        const std::size_t slash = text.rfind('/');
        text.Truncate(slash == PathText::npos ? 0 : slash);
        continue;
      }
      if ((!text.empty() && !text.Append('/')) || !text.Append(part)) {
        return ERROR_FILENAME_EXCED_RANGE;
      }
    }
    if (text.empty()) text.Append('.');
    if (base + 1 + text.size() >= PATH_MAX) return ERROR_FILENAME_EXCED_RANGE;
    return NO_ERROR;
  }
  if (drive != 'Z') return ERROR_INVALID_DRIVE;

  // A name directly inside the noted current directory, spelt as the
  // program spells it (the directory as reported, `\`, the name): the
  // name itself under that directory's descriptor, the same path as the
  // general way below gives, without walking the directory's text.
  const ReportedDirectory& reported = ReportedCurrentDir();
  const auto underReported = [&] {
    out.Dir = reported.Dir.Get();
    out.DirKnown = reported.Known;
    out.DirDevice = reported.Device;
    out.DirInode = reported.Inode;
  };
  const std::string& prefix = reported.Os2Prefix;
  if (reported.Path.size() > 1 && rest.size() > prefix.size() &&
      rest.compare(0, prefix.size(), prefix) == 0) {
    const std::string_view name = rest.substr(prefix.size());
    std::size_t at = 0;
    while (at < name.size() && !IsSeparator(name[at])) ++at;
    if (at == name.size()) {
      text.Append(name);
      underReported();
      return NO_ERROR;
    }
  }

  // Drive Z: is the host's root, and its current directory the process's.
  // Each run of separators becomes one `/`; a trailing one goes unless it
  // is the root itself. The text is never longer than `rest`.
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

  // A full path inside the current directory as last reported is reached
  // from that directory itself: the same file, with a shorter walk, and
  // still the same directory should one of its parents be renamed or
  // replaced meanwhile.
  const std::string& current = reported.Path;
  const std::string_view path = text;
  if (current.size() > 1 && path.size() > current.size() + 1 &&
      path.compare(0, current.size(), current) == 0 && path[current.size()] == '/') {
    text.DropFront(current.size() + 1);
    underReported();
  }
  return NO_ERROR;
}

void SplitLast(std::string_view path, std::string& directory, std::string& last) {
  const std::size_t slash = path.rfind('/');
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

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  constexpr std::size_t none = std::string_view::npos;
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starAt = none;  // the latest `*` of the pattern
  std::size_t starName = 0;   // where in the name that `*` begins to match
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // A `*` that ends the pattern takes whatever is left (FOUND* stops
      // behind its fifth letter).
      if (p + 1 == pattern.size()) return true;
      starAt = p++;
      starName = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (starAt != none) {
      // Let the latest `*` take one byte more and try again behind it.
      p = starAt + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace host
