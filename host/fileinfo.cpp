// DosQueryFileInfo, DosQueryPathInfo, DosSetPathInfo, DosQueryCurrentDisk
// and DosQueryCurrentDir. The attribute mapping is in host/filestatus.h.
//
// Symbolic links: DosQueryPathInfo reports a link itself, never what it
// points to (its attribute word has neither the directory nor the archive
// bit), and DosSetPathInfo refuses a link with ERROR_ACCESS_DENIED, so
// nothing is ever changed through one.
//
// Where the file system keeps the attribute word (host/filesystems.h), the
// attribute word kept is what DosQueryPathInfo reports and DosSetPathInfo
// changes; elsewhere setting attributes changes the permissions only:
// attributes without the read-only bit set the owner's write permission and
// nothing else, attributes with it clear every write permission; group and
// others are never granted anything, and hidden, system and archive change
// nothing here.
// Dates and times in the buffer are not written: the file's own stay as
// they were.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/drivec.h"
#include "host/errors.h"
#include "host/filestatus.h"
#include "host/filesystems.h"
#include "host/hostpath.h"
#include "host/os2.h"
#include "host/paths.h"
#include "host/uniquefd.h"

namespace {

constexpr ULONG DriveC = 3;
constexpr ULONG DriveZ = 26;

// Changes the permissions of the inode that `fd` (O_PATH) pins, through
// /proc, which reaches it race-free.
APIRET ChangeMode(int fd, mode_t mode) {
  std::array<char, 32> self{};
  std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", fd);
  if (::fchmodat(AT_FDCWD, self.data(), mode, 0) != 0) {
    // Without /proc the inode cannot be reached race-free.
    if (errno == ENOENT) return ERROR_NOT_SUPPORTED;
    return host::ResultFromErrno(errno);
  }
  return NO_ERROR;
}

// Where the file system keeps the attribute word: writes it with the
// settable bits (read-only, hidden, system, archive) as asked and every
// other bit as the file has it (directory, compressed, not indexed, ...).
// An attribute word that leaves the file writable also gives its owner the
// write permission, where a mount ties read-only to the mode (ntfs-3g with
// permissions, the ntfs3 driver): there writing the attribute word leaves
// the mode alone. On FAT and exFAT the driver ties
// the mode to the byte itself when the byte is written.
APIRET SetWord(int fd, const struct stat& status, const host::DosWord& current,
               ULONG attributes) {
  const ULONG kept = current.Value & ~(host::SettableWordBits | host::NormalWordBit);
  const ULONG wanted = kept | (attributes & host::SettableWordBits);
  if (wanted != (current.Value & ~host::NormalWordBit)) {
    if (const int error =
            host::WriteAttributeWord(host::AttributeSource::OfPinned(fd), current, wanted);
        error != 0) {
      return host::ResultFromErrno(error);
    }
  }
  if (!current.FatByte && (wanted & FILE_READONLY) == 0 && (status.st_mode & S_IWUSR) == 0) {
    return ChangeMode(fd, (status.st_mode & 07777) | S_IWUSR);
  }
  return NO_ERROR;
}

}  // namespace

