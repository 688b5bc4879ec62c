// DosOpen, DosSetFilePtr, DosRead, DosWrite, DosClose, DosSetFileSize,
// DosMove and DosDelete over POSIX.
//
// A file handle is the host descriptor. DosOpen never hands out 0, 1 or 2,
// so a process started with a standard handle closed cannot have a file
// mistaken for it. DosRead and DosWrite take any handle; on standard input
// and output they also tell the console device (host/console_device.h)
// what went in and out, and standard output's bytes go to the device
// instead when it draws that screen itself.
//
// Opening: a name is opened only when its last component is no symbolic
// link, and only a regular file is kept: a FIFO, device or directory is
// closed again at once and refused with ERROR_ACCESS_DENIED. The open is
// non-blocking, so a FIFO planted under a listed name never blocks it;
// O_NONBLOCK has no effect on reading and writing a regular file and stays
// set. A file whose read-only bit is set (host/filestatus.h) is opened for
// reading only: an open that would write or empty it is refused with
// ERROR_ACCESS_DENIED, for every user, root included; it is opened without
// O_TRUNC and emptied only once that is known. New files get mode 0600
// (0400 when the attribute asks for read-only), less the umask: files of
// the user's, nobody else's. The one fstat of the open serves
// DosQueryFileInfo later.
//
// Deferred opens: a read-only open of an existing file (what the attribute
// query and the reopened lists ask for) makes one status call and no open,
// and no call at all for the entry a search has just delivered
// (host/filestatus.h, RecallEntry).
// The handle stands for the file; the file is opened for real, and checked
// to be the same regular file, at the first read or seek through it, and a
// handle closed before that costs no call at all. An open that only asks
// for the attribute word thus costs one system call instead of three. Such
// a handle is DeferredBase + a slot number, never a host descriptor.
//
// Share modes: this host has none. The sharing bits of the open mode are
// accepted and not enforced; an open that meets another process's lease
// reads as a sharing violation.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "host/console_device.h"
#include "host/errors.h"
#include "host/filestatus.h"
#include "host/filesystems.h"
#include "host/hostpath.h"
#include "host/os2.h"
#include "host/moves.h"
#include "host/paths.h"
#include "host/signalhold.h"
#include "host/writeall.h"

