// errno to OS/2 result codes: one table, read after every failed host call.
#include "host/errors.h"

#include <cerrno>

namespace host {

// The one table. EINTR never gets here in practice: every call is retried
// when a signal interrupts it; should one slip through, it reads as
// ERROR_INTERRUPT. ELOOP arises where a symbolic link is met with
// O_NOFOLLOW (a name is opened only when it is no link) or a chain of links
// is too long: the name is there but is refused, ERROR_ACCESS_DENIED.
// ENXIO comes from opening a FIFO for writing without a reader, which is
// refused like every non-file. EAGAIN on an open means another process
// holds a lease on the file: a sharing violation.
APIRET ResultFromErrno(int error, Missing missing) {
  switch (error) {
    case 0:
      return NO_ERROR;
    case ENOENT:
      return missing == Missing::File ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ESTALE:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:
    case ENXIO:
    case ENODEV:
    case EMLINK:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      return ERROR_SHARING_VIOLATION;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case EEXIST:
    case ENOTEMPTY:
      return ERROR_FILE_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EINTR:
      return ERROR_INTERRUPT;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EILSEQ:
      return ERROR_INVALID_NAME;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace host
