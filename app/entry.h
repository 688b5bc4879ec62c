#pragma once

// The program: installs the fault handling, brings up the console, reads the
// first argument and runs the help screen or the rename run. Never returns:
// the process ends with exit code 0.
[[noreturn]] void ProgramEntry();
