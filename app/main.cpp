#include "app/entry.h"
#include "host/commandline.h"

int main(int argc, char** argv) {
  host::SetProcessArguments(argc, argv);
  ProgramEntry();
}