namespace {

using host::HostPath;
using host::RetryOnSignal;

bool ValidDescriptor(HFILE handle) { return handle <= static_cast<HFILE>(INT_MAX); }

// Waits until a descriptor that answered a read with EAGAIN (a terminal or
// pipe set non-blocking by someone else) has bytes again.
void WaitReadable(int fd) {
  struct pollfd ready {
    fd, POLLIN, 0
  };
  RetryOnSignal([&] { return ::poll(&ready, 1, -1); });
}

// Moves a descriptor below 3 out of the way of the standard handles.
int AboveStandardHandles(int fd) {
  if (fd >= 3) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  // NOLINTNEXTLINE(clang-analyzer-unix.StdCLibraryFunctions): every caller passes an open descriptor
  ::close(fd);
  errno = error;
  return moved;
}

constexpr HFILE DeferredBase = 0x80000000u;

struct DeferredOpen {
  bool InUse = false;
  HostPath Path;
  struct stat Status {};
  FILESTATUS3 Info{};  // what DosQueryFileInfo answers
  int Fd = -1;         // the real descriptor, once opened
};

std::vector<DeferredOpen>& DeferredOpens() {
  static std::vector<DeferredOpen> opens;
  return opens;
}

DeferredOpen* FindDeferred(HFILE handle) {
  if (handle < DeferredBase) return nullptr;
  auto& opens = DeferredOpens();
  const std::size_t slot = handle - DeferredBase;
  if (slot >= opens.size() || !opens[slot].InUse) return nullptr;
  return &opens[slot];
}

// The status comes from the entry the search just delivered when the path
// names it (host/filestatus.h, RecallEntry), else from one fstatat.
APIRET OpenDeferred(HostPath& path, PHFILE phf, PULONG pulAction) {
  struct stat status {};
  FILESTATUS3 info{};
  if (!host::RecallEntry(path, status, info)) {
    if (const APIRET rc = host::StatusOfPath(path, status, info); rc != NO_ERROR) return rc;
  }
  // What an open without following links would refuse.
  if (!S_ISREG(status.st_mode)) return ERROR_ACCESS_DENIED;
  auto& opens = DeferredOpens();
  std::size_t slot = 0;
  while (slot < opens.size() && opens[slot].InUse) ++slot;
  if (slot == opens.size()) opens.emplace_back();
  DeferredOpen& open = opens[slot];
  open.InUse = true;
  open.Path = std::move(path);
  open.Status = status;
  open.Info = info;
  open.Fd = -1;
  *phf = DeferredBase + static_cast<HFILE>(slot);
  *pulAction = FILE_EXISTED;
  return NO_ERROR;
}

// A deferred handle's descriptor, its file opened now: the same regular
// file that its open found, or ERROR_ACCESS_DENIED.
APIRET DeferredDescriptor(HFILE handle, int& fd) {
  DeferredOpen* open = FindDeferred(handle);
  if (open == nullptr) return ERROR_INVALID_HANDLE;
  if (open->Fd < 0) {
    const int opened = RetryOnSignal([&] {
      return ::openat(open->Path.Dir, open->Path.Path.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    });
    if (opened < 0) return host::PathResult(errno, open->Path);
    const int moved = AboveStandardHandles(opened);
    if (moved < 0) return host::ResultFromErrno(errno);
    struct stat status {};
    if (::fstat(moved, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_dev != open->Status.st_dev || status.st_ino != open->Status.st_ino) {
      ::close(moved);
      return ERROR_ACCESS_DENIED;  // not the file that was opened
    }
    open->Fd = moved;
  }
  fd = open->Fd;
  return NO_ERROR;
}

// The host descriptor behind a handle: a descriptor is its own, at no
// cost (every console write comes here); a deferred one is opened now.
inline APIRET Descriptor(HFILE handle, int& fd) {
  if (handle <= static_cast<HFILE>(INT_MAX)) {
    fd = static_cast<int>(handle);
    return NO_ERROR;
  }
  return DeferredDescriptor(handle, fd);
}

}  // namespace

namespace host {
const FILESTATUS3* DeferredInfo(HFILE handle) {
  const DeferredOpen* open = FindDeferred(handle);
  return open != nullptr ? &open->Info : nullptr;
}
}  // namespace host

namespace {

// The open flags and mode as what the host open takes: the access in
// `access` (O_RDONLY, O_WRONLY or O_RDWR). ERROR_INVALID_PARAMETER for
// flags outside the actions OS/2 knows, ERROR_INVALID_ACCESS for an
// unknown access.
APIRET OpenAccess(ULONG fsOpenFlags, ULONG fsOpenMode, int& access) {
  const ULONG ifExists = fsOpenFlags & 0x0F;
  const ULONG ifNew = fsOpenFlags & 0xF0;
  if ((fsOpenFlags & ~0xFFu) != 0 || ifExists > OPEN_ACTION_REPLACE_IF_EXISTS ||
      (ifNew != OPEN_ACTION_FAIL_IF_NEW && ifNew != OPEN_ACTION_CREATE_IF_NEW) ||
      (ifExists == OPEN_ACTION_FAIL_IF_EXISTS && ifNew == OPEN_ACTION_FAIL_IF_NEW)) {
    return ERROR_INVALID_PARAMETER;
  }
  switch (fsOpenMode & 0x07) {
    case OPEN_ACCESS_READONLY:
      access = O_RDONLY;
      return NO_ERROR;
    case OPEN_ACCESS_WRITEONLY:
      access = O_WRONLY;
      return NO_ERROR;
    case OPEN_ACCESS_READWRITE:
      access = O_RDWR;
      return NO_ERROR;
    default:
      return ERROR_INVALID_ACCESS;
  }
}

// Opens an existing file first and creates it only when it is missing, so
// the action reported is the one taken; a file made or removed by someone
// else between the two tries sends us round again. The descriptor in `fd`
// and the action taken in `action`.
APIRET OpenOrCreate(const HostPath& path, int flags, ULONG fsOpenFlags, mode_t createMode,
                    int& fd, ULONG& action) {
  const ULONG ifExists = fsOpenFlags & 0x0F;
  const ULONG ifNew = fsOpenFlags & 0xF0;
  fd = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (ifExists != OPEN_ACTION_FAIL_IF_EXISTS) {
      // Emptied only below, once it is known to be no read-only file.
      fd = RetryOnSignal([&] { return ::openat(path.Dir, path.Path.c_str(), flags); });
      if (fd >= 0) {
        action = ifExists == OPEN_ACTION_REPLACE_IF_EXISTS ? FILE_TRUNCATED : FILE_EXISTED;
        return NO_ERROR;
      }
      if (errno != ENOENT || ifNew != OPEN_ACTION_CREATE_IF_NEW) {
        return host::PathResult(errno, path);
      }
    }
    fd = RetryOnSignal([&] {
      return ::openat(path.Dir, path.Path.c_str(), flags | O_CREAT | O_EXCL, createMode);
    });
    if (fd >= 0) {
      action = FILE_CREATED;
      return NO_ERROR;
    }
    if (errno != EEXIST || ifExists == OPEN_ACTION_FAIL_IF_EXISTS) {
      return host::PathResult(errno, path);
    }
  }
  return ERROR_OPEN_FAILED;
}

// Keeps a freshly opened descriptor only when it is a regular file that
// may be opened so, moved above the standard handles and, when it was
// created or is to be emptied, given the size `cbFile` asks for; its status
// and attribute word in `status` and `word`. An existing file whose
// read-only bit is set is refused (ERROR_ACCESS_DENIED) when the open would
// write or empty it, and so is, on drive C: (`driveC`), one that has more
// than one link. On failure the descriptor is closed.
APIRET KeepRegularFile(int& fd, ULONG cbFile, ULONG action, int access, bool dotName, bool driveC,
                       struct stat& status, host::DosWord& word) {
  fd = AboveStandardHandles(fd);
  if (fd < 0) return host::ResultFromErrno(errno);
  if (::fstat(fd, &status) != 0) {
    const APIRET rc = host::ResultFromErrno(errno);
    ::close(fd);
    return rc;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  host::ReadAttributeWord(host::AttributeSource::OfOpen(fd), status, word);
  // A read-only file is never written or emptied, by any user: root, whom
  // the mode does not stop, included.
  // Nor, on drive C:, a file with another name: a hard link planted there
  // in place of a scratch list names a file of the user's elsewhere.
  if (action != FILE_CREATED && (access != O_RDONLY || action == FILE_TRUNCATED) &&
      ((host::AttributesOf(status, dotName, word) & FILE_READONLY) != 0 ||
       (driveC && status.st_nlink > 1))) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  if ((cbFile > 0 && action != FILE_EXISTED) || (action == FILE_TRUNCATED && status.st_size != 0)) {
    if (RetryOnSignal([&] { return ::ftruncate(fd, cbFile); }) != 0) {
      const APIRET rc = host::ResultFromErrno(errno);
      ::close(fd);
      return rc;
    }
    status.st_size = cbFile;
  }
  return NO_ERROR;
}

}  // namespace

APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2) {
  if (pszFileName == nullptr || phf == nullptr || pulAction == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  if (peaop2 != nullptr) return ERROR_NOT_SUPPORTED;  // no extended attributes here
  int access = 0;
  if (const APIRET rc = OpenAccess(fsOpenFlags, fsOpenMode, access); rc != NO_ERROR) return rc;

  HostPath path;
  if (const APIRET rc = host::TranslatePath(pszFileName, path); rc != NO_ERROR) return rc;
  // Reading a file that must exist: deferred (see above).
  if (access == O_RDONLY && fsOpenFlags == (OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW)) {
    return OpenDeferred(path, phf, pulAction);
  }
  host::ForgetEntry();  // this open may create or empty a file
  const int flags = access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  const mode_t createMode = (ulAttribute & FILE_READONLY) != 0 ? 0400 : 0600;
  int fd = -1;
  ULONG action = 0;
  if (const APIRET rc = OpenOrCreate(path, flags, fsOpenFlags, createMode, fd, action);
      rc != NO_ERROR) {
    return rc;
  }
  const bool dotName = host::IsDotName(path.Path);
  struct stat status {};
  host::DosWord word;
  if (const APIRET rc =
          KeepRegularFile(fd, cbFile, action, access, dotName, path.Drive == 'C', status, word);
      rc != NO_ERROR) {
    return rc;
  }
  host::RememberOpen(fd, status, dotName, word);
  *phf = static_cast<HFILE>(fd);
  *pulAction = action;
  return NO_ERROR;
}

APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, PULONG ibActual) {
  int fd = -1;
  if (const APIRET rc = Descriptor(hFile, fd); rc != NO_ERROR) return rc;
  int whence = SEEK_SET;
  switch (method) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      return ERROR_INVALID_FUNCTION;
  }
  // NOLINTNEXTLINE(clang-analyzer-unix.StdCLibraryFunctions): Descriptor gave an open descriptor
  const off_t position = ::lseek(fd, ib, whence);
  if (position < 0) {
    if (errno == EINVAL) return ERROR_NEGATIVE_SEEK;
    if (errno == ESPIPE) return ERROR_SEEK_ON_DEVICE;
    return host::ResultFromErrno(errno);
  }
  // Positions past 4 GiB cannot be told in a ULONG.
  if (position > static_cast<off_t>(0xFFFFFFFFu)) return ERROR_INVALID_PARAMETER;
  if (ibActual != nullptr) *ibActual = static_cast<ULONG>(position);
  return NO_ERROR;
}

APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual) {
  if (pcbActual == nullptr || (pBuffer == nullptr && cbRead > 0)) return ERROR_INVALID_PARAMETER;
  *pcbActual = 0;
  int fd = -1;
  if (const APIRET rc = Descriptor(hFile, fd); rc != NO_ERROR) return rc;
  host::ForgetEntryUnlessOtherFile(fd);  // a read may change the file's access time
  const ConsoleDevice* console = hFile == HF_STDIN ? host::CurrentConsoleDevice() : nullptr;
  // The screen is shown completely before the program waits; keys the
  // console library read from the terminal itself come first.
  if (console != nullptr) {
    console->BeforeRead();
    host::RaiseConsoleFailure();
  }
  if (console != nullptr && cbRead > 0) {
    const std::size_t taken = console->TakeTypeahead(pBuffer, cbRead);
    host::RaiseConsoleFailure();
    if (taken > 0) {
      *pcbActual = static_cast<ULONG>(taken);
      return NO_ERROR;
    }
  }
  ssize_t got = 0;
  for (;;) {
    got = ::read(fd, pBuffer, cbRead);
    if (got >= 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      WaitReadable(fd);
      continue;
    }
    return host::ResultFromErrno(errno);
  }
  *pcbActual = static_cast<ULONG>(got);
  if (console != nullptr && got > 0) {
    console->InputRead(pBuffer, static_cast<std::size_t>(got));
    host::RaiseConsoleFailure();
  }
  return NO_ERROR;
}

APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, PULONG pcbActual) {
  if (pcbActual == nullptr || (pBuffer == nullptr && cbWrite > 0)) return ERROR_INVALID_PARAMETER;
  *pcbActual = 0;
  int fd = -1;
  if (const APIRET rc = Descriptor(hFile, fd); rc != NO_ERROR) return rc;
  const ConsoleDevice* console = hFile == HF_STDOUT ? host::CurrentConsoleDevice() : nullptr;
  // Standard output that is the screen the console library draws goes
  // into that screen at once.
  if (console != nullptr && cbWrite > 0) {
    const bool taken = console->TakeOutput(pBuffer, cbWrite);
    host::RaiseConsoleFailure();
    if (taken) {
      *pcbActual = cbWrite;
      return NO_ERROR;
    }
  }
  host::ForgetEntryUnlessOtherFile(fd);  // the handle may be that very file
  // A short write is continued until all is written or the system refuses.
  const host::WriteOutcome wrote = host::WriteAll(fd, pBuffer, cbWrite);
  const auto done = static_cast<ULONG>(wrote.Written);
  // DosOpen never hands out a standard handle, so none has a status kept.
  if (done > 0 && fd > STDERR_FILENO) host::StatusChanged(fd);
  *pcbActual = done;
  if (console != nullptr && done > 0) {
    console->OutputWritten(pBuffer, done);
    host::RaiseConsoleFailure();
  }
  return host::ResultFromErrno(wrote.Error);
}

