/*
 * Ignores two signals for the whole process; an ignored signal stays ignored across exec.
 */
#include "host/startup.h"

#include <signal.h>

namespace host {
void StartProcess() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}
}  // namespace host
