/*
 * Readies the host layer and stores the arguments before ProgramEntry, which never returns.
 */
#include "app/entry.h"
#include "host/commandline.h"
#include "host/startup.h"

int main(int argc, char** argv) {
  host::StartProcess();
  host::SetProcessArguments(argc, argv);
  ProgramEntry();
}
