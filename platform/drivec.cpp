#include "platform/drivec.h"

#include "host/paths.h"
#include "host/semaphores.h"

namespace {
// One name for every run of the program: the host keeps it per drive C:.
constexpr PCSZ DriveCLockName = "\\SEM32\\TOLVANIX\\DRIVEC";
HMTX DriveCLock = 0;
bool LockHeld = false;
}  // namespace

ULONG LockDriveC(bool wait) {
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

void DriveCHolder(ULONG& process, bool& stopped) {
  PID pid = 0;
  TID tid = 0;
  ULONG count = 0;
  if (DriveCLock == 0 || DosQueryMutexSem(DriveCLock, &pid, &tid, &count) != NO_ERROR) pid = 0;
  process = pid;
  stopped = host::ProcessStopped(pid);
}

void UnlockDriveC() {
  if (!LockHeld) return;
  DosReleaseMutexSem(DriveCLock);
  DosCloseMutexSem(DriveCLock);
  DriveCLock = 0;
  LockHeld = false;
}

void ExplainDriveC(const ShortString& name, ULONG code, std::string& directory,
                   std::string& reason) {
  host::ExplainDriveC(View(name), code, directory, reason);
}