APIRET DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf) {
  if (ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_LEVEL;
  if (pInfo == nullptr) return ERROR_INVALID_PARAMETER;
  if (cbInfoBuf < sizeof(FILESTATUS3)) return ERROR_BUFFER_OVERFLOW;
  if (const FILESTATUS3* deferred = host::DeferredInfo(hf)) {
    *static_cast<FILESTATUS3*>(pInfo) = *deferred;
    return NO_ERROR;
  }
  host::DosWord word;
  if (hf > static_cast<HFILE>(INT_MAX)) return ERROR_INVALID_HANDLE;
  const int fd = static_cast<int>(hf);
  // The open's status serves until the file is written through the handle.
  bool dotName = false;
  const struct stat* status = host::CachedStatus(fd, dotName, word);
  struct stat fresh {};
  if (status == nullptr) {
    if (::fstat(fd, &fresh) != 0) return host::ResultFromErrno(errno);
    host::ReadAttributeWord(host::AttributeSource::OfOpen(fd), fresh, word);
    host::CacheStatus(fd, fresh, word);
    status = &fresh;
  }
  host::FillStatus(*status, dotName, word, *static_cast<FILESTATUS3*>(pInfo));
  return NO_ERROR;
}

APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf) {
  if (ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_LEVEL;
  if (pszPathName == nullptr || pInfo == nullptr) return ERROR_INVALID_PARAMETER;
  if (cbInfoBuf < sizeof(FILESTATUS3)) return ERROR_BUFFER_OVERFLOW;
  host::HostPath path;
  if (const APIRET rc = host::TranslatePath(pszPathName, path); rc != NO_ERROR) return rc;
  struct stat status {};
  return host::StatusOfPath(path, status, *static_cast<FILESTATUS3*>(pInfo));
}

APIRET DosSetPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf,
                      ULONG flOptions) {
  if (ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_LEVEL;
  if (pszPathName == nullptr || pInfo == nullptr || cbInfoBuf < sizeof(FILESTATUS3) ||
      (flOptions & ~DSPI_WRTTHRU) != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  const ULONG attributes = static_cast<const FILESTATUS3*>(pInfo)->attrFile;
  host::ForgetEntry();
  host::HostPath path;
  if (const APIRET rc = host::TranslatePath(pszPathName, path); rc != NO_ERROR) return rc;

  // The entry itself, pinned without following a link; the permissions are
  // then changed on that very inode, whatever happens to the name.
  const int fd = host::RetryOnSignal(
      [&] { return ::openat(path.Dir, path.Path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) return host::PathResult(errno, path);
  const host::UniqueFd entry(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return host::ResultFromErrno(errno);
  if (S_ISLNK(status.st_mode)) return ERROR_ACCESS_DENIED;

  host::DosWord word;
  if (host::ReadAttributeWord(host::AttributeSource::OfPinned(fd), status, word) ==
      host::WordRead::Read) {
    return SetWord(fd, status, word, attributes);
  }
  const mode_t mode = status.st_mode & 07777;
  const mode_t wanted = (attributes & FILE_READONLY) != 0
                            ? mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)
                            : mode | S_IWUSR;
  if (wanted == mode) return NO_ERROR;
  return ChangeMode(fd, wanted);
}

// Z: is the current drive; the map shows the drives this host knows, C:
// and Z:, whether drive C: passes its checks at the moment or not.
APIRET DosQueryCurrentDisk(PULONG pdisknum, PULONG plogical) {
  if (pdisknum == nullptr || plogical == nullptr) return ERROR_INVALID_PARAMETER;
  *pdisknum = DriveZ;
  *plogical = (1u << (DriveC - 1)) | (1u << (DriveZ - 1));
  return NO_ERROR;
}

// The current directory of a drive, without drive and leading `\`: empty at
// the root. Drive C:'s current directory is always its root. On Z: it is
// the process's; it fails with ERROR_PATH_NOT_FOUND when a component holds
// a `\` or a byte below 0x20 (no OS/2 path could name it) or when the
// directory is no longer reachable, and with ERROR_BUFFER_OVERFLOW, the
// length needed in *pcbBuf, when the text and its NUL do not fit.
APIRET DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, PULONG pcbBuf) {
  if (pcbBuf == nullptr) return ERROR_INVALID_PARAMETER;
  const ULONG drive = disknum == 0 ? DriveZ : disknum;
  std::string text;
  std::string hostDirectory;
  if (drive == DriveC) {
    host::UniqueFd directory;
    if (const APIRET rc = host::OpenDriveC(directory); rc != NO_ERROR) return rc;
  } else if (drive == DriveZ) {
    std::array<char, PATH_MAX> cwd{};
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno == ERANGE) return ERROR_BUFFER_OVERFLOW;
      // ENOENT: the directory itself has been removed, its last component
      // is what is missing.
      return host::ResultFromErrno(errno, host::Missing::File);
    }
    if (cwd[0] != '/') return ERROR_PATH_NOT_FOUND;  // outside this root
    hostDirectory = cwd.data();
    text = cwd.data() + 1;
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return ERROR_PATH_NOT_FOUND;
      if (c == '/') c = '\\';
    }
  } else {
    return ERROR_INVALID_DRIVE;
  }
  if (text.size() + 1 > *pcbBuf) {
    *pcbBuf = static_cast<ULONG>(text.size() + 1);
    return ERROR_BUFFER_OVERFLOW;
  }
  if (pBuf == nullptr) return ERROR_INVALID_PARAMETER;
  std::memcpy(pBuf, text.c_str(), text.size() + 1);
  if (drive == DriveZ) host::NoteCurrentDir(hostDirectory);
  return NO_ERROR;
}
