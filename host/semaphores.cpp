// Named mutex semaphores: DosCreateMutexSem, DosRequestMutexSem,
// DosReleaseMutexSem, DosCloseMutexSem.
//
// On this host named semaphores are the user's own, like drive C: (host/
// drivec.h): a named mutex semaphore is an flock() lock on drive C:'s
// directory, opened for reading without following a link and checked like
// every use of drive C:. So it belongs to one drive C:: processes of other
// users, or with another XDG_STATE_HOME, never meet it. The system drops
// the lock when the process ends, whatever ends it (kill -9 included), and
// leaves nothing behind that could block the next process. flock and not
// fcntl locks: the host opens and closes descriptors of drive C:'s
// directory for every file operation on it, and closing any of them would
// drop the process's fcntl locks.
//
// The directory offers one lock, so a process has at most one named mutex
// semaphore open at a time: a second name gives ERROR_TOO_MANY_SEMAPHORES,
// the same name again ERROR_DUPLICATE_NAME. A name is "\SEM32\" and more,
// at most 255 bytes; unnamed semaphores are not provided. A semaphore that
// another process holds is waited for; requests of the owner nest. Where
// drive C:'s file system keeps no flock locks (NFS, for a directory), a
// request answers ERROR_NOT_SUPPORTED.
//
// DosQueryMutexSem names the process that holds the lock of another
// process as the system's lock table (/proc/locks) shows it: the process
// that took the flock on drive C:'s directory. Where that cannot be read,
// the owner is reported as 0, unknown; the thread is always 0.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "host/drivec.h"
#include "host/errors.h"
#include "host/os2.h"
#include "host/uniquefd.h"

namespace {

constexpr HMTX TheHandle = 1;
constexpr ULONG MostRequests = 65535;
constexpr std::string_view NamePrefix = "\\SEM32\\";

struct MutexSemaphore {
  bool Open = false;
  std::string Name;  // in capitals: names do not depend on letter case
  host::UniqueFd Lock;
  ULONG Requests = 0;  // > 0 while this process owns it
};

MutexSemaphore& TheSemaphore() {
  static MutexSemaphore semaphore;
  return semaphore;
}

char Capital(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

MutexSemaphore* Find(HMTX handle) {
  MutexSemaphore& semaphore = TheSemaphore();
  return handle == TheHandle && semaphore.Open ? &semaphore : nullptr;
}

// One try at the lock: NO_ERROR, ERROR_TIMEOUT when another process holds
// it, or ERROR_NOT_SUPPORTED.
APIRET TryLock(int fd, bool wait) {
  const int operation = wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  if (host::RetryOnSignal([&] { return ::flock(fd, operation); }) == 0) return NO_ERROR;
  if (errno == EWOULDBLOCK) return ERROR_TIMEOUT;
  return ERROR_NOT_SUPPORTED;  // EBADF, EINVAL, ENOLCK, EOPNOTSUPP: no locks here
}

// The process that holds a flock lock on the file `fd` is open on, from
// the lock table; 0 when none is listed or the table cannot be read.
PID LockHolder(int fd) {
  struct stat status {};
  // NOLINTNEXTLINE(clang-analyzer-unix.StdCLibraryFunctions): an open semaphore's lock is open
  if (::fstat(fd, &status) != 0) return 0;
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  std::ifstream table("/proc/locks");
  std::string line;
  while (std::getline(table, line)) {
    // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"; waiters carry "->".
    std::istringstream fields(line);
    std::string number, kind, mode, access, where;
    long pid = 0;
    if (!(fields >> number >> kind) || kind != "FLOCK") continue;
    if (!(fields >> mode >> access >> pid >> where) || where != file || pid <= 0) continue;
    return static_cast<PID>(pid);
  }
  return 0;
}

}  // namespace

APIRET DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL32 fState) {
  if (phmtx == nullptr || (flAttr & ~DC_SEM_SHARED) != 0) return ERROR_INVALID_PARAMETER;
  if (pszName == nullptr) return ERROR_INVALID_NAME;
  std::string name(pszName);
  for (char& c : name) c = Capital(c);
  if (name.size() <= NamePrefix.size() || name.size() > 255 || !name.starts_with(NamePrefix)) {
    return ERROR_INVALID_NAME;
  }
  MutexSemaphore& semaphore = TheSemaphore();
  if (semaphore.Open) return semaphore.Name == name ? ERROR_DUPLICATE_NAME : ERROR_TOO_MANY_SEMAPHORES;

  host::UniqueFd lock;
  if (const APIRET rc = host::OpenDriveCForLock(lock); rc != NO_ERROR) return rc;
  semaphore.Open = true;
  semaphore.Name = std::move(name);
  semaphore.Lock = std::move(lock);
  semaphore.Requests = 0;
  *phmtx = TheHandle;
  if (fState != 0) {
    if (const APIRET rc = DosRequestMutexSem(TheHandle, SEM_INDEFINITE_WAIT); rc != NO_ERROR) {
      semaphore = MutexSemaphore{};
      return rc;
    }
  }
  return NO_ERROR;
}

APIRET DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout) {
  MutexSemaphore* semaphore = Find(hmtx);
  if (semaphore == nullptr) return ERROR_INVALID_HANDLE;
  if (semaphore->Requests > 0) {
    if (semaphore->Requests == MostRequests) return ERROR_TOO_MANY_SEM_REQUESTS;
    ++semaphore->Requests;
    return NO_ERROR;
  }
  const int fd = semaphore->Lock.Get();
  APIRET rc = TryLock(fd, ulTimeout == SEM_INDEFINITE_WAIT);
  if (rc == ERROR_TIMEOUT && ulTimeout != SEM_IMMEDIATE_RETURN) {
    // A limited wait: tries every few milliseconds until the time is up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeout);
    while (rc == ERROR_TIMEOUT && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      rc = TryLock(fd, false);
    }
  }
  if (rc == NO_ERROR) semaphore->Requests = 1;
  return rc;
}

APIRET DosReleaseMutexSem(HMTX hmtx) {
  MutexSemaphore* semaphore = Find(hmtx);
  if (semaphore == nullptr) return ERROR_INVALID_HANDLE;
  if (semaphore->Requests == 0) return ERROR_NOT_OWNER;
  if (--semaphore->Requests == 0) {
    host::RetryOnSignal([&] { return ::flock(semaphore->Lock.Get(), LOCK_UN); });
  }
  return NO_ERROR;
}

APIRET DosCloseMutexSem(HMTX hmtx) {
  MutexSemaphore* semaphore = Find(hmtx);
  if (semaphore == nullptr) return ERROR_INVALID_HANDLE;
  if (semaphore->Requests > 0) return ERROR_SEM_BUSY;
  *semaphore = MutexSemaphore{};
  return NO_ERROR;
}

APIRET DosQueryMutexSem(HMTX hmtx, PPID ppid, PTID ptid, PULONG pulCount) {
  MutexSemaphore* semaphore = Find(hmtx);
  if (semaphore == nullptr) return ERROR_INVALID_HANDLE;
  if (ppid == nullptr || ptid == nullptr || pulCount == nullptr) return ERROR_INVALID_PARAMETER;
  *ptid = 0;
  *pulCount = semaphore->Requests;
  if (semaphore->Requests > 0) {
    *ppid = static_cast<PID>(::getpid());
    return NO_ERROR;
  }
  *ppid = LockHolder(semaphore->Lock.Get());
  return NO_ERROR;
}