APIRET DosClose(HFILE hFile) {
  if (DeferredOpen* open = FindDeferred(hFile)) {
    const int opened = open->Fd;
    open->InUse = false;
    open->Fd = -1;
    open->Path.DriveDir.Reset();  // drive C:'s directory, if the path held it
    if (opened < 0) return NO_ERROR;  // never opened: nothing to close
    host::ForgetHandle(opened);
    if (::close(opened) != 0 && errno != EINTR) return host::ResultFromErrno(errno);
    return NO_ERROR;
  }
  if (!ValidDescriptor(hFile)) return ERROR_INVALID_HANDLE;
  const int fd = static_cast<int>(hFile);
  host::ForgetHandle(fd);
  // The descriptor is released even when close reports an error; it is
  // never closed twice (after EINTR it may already belong to another open).
  if (::close(fd) != 0 && errno != EINTR) return host::ResultFromErrno(errno);
  return NO_ERROR;
}

APIRET DosSetFileSize(HFILE hFile, ULONG cbSize) {
  int fd = -1;
  if (const APIRET rc = Descriptor(hFile, fd); rc != NO_ERROR) return rc;
  host::ForgetEntryUnlessOtherFile(fd);
  if (RetryOnSignal([&] { return ::ftruncate(fd, static_cast<off_t>(cbSize)); }) != 0) {
    if (errno == EINVAL) return ERROR_ACCESS_DENIED;  // not a file open for writing
    return host::ResultFromErrno(errno);
  }
  host::StatusChanged(fd);
  return NO_ERROR;
}

