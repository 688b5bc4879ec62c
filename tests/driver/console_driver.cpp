// Test driver for the console on a real terminal: runs the console
// operations named in a file of steps, one step a line, so that a test in
// tmux can compare the terminal with what the library believes.
//
//   init                 InitConsole
//   pause MS             sleep
//   wait FILE            until FILE exists, the screen shown first and the
//                        terminal given its own settings, as before a
//                        keyboard read (a DosRead of nothing)
//   queued N             until the terminal's input queue holds at least N
//                        bytes of typed lines (its echo stays as it is)
//   clear                ClearScreen
//   text TEXT            WriteText(TEXT, 0); \r \n \t \e \\ and \xHH
//   pad WIDTH TEXT       WriteText(TEXT, WIDTH)
//   number N [WIDTH]     WriteNumber
//   end                  EndLine
//   move COLUMN ROW      MoveCursor
//   column COLUMN        MoveCursor(COLUMN, CursorRow())
//   read                 ReadKeyboardLine
//   save FILE            the line last read, into FILE
//   where FILE           the library's cursor "COLUMN ROW", into FILE
//   dump FILE            the library's screen, characters and attributes
//                        ("XX" hex each) one row a line, into FILE
//   scroll T L B R N C A ordinal 41 (0-based edges, N lines, the fill
//                        cell's character C and attribute A in hex)
//   count N COLUMN       N times, as a run's counter does: CursorRow,
//                        MoveCursor(COLUMN, row), WriteNumber of the count
//   fault                a null-pointer store, reported as the program
//                        reports a fault ("Exception occured: ...")
//
// At the end of its steps the driver ends with DosExit, as the program
// does.
#include <sys/ioctl.h>
#include <unistd.h>

#include <csetjmp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "host/os2.h"
#include "kbdvio32/kbdvio32.h"
#include "platform/console.h"

namespace {

template <typename Procedure>
Procedure LibraryProcedure(ULONG ordinal) {
  HMODULE module = 0;
  PFN procedure = nullptr;
  if (DosLoadModule(nullptr, 0, "KBDVIO32", &module) != NO_ERROR ||
      DosQueryProcAddr(module, ordinal, nullptr, &procedure) != NO_ERROR) {
    std::exit(3);
  }
  return reinterpret_cast<Procedure>(procedure);
}

std::string Unescape(const std::string& text) {
  std::string result;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\' || at + 1 == text.size()) {
      result += text[at];
      continue;
    }
    const char kind = text[++at];
    switch (kind) {
      case 'r':
        result += '\r';
        break;
      case 'n':
        result += '\n';
        break;
      case 't':
        result += '\t';
        break;
      case 'e':
        result += '\x1b';
        break;
      case 'x':
        result += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
        at += 2;
        break;
      default:
        result += kind;
        break;
    }
  }
  return result;
}

// Written whole under another name first, so that a test waiting for the
// file never reads half of it.
void WriteFile(const std::string& path, const std::string& content) {
  const std::string partial = path + ".partial";
  std::ofstream(partial, std::ios::binary) << content;
  std::rename(partial.c_str(), path.c_str());
}

std::string Dump() {
  const auto readCells = LibraryProcedure<KbdVioReadCells>(36);
  std::string text;
  for (int row = 0; row < ScreenRows; ++row) {
    std::string characters;
    std::string attributes;
    for (int column = 0; column < ScreenColumns; ++column) {
      BYTE cell[2] = {};
      USHORT length = 2;
      readCells(cell, &length, static_cast<USHORT>(row), static_cast<USHORT>(column), 0);
      characters += static_cast<char>(cell[0]);
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", cell[1]);
      attributes += hex;
    }
    text += characters + "|" + attributes + "\n";
  }
  return text;
}

// The fault handling of the program's entry, in small.
struct FaultRegistration {
  EXCEPTIONREGISTRATIONRECORD Record;  // first, so the handler finds the rest
  sigjmp_buf Resume;
};
FaultRegistration Fault;

