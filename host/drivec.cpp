// Drive C:'s directory: found from the environment, created when missing,
// opened without following a link and checked before every use; the names
// on it translated under its descriptor; when it cannot be used, the reason
// in words. Its lock is in host/drivec_lock.cpp.
#include "host/drivec.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/errors.h"

namespace host {

namespace {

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

// Drive C:'s directory in the home directory the password database gives
// the user; empty, with the reason in `why`, when it gives none.
std::string HomeDriveCPath(std::string& why) {
  const PasswordEntry& entry = UserEntry();
  if (!entry.Found) {
    why = "the user has no entry in the password database";
    return {};
  }
  if (entry.Home.empty()) {
    why = "the password database gives no absolute home directory";
    return {};
  }
  return entry.Home + "/.local/state/tolvanix/C";
}

// The host path of drive C:'s directory; empty, with the reason in `why`,
// when no base directory is known. An unset or empty HOME is taken from
// the password database, as other tools do; `fromEnvironment` tells
// whether HOME or XDG_STATE_HOME gave it.
std::string DriveCPath(std::string& why, bool& fromEnvironment) {
  fromEnvironment = true;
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
      fromEnvironment = false;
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

// Whether the deepest directory of `dir` that exists (`dir` itself or one
// of its parents) belongs to another user than the effective one: a
// directory made there would be the user's inside another user's. The
// root directory itself is not looked at: a path of which only / exists
// (a home that was never made) is made or refused by mkdir as ever.
bool InAnotherUsersDirectory(const std::string& dir) {
  std::string prefix = dir;
  for (;;) {
    struct stat status {};
    if (::stat(prefix.c_str(), &status) == 0) return status.st_uid != ::geteuid();
    if (errno != ENOENT) return false;  // the open or the mkdir tells why
    const std::size_t slash = prefix.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    prefix.resize(slash);
  }
}

// Opens drive C:'s directory with `flags` (and never through a link in its
// last component) and checks it, creating it first when it is missing.
// NO_ERROR, or ERROR_INVALID_DRIVE with the reason in `why`. `dir` is its
// host path, empty when no base directory is known. A missing one is made
// only inside a directory of the user's own: where HOME or XDG_STATE_HOME
// leads into another user's (root with a user's HOME, after sudo -E or
// su -m), drive C: lies in the home the password database gives instead.
APIRET CheckDriveC(int flags, UniqueFd& out, std::string& dir, std::string& why) {
  why.clear();
  bool fromEnvironment = true;
  dir = DriveCPath(why, fromEnvironment);
  if (dir.empty()) return ERROR_INVALID_DRIVE;
  if (dir.size() >= PATH_MAX) {
    why = "its path is too long";
    return ERROR_INVALID_DRIVE;
  }
  flags |= O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = RetryOnSignal([&] { return ::open(dir.c_str(), flags); });
  if (fd < 0 && errno == ENOENT && fromEnvironment && InAnotherUsersDirectory(dir)) {
    dir = HomeDriveCPath(why);
    if (dir.empty()) return ERROR_INVALID_DRIVE;
    if (dir.size() >= PATH_MAX) {
      why = "its path is too long";
      return ERROR_INVALID_DRIVE;
    }
    fd = RetryOnSignal([&] { return ::open(dir.c_str(), flags); });
  }
  if (fd < 0 && errno == ENOENT) {
    if (InAnotherUsersDirectory(dir)) {
      why = "it would be made in a directory of another user";
      return ERROR_INVALID_DRIVE;
    }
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

// What a directory entry is, for a reason: "a directory", ...
const char* KindOf(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return "a directory";
  if (S_ISLNK(status.st_mode)) return "a symbolic link";
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  if (S_ISSOCK(status.st_mode)) return "a socket";
  return "a device";
}

// Opens and checks drive C:'s directory (O_PATH), also giving the length of
// its host path, which bounds the host paths of names on C:.
APIRET OpenDriveCAt(UniqueFd& out, std::size_t& pathLength) {
  std::string dir;
  std::string why;
  if (const APIRET rc = CheckDriveC(O_PATH, out, dir, why); rc != NO_ERROR) return rc;
  pathLength = dir.size();
  return NO_ERROR;
}

// The next component of `text` from `at` on, separators before it skipped;
// empty at the end.
std::string_view NextComponent(std::string_view text, std::size_t& at) {
  while (at < text.size() && IsSeparator(text[at])) ++at;
  const std::size_t start = at;
  while (at < text.size() && !IsSeparator(text[at])) ++at;
  return text.substr(start, at - start);
}

// Whether `os2Name` names a file on drive C: as TranslatePath takes it: at
// most 255 bytes, no NUL, "C:" or "c:" in front. `rest` is the name behind.
bool OnDriveC(std::string_view os2Name, std::string_view& rest) {
  if (os2Name.size() > MaxOs2Name || os2Name.find('\0') != std::string_view::npos) return false;
  if (os2Name.size() < 2 || (os2Name[0] != 'C' && os2Name[0] != 'c') || os2Name[1] != ':') {
    return false;
  }
  rest = os2Name.substr(2);
  return true;
}

}  // namespace

APIRET OpenDriveC(UniqueFd& out) {
  std::size_t length = 0;
  return OpenDriveCAt(out, length);
}

APIRET OpenDriveCForLock(UniqueFd& out) {
  std::string dir;
  std::string why;
  return CheckDriveC(O_RDONLY, out, dir, why);
}

APIRET TranslateOnDriveC(std::string_view rest, HostPath& out) {
  std::size_t base = 0;
  out.Drive = 'C';
  if (const APIRET rc = OpenDriveCAt(out.DriveDir, base); rc != NO_ERROR) return rc;
  out.Dir = out.DriveDir.Get();
  PathText& text = out.Path;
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
  std::string_view rest;
  HostPath path;
  if (OnDriveC(os2Name, rest) && TranslateOnDriveC(rest, path) == NO_ERROR) {
    const std::string_view translated = path.Path;
    const std::size_t slash = translated.rfind('/');
    name = slash == std::string_view::npos ? translated : translated.substr(slash + 1);
    struct stat status {};
    if (::fstatat(path.Dir, path.Path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(status.st_mode)) {
        reason = name + " in it is " + KindOf(status);
        return;
      }
      if (status.st_nlink > 1) {
        reason = name + " in it has more than one link";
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

}  // namespace host
