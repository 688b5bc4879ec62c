/*
 * Turns a system error code into a phrase for messages.
 */
#include "run/reasons.h"

// No phrase ends in a period; ScanDirectory appends it.
std::string FailureReason(ULONG code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "it is gone";
    default:
      return "error " + std::to_string(code);
  }
}
