// Why an operation on the working directory failed, in the few words the
// run's lines give after their colon.
#pragma once

#include <string>

#include "host/os2.h"

// "access denied", "it is gone" (file or path not found), or "error <code>"
// for any other code. A line that knows more codes says those itself first.
std::string FailureReason(ULONG code);
