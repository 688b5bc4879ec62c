// Drive C:'s lock, the named mutex semaphore \SEM32\TOLVANIX\DRIVEC, and
// its holder. Declared with the rest of drive C: in host/drivec.h; kept in
// a file of its own because it stands above the semaphores
// (host/semaphores.cpp), which in turn open drive C:'s directory through
// host/drivec.cpp: each file calls only what stands below it.
#include <fstream>
#include <iterator>
#include <string>

#include "host/drivec.h"
#include "host/os2.h"

namespace host {

namespace {
// One name for every run of the program: the host keeps it per drive C:.
constexpr PCSZ DriveCLockName = "\\SEM32\\TOLVANIX\\DRIVEC";
HMTX DriveCLock = 0;
bool LockHeld = false;
}  // namespace

APIRET LockDriveC(bool wait) {
  if (LockHeld) return NO_ERROR;
  if (DriveCLock == 0) {
    HMTX handle = 0;
    if (const APIRET rc = DosCreateMutexSem(DriveCLockName, &handle, DC_SEM_SHARED, 0);
        rc != NO_ERROR) {
      return rc;
    }
    DriveCLock = handle;
  }
  const APIRET rc = DosRequestMutexSem(DriveCLock, wait ? SEM_INDEFINITE_WAIT : SEM_IMMEDIATE_RETURN);
  if (rc == ERROR_TIMEOUT && !wait) return ERROR_TIMEOUT;
  // A request that fails leaves drive C: usable, only not locked (a file
  // system that keeps no locks): the run goes on as it would alone.
  if (rc != NO_ERROR) {
    DosCloseMutexSem(DriveCLock);
    DriveCLock = 0;
    return NO_ERROR;
  }
  LockHeld = true;
  return NO_ERROR;
}

void DriveCHolder(PID& process, bool& stopped) {
  PID pid = 0;
  TID tid = 0;
  ULONG count = 0;
  if (DriveCLock == 0 || DosQueryMutexSem(DriveCLock, &pid, &tid, &count) != NO_ERROR) pid = 0;
  process = pid;
  stopped = ProcessStopped(pid);
}

void UnlockDriveC() {
  if (!LockHeld) return;
  DosReleaseMutexSem(DriveCLock);
  DosCloseMutexSem(DriveCLock);
  DriveCLock = 0;
  LockHeld = false;
}

bool ProcessStopped(PID pid) {
  if (pid == 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // "pid (name) S ...": the state follows the last parenthesis.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state == 'T' || state == 't';
}

}  // namespace host