namespace {

// A failed move as a result code; ENOENT tells which side is missing.
APIRET MoveResult(int error, const HostPath& from) {
  if (error != ENOENT) return host::ResultFromErrno(error);
  struct stat status {};
  if (::fstatat(from.Dir, from.Path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return host::PathResult(ENOENT, from);
  }
  return ERROR_PATH_NOT_FOUND;  // the new name's directory is missing
}

// The file system the old name lies on, for the way of renaming learned
// there: a bare name inside the noted current directory lies on that
// directory's, known without a call; for any other name one status call on
// its directory tells. nullptr when that fails.
host::FileSystem* SourceFileSystem(const HostPath& from) {
  if (from.DirKnown && from.Path.find('/') == host::PathText::npos) {
    return &host::FileSystemOf(from.DirDevice);
  }
  const std::size_t slash = from.Path.rfind('/');
  host::PathText directory = from.Path;
  if (slash == host::PathText::npos) {
    directory.clear();
    directory.Append('.');
  } else {
    directory.Truncate(slash == 0 ? 1 : slash);
  }
  struct stat status {};
  if (::fstatat(from.Dir, directory.c_str(), &status, 0) != 0) return nullptr;
  return &host::FileSystemOf(status.st_dev);
}

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The old name's entry moved to an own name in the same directory
// (host/moves.h): its path under from.Dir, or false when it would not fit.
bool OwnPathFor(const HostPath& from, std::string& own) {
  const std::string_view path = from.Path;
  const std::size_t slash = path.rfind('/');
  const std::string_view directory =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  char name[host::MaxOs2Name + 1];
  const std::size_t size =
      host::NextOwnName(slash == std::string_view::npos ? path : path.substr(slash + 1), name);
  if (size == 0) return false;
  own.assign(directory);
  own.append(name, size);
  return true;
}

// The old name, once the new one is a name of the file `linked` (just
// linked, or found to be the same file): moved to an own name, which
// removes nothing, then that own name removed only while it is the file
// `linked` and that file has another name. When the old name held another
// file by then (saved there meanwhile), that file goes back to the old
// name, linked there so that nothing is replaced, and the own name goes;
// when the old name is taken again, it stays under the own name: the move
// fails with ERROR_CANNOT_MAKE, so the run counts it.
APIRET RetireOldName(const HostPath& from, const struct stat& linked) {
  static std::string own;  // one thread: kept for the next move
  if (!OwnPathFor(from, own)) return ERROR_FILENAME_EXCED_RANGE;
  if (::renameat(from.Dir, from.Path.c_str(), from.Dir, own.c_str()) != 0) {
    // Gone already: the file has its new name alone.
    if (errno == ENOENT) return NO_ERROR;
    return MoveResult(errno, from);  // both names stay: nothing is removed
  }
  struct stat moved {};
  if (::fstatat(from.Dir, own.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? NO_ERROR : host::ResultFromErrno(errno);
  }
  const bool same = SameFile(moved, linked);
  if (same && moved.st_nlink >= 2) {
    if (::unlinkat(from.Dir, own.c_str(), 0) == 0 || errno == ENOENT) return NO_ERROR;
    return host::ResultFromErrno(errno);  // the own name stays beside the new one
  }
  // Back under the old name, never replacing.
  if (::linkat(from.Dir, own.c_str(), from.Dir, from.Path.c_str(), 0) != 0) {
    return errno == EEXIST ? ERROR_CANNOT_MAKE : host::ResultFromErrno(errno);
  }
  if (::unlinkat(from.Dir, own.c_str(), 0) != 0 && errno != ENOENT) {
    return host::ResultFromErrno(errno);
  }
  // Another file was back at its name: the linked one has its new name. The
  // linked file itself back under its old name has lost the new one.
  return same ? ERROR_FILE_NOT_FOUND : NO_ERROR;
}

// A new name that is already taken: when it is the very file the old name
// is, a second link of it (and not the old name itself), the old name is
// retired and the move is done; otherwise ERROR_FILE_EXISTS.
APIRET FinishSameFile(const HostPath& from, const HostPath& to) {
  if (from.Dir == to.Dir && std::string_view(from.Path) == std::string_view(to.Path)) {
    return ERROR_FILE_EXISTS;
  }
  struct stat oldStatus {};
  struct stat newStatus {};
  if (::fstatat(from.Dir, from.Path.c_str(), &oldStatus, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstatat(to.Dir, to.Path.c_str(), &newStatus, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(oldStatus.st_mode) || oldStatus.st_nlink < 2 || !SameFile(oldStatus, newStatus)) {
    return ERROR_FILE_EXISTS;
  }
  return RetireOldName(from, newStatus);
}

// After the link under the new name: the identity of what was linked, then
// the old name retired. The link tells nothing of the file it linked, and
// nothing else in the move names it: the search's status of the old name is
// of the scan, long before, and a status of the old name taken just before
// the link would cost the same call and name another file when the old name
// is replaced between that status and the link.
APIRET FinishLink(const HostPath& from, const HostPath& to) {
  struct stat linked {};
  if (::fstatat(to.Dir, to.Path.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0) {
    // The new name went again at once (another program): the old one stays.
    return host::ResultFromErrno(errno);
  }
  return RetireOldName(from, linked);
}

}  // namespace

// Both names must be on the same drive (ERROR_NOT_SAME_DEVICE otherwise), so
// a new name such as C:x never moves a file into drive C:'s directory. Never
// replaces, and never removes a name that another program may have written
// meanwhile. The first choice is an atomic rename that refuses an existing
// target. On a file system that knows no such rename (EINVAL, as FUSE file
// systems answer) the move is link then unlink: a hard link under the new
// name, which fails when the name is taken, then the old name retired through
// an own name (RetireOldName, host/moves.h). Where hard links are refused as
// unsupported too (a file system without them), the target is checked and
// then the entry renamed: the one place with a race, should another process
// create the new name in between; it is used nowhere else.
//
// A move of more than one call (link then unlink, or the finish of a new name
// that already is the same file) holds back the signals that end or stop the
// process (host/signalhold.h) from before the link, or before the first look
// at both names, until the file has the names it keeps, and not a moment
// longer. A link refused for this one file (EPERM: protected hard links, a
// file of another user's; EMLINK) fails the move: no way with a race is taken
// instead.
//
// A new name that is already the same file as the old one (two links, as
// a move cut short by the end of the system leaves them) is finished by
// retiring the old name: the file keeps its new name.
//
// The way that works is learned once per file system (host/filesystems.h):
// once a hard link has been made where the rename's flag was refused,
// later moves there start with the link; once hard links are refused as
// unsupported (ENOSYS, EOPNOTSUPP), they start with the check.
APIRET DosMove(PCSZ pszOld, PCSZ pszNew) {
  if (pszOld == nullptr || pszNew == nullptr) return ERROR_INVALID_PARAMETER;
  host::ForgetEntry();
  HostPath from;
  HostPath to;
  if (const APIRET rc = host::TranslatePath(pszOld, from); rc != NO_ERROR) return rc;
  if (const APIRET rc = host::TranslatePath(pszNew, to); rc != NO_ERROR) return rc;
  if (from.Drive != to.Drive) return ERROR_NOT_SAME_DEVICE;
  const char* oldName = from.Path.c_str();
  const char* newName = to.Path.c_str();
  host::FileSystem* fs = SourceFileSystem(from);
  const host::RenameWay way = fs != nullptr ? fs->Rename : host::RenameWay::NoReplace;

  int error = 0;
  if (way == host::RenameWay::NoReplace) {
    if (::renameat2(from.Dir, oldName, to.Dir, newName, RENAME_NOREPLACE) == 0) return NO_ERROR;
    error = errno;
    if (error == EEXIST) {
      const host::SignalsHeld held;
      return FinishSameFile(from, to);
    }
    if (error != EINVAL && error != ENOSYS) return MoveResult(error, from);
  }

  if (way != host::RenameWay::CheckThenRename) {
    const host::SignalsHeld held;
    if (::linkat(from.Dir, oldName, to.Dir, newName, 0) == 0) {
      // A link could be made, so the refusal above was the flag's: this
      // file system renames this way.
      if (fs != nullptr) fs->Rename = host::RenameWay::LinkThenUnlink;
      return FinishLink(from, to);
    }
    error = errno;
    if (error == EEXIST) return FinishSameFile(from, to);
    if (error != EOPNOTSUPP && error != ENOSYS) return MoveResult(error, from);
    if (fs != nullptr) fs->Rename = host::RenameWay::CheckThenRename;
  }

  struct stat status {};
  if (::fstatat(to.Dir, newName, &status, AT_SYMLINK_NOFOLLOW) == 0) return ERROR_FILE_EXISTS;
  if (errno != ENOENT) return host::ResultFromErrno(errno);
  if (::renameat(from.Dir, oldName, to.Dir, newName) == 0) return NO_ERROR;
  return MoveResult(errno, from);
}

// Removes a name, never a directory (ERROR_ACCESS_DENIED). A symbolic link
// is removed itself, never what it points to.
APIRET DosDelete(PCSZ pszFile) {
  if (pszFile == nullptr) return ERROR_INVALID_PARAMETER;
  host::ForgetEntry();
  HostPath path;
  if (const APIRET rc = host::TranslatePath(pszFile, path); rc != NO_ERROR) return rc;
  if (::unlinkat(path.Dir, path.Path.c_str(), 0) != 0) return host::PathResult(errno, path);
  return NO_ERROR;
}
