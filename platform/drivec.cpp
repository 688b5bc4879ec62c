#include "platform/drivec.h"

#include "host/paths.h"

namespace {
// One name for every run of the program: the host keeps it per drive C:.
constexpr PCSZ DriveCLockName = "\\SEM32\\TOLVANIX\\DRIVEC";
HMTX DriveCLock = 0;
bool LockHeld = false;
}  // namespace

ULONG LockDriveC() {
  if (LockHeld) return NO_ERROR;
  HMTX handle = 0;
  if (const APIRET rc = DosCreateMutexSem(DriveCLockName, &handle, DC_SEM_SHARED, 0);
      rc != NO_ERROR) {
    return rc;
  }
  // A request that fails leaves drive C: usable, only not locked (a file
  // system that keeps no locks): the run goes on as it would alone.
  if (DosRequestMutexSem(handle, SEM_INDEFINITE_WAIT) != NO_ERROR) {
    DosCloseMutexSem(handle);
    return NO_ERROR;
  }
  DriveCLock = handle;
  LockHeld = true;
  return NO_ERROR;
}

void UnlockDriveC() {
  if (!LockHeld) return;
  DosReleaseMutexSem(DriveCLock);
  DosCloseMutexSem(DriveCLock);
  LockHeld = false;
}

void ExplainDriveC(const ShortString& name, ULONG code, std::string& directory,
                   std::string& reason) {
  host::ExplainDriveC(View(name), code, directory, reason);
}