ULONG FaultHandler(PEXCEPTIONREPORTRECORD, EXCEPTIONREGISTRATIONRECORD* registration,
                   PCONTEXTRECORD, PVOID) {
  siglongjmp(reinterpret_cast<FaultRegistration*>(registration)->Resume, 1);
}

// A processor fault, not a finding of the sanitizers. The pointer is read
// at run time, so that the compiler cannot drop the store as undefined.
__attribute__((noinline, no_sanitize("address", "undefined"))) void StoreThroughNull() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

[[noreturn]] void ReportFault() {
  WriteText(MakeShort("Exception occured: access violation\r\nProgram is terminated."), 0);
  EndLine();
  DosExit(EXIT_PROCESS, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Fault.Record.prev_structure = nullptr;
  Fault.Record.ExceptionHandler = FaultHandler;
  if (sigsetjmp(Fault.Resume, 1) != 0) ReportFault();
  DosSetExceptionHandler(&Fault.Record);
  std::ifstream steps(argv[1]);
  std::string line;
  ShortString lastLine;
  while (std::getline(steps, line)) {
    // The step's name, then everything behind the one blank after it.
    const std::size_t blank = line.find(' ');
    const std::string step = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    std::istringstream arguments(rest);
    if (step == "init") {
      InitConsole();
    } else if (step == "pause") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
    } else if (step == "wait") {
      char nothing = 0;
      ULONG got = 0;
      DosRead(HF_STDIN, &nothing, 0, &got);
      while (access(rest.c_str(), F_OK) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else if (step == "queued") {
      const int wanted = std::stoi(rest);
      int queued = 0;
      while (ioctl(STDIN_FILENO, FIONREAD, &queued) == 0 && queued < wanted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else if (step == "clear") {
      ClearScreen();
    } else if (step == "text") {
      WriteText(MakeShort(Unescape(rest)), 0);
    } else if (step == "pad") {
      std::uint32_t width = 0;
      arguments >> width;
      const std::string text = rest.substr(std::min(rest.size(), rest.find(' ') + 1));
      WriteText(MakeShort(Unescape(text)), width);
    } else if (step == "number") {
      std::int32_t value = 0;
      std::uint32_t width = 0;
      arguments >> value >> width;
      WriteNumber(value, width);
    } else if (step == "end") {
      EndLine();
    } else if (step == "move") {
      int column = 0;
      int row = 0;
      arguments >> column >> row;
      MoveCursor(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
    } else if (step == "column") {
      MoveCursor(static_cast<std::uint8_t>(std::stoi(rest)),
                 static_cast<std::uint8_t>(CursorRow()));
    } else if (step == "read") {
      ReadKeyboardLine(lastLine);
    } else if (step == "save") {
      WriteFile(rest, std::string(View(lastLine)));
    } else if (step == "where") {
      const int column = LibraryProcedure<KbdVioCursorColumn>(3)();
      WriteFile(rest, std::to_string(column) + " " + std::to_string(CursorRow()));
    } else if (step == "dump") {
      WriteFile(rest, Dump());
    } else if (step == "scroll") {
      int top = 0, left = 0, bottom = 0, right = 0, lines = 0;
      std::string character;
      std::string attribute;
      arguments >> top >> left >> bottom >> right >> lines >> character >> attribute;
      const BYTE fill[2] = {static_cast<BYTE>(std::stoi(character, nullptr, 16)),
                            static_cast<BYTE>(std::stoi(attribute, nullptr, 16))};
      LibraryProcedure<KbdVioScrollUp>(41)(static_cast<USHORT>(top), static_cast<USHORT>(left),
                                           static_cast<USHORT>(bottom), static_cast<USHORT>(right),
                                           static_cast<USHORT>(lines), fill, 0);
    } else if (step == "count") {
      int count = 0;
      int column = 0;
      arguments >> count >> column;
      for (int time = 1; time <= count; ++time) {
        MoveCursor(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(CursorRow()));
        WriteNumber(time, 0);
      }
    } else if (step == "fault") {
      StoreThroughNull();
    } else if (!step.empty()) {
      return 2;
    }
  }
  DosExit(EXIT_PROCESS, 0);
}
