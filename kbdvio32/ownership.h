// The controlling terminal's settings while the library owns it.
//
// While the program runs in the terminal's foreground, the terminal does
// not echo: keys typed meanwhile wait unseen in its input queue until
// something reads them. Everything else of the terminal's settings stays
// as found (the line mode, the keys that send signals). The settings as
// found are given back exactly:
//   - at the end of the process, and for a keyboard read of the program,
//     which the terminal echoes and edits in its own line mode;
//   - on every signal whose default action ends the process and that it
//     can catch (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGALRM, the
//     real-time signals and the rest), after which the process ends by the
//     same signal with its default action;
//   - on SIGTSTP, SIGTTIN and SIGTTOU, after which the process stops; when
//     it goes on in the foreground (SIGCONT), the library takes the
//     terminal again and the whole screen is drawn anew, since the shell
//     may have drawn on it.
// A signal that was ignored, or had a handler, when the library started
// stays so. The processor's faults are the fault report's, which ends the
// process and so gives the settings back.
//
// A change of the terminal's size (SIGWINCH) is only noted here, for the
// next frame.
//
// Only a process in the terminal's foreground process group turns the
// echo off (from the background the terminal would stop it for that). The
// settings as found are given back from the background too, with the stop
// for that held off: the shell may have put the process in the background
// after the library took the terminal. Where the terminal refuses the
// library's settings, nothing has changed.
#pragma once

namespace kbdvio32 {

// Takes the terminal `fd` (the controlling terminal) at the library's
// start: the signal handlers above are in place from then on, and the
// echo goes off when the process is in the foreground.
void TakeTerminal(int fd);
// Gives the settings back as found, in the foreground or not; the library
// may take it again with RetakeTerminal. Safe in a signal handler.
void GiveBackTerminal();
// Takes it again after GiveBackTerminal, when the process is in the
// foreground; without effect while the library's settings are in force.
void RetakeTerminal();
// Gives the settings back for good, in the foreground or not: the
// process ends.
void ReleaseTerminal();
// True once after the process was stopped and went on: what the terminal
// shows is not known.
bool TerminalDisturbed();
// True once after the terminal's size changed.
bool TerminalResized();

}  // namespace kbdvio32
