// The program's entry: a fault handler registered before anything else,
// the console brought up, then the help screen for "/?" and the rename run
// for every other first argument. A processor fault or an exception that
// escapes a routine comes back here and ends the program with "Exception
// occured: ..." and "Program is terminated."; the exit code is always 0.
#include "app/entry.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>

#include "app/faultreport.h"
#include "platform/firstargument.h"
#include "app/help.h"
#include "host/os2.h"
#include "platform/console.h"
#include "run/runrename.h"

namespace {

// The registration record with what the handler needs to come back here.
struct FaultRegistration {
  EXCEPTIONREGISTRATIONRECORD Record;  // first, so the handler finds the rest
  sigjmp_buf Resume;
  EXCEPTIONREPORTRECORD Report;
};

FaultRegistration Fault;
bool ConsoleUp = false;
const char* RoutineUnderWay = "start-up";
// The description of a C++ exception that reached std::terminate.
const char* TerminateDescription = nullptr;

enum FaultOrigin : std::uint8_t { NoFault = 0, ProcessorFault = 1, UnhandledException = 2 };

ULONG FaultHandler(PEXCEPTIONREPORTRECORD report, EXCEPTIONREGISTRATIONRECORD* registration,
                   PCONTEXTRECORD, PVOID) {
  auto* fault = reinterpret_cast<FaultRegistration*>(registration);
  fault->Report = *report;
  siglongjmp(fault->Resume, ProcessorFault);
}

// An exception thrown where it cannot travel up to the entry (through a
// routine that may not throw) still comes back here.
[[noreturn]] void TerminateHandler() {
  TerminateDescription = "unhandled exception";
  if (std::exception_ptr pending = std::current_exception()) {
    try {
      std::rethrow_exception(pending);
    } catch (const std::bad_alloc&) {
      TerminateDescription = "out of memory";
    } catch (...) {
      TerminateDescription = "unhandled exception";
    }
  }
  siglongjmp(Fault.Resume, UnhandledException);
}

[[noreturn]] void EndProcess() {
  DosUnsetExceptionHandler(&Fault.Record);
  DosExit(EXIT_PROCESS, 0);
}

// "Exception occured: " with the description, then "Program is terminated."
// on a line of its own, at the cursor.
[[noreturn]] void ReportFault(const char* description) {
  static bool reporting = false;
  if (reporting) DosExit(EXIT_PROCESS, 0);  // a fault inside the report itself
  reporting = true;

  char text[ShortStringMax + 1];
  std::snprintf(text, sizeof text, "Exception occured: %.200s\r\nProgram is terminated.",
                description);
  const ShortString report = MakeShort(text);
  if (ConsoleUp) {
    WriteText(report, 0);
    EndLine();
  } else {
    ULONG written = 0;
    DosWrite(HF_STDOUT, report.Text, report.Length, &written);
    DosWrite(HF_STDOUT, "\r\n", 2, &written);
  }
  EndProcess();
}

[[noreturn]] void ReportException(const char* what) {
  char description[200];
  std::snprintf(description, sizeof description, "%s in %s", what, RoutineUnderWay);
  ReportFault(description);
}

void RunChosenRoutine() {
  const ShortString argument = FirstArgument();
  if (SameText(argument, "/?")) {
    RoutineUnderWay = "ShowHelp";
    ShowHelp();
  } else {
    RoutineUnderWay = "RunRename";
    RunRename();
  }
}

}  // namespace

void ProgramEntry() {
  Fault.Record.prev_structure = nullptr;
  Fault.Record.ExceptionHandler = FaultHandler;
  switch (sigsetjmp(Fault.Resume, 1)) {
    case NoFault:
      break;
    case ProcessorFault: {
      char description[200];
      DescribeFault(Fault.Report, description, sizeof description);
      ReportFault(description);
    }
    default:
      ReportException(TerminateDescription);
  }
  DosSetExceptionHandler(&Fault.Record);
  std::set_terminate(TerminateHandler);

  InitConsole();
  ConsoleUp = true;

  try {
    RunChosenRoutine();
  } catch (const std::bad_alloc&) {
    ReportException("out of memory");
  } catch (...) {
    ReportException("unhandled exception");
  }
  EndProcess();
}
