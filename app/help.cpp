// The help screen that "/?" shows: a framed page of the utility's name,
// what it does and where to write, left after the Enter key.
#include "app/help.h"

#include "platform/console.h"
#include "run/screen.h"

void ShowHelp() {
  ClearScreen();
  StarLine();
  SayLine("      TOLVANIX - 0.9.1  OS/2  23JUN2000 - Helping Information");
  StarLine();
  EndLine();
  SayLine(" This utility renames all files which names starts with \"FOUND\".");
  EndLine();
  EndLine();
  EndLine();
  StarLine();
  SayLine(" (c) 2026 the TOLVANIX developers");
  SayLine(" Write to: the TOLVANIX project's issue tracker");
  SayLine(" Read more: the manual page tolvanix(1)");
  StarLine();
  EndLine();
  Say(" Press ENTER to continue...");
  ShortString answer;
  ReadKeyboardLine(answer);
}
