// DosResetBuffer: what a process changed goes from the system's cache to
// the volume, and a volume that cannot take it says so.
//
// A file handle's data and status are written with fsync. The handle
// 0xFFFF asks for every buffer of the process: on this host the files the
// program changes are the entries of the directory it works in (their
// names, and on FAT and exFAT their attribute bytes), so it writes back
// the current directory that DosQueryCurrentDir reported, through a
// descriptor opened from the pinned one:
// - where the file system keeps the FAT attribute byte (vfat, msdos,
//   exfat), the whole file system (syncfs). There a file's entry in the
//   directory takes its first cluster, its size and its attributes from
//   the file's own inode when that is written, and a directory's fsync
//   writes only the directory: after a rename it would put the new entry
//   on the volume without the file's data (an empty file under the new
//   name), and a cleared read-only bit not at all;
// - elsewhere the directory (fsync), which on a journalling file system
//   commits the renames and the changed modes with it.
// A volume that failed to take the writes answers EIO.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "host/errors.h"
#include "host/filestatus.h"
#include "host/filesystems.h"
#include "host/os2.h"
#include "host/paths.h"

namespace {

using host::RetryOnSignal;

// The working directory, opened for reading (an O_PATH descriptor cannot
// be synced); the process's current directory when none was reported.
APIRET SyncNotedDirectory() {
  const int noted = host::NotedCurrentDir();
  const int directory = RetryOnSignal([&] {
    return ::openat(noted >= 0 ? noted : AT_FDCWD, ".",
                    O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  });
  if (directory < 0) return host::ResultFromErrno(errno, host::Missing::File);
  struct stat status {};
  bool wholeVolume = false;
  if (::fstat(directory, &status) == 0) {
    host::LearnFromDirectory(directory, status);
    wholeVolume = host::FileSystemOf(status.st_dev).KeepsFatByte == host::Learned::Yes;
  }
  const int synced =
      RetryOnSignal([&] { return wholeVolume ? ::syncfs(directory) : ::fsync(directory); });
  const APIRET rc = synced == 0 ? NO_ERROR : host::ResultFromErrno(errno);
  ::close(directory);
  return rc;
}

}  // namespace

APIRET DosResetBuffer(HFILE hFile) {
  if (hFile == EveryFileOfProcess) return SyncNotedDirectory();
  // A deferred read-only open has written nothing.
  if (host::DeferredInfo(hFile) != nullptr) return NO_ERROR;
  if (hFile > static_cast<HFILE>(INT_MAX)) return ERROR_INVALID_HANDLE;
  const int synced = RetryOnSignal([&] { return ::fsync(static_cast<int>(hFile)); });
  return synced == 0 ? NO_ERROR : host::ResultFromErrno(errno);
}
