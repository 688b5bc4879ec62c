// Process end and the process's fault handling.
//
// DosSetExceptionHandler links a registration record into the chain of the
// (one) thread; the first record installs handlers for the processor-fault
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP), running on an
// alternate signal stack so that a stack overflow is reported too. A fault
// becomes an EXCEPTIONREPORTRECORD: the OS/2 exception number, the address
// of the faulting instruction and, in ExceptionInfo[1], the data address
// the fault concerns. The handlers of the chain are called newest first
// for as long as they answer XCPT_CONTINUE_SEARCH; XCPT_CONTINUE_EXECUTION
// resumes at the faulting instruction. A handler may also leave with
// siglongjmp and never return. When every handler passes the fault on, it
// goes to the action the signal had before (its default action, which ends
// the process, unless someone else had a handler).
//
// A fault signal sent by a process (kill, raise) is no processor fault: it
// goes to that action at once, as every request from outside does.
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/console_device.h"
#include "host/errors.h"
#include "host/os2.h"

// In a build with the leak checker, its check at the process's end would
// never run behind _Exit: DosExit runs it itself.
#if defined(__SANITIZE_ADDRESS__)
#define TOLVANIX_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TOLVANIX_LEAK_CHECK 1
#endif
#endif
#if defined(TOLVANIX_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr std::array<int, 5> FaultSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr std::size_t MinimumAlternateStack = 64 * 1024;
// How far below the lowest address the main stack may grow to a fault still
// counts as its overflow: the kernel's guard gap and a large frame.
constexpr std::uintptr_t StackGuardReach = 2 * 1024 * 1024;
// The stack limit assumed when there is none.
constexpr std::uintptr_t UnlimitedStackReach = 1024 * 1024 * 1024;

EXCEPTIONREGISTRATIONRECORD* Chain = nullptr;
std::array<struct sigaction, FaultSignals.size()> PreviousActions{};
stack_t PreviousStack{};

void* AlternateStack = nullptr;
std::size_t AlternateStackBytes = 0;

// The main thread's stack: the addresses it may ever use.
std::uintptr_t StackTop = 0;
std::uintptr_t StackBottom = 0;

// Learns the main stack's range from the process's memory map and the
// stack size limit.
void LearnMainStack() {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return;
  std::array<char, 512> line{};
  while (std::fgets(line.data(), static_cast<int>(line.size()), maps) != nullptr) {
    if (std::strstr(line.data(), "[stack]") == nullptr) continue;
    unsigned long low = 0;
    unsigned long high = 0;
    if (std::sscanf(line.data(), "%lx-%lx", &low, &high) == 2) {
      StackTop = high;
      std::uintptr_t reach = UnlimitedStackReach;
      struct rlimit limit {};
      if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
          limit.rlim_cur < UnlimitedStackReach) {
        reach = limit.rlim_cur;
      }
      if (high - low > reach) reach = high - low;
      StackBottom = high > reach + StackGuardReach ? high - reach - StackGuardReach : 0;
    }
    break;
  }
  std::fclose(maps);
}

bool OnMainStack(std::uintptr_t address) {
  return StackTop != 0 && address >= StackBottom && address < StackTop;
}

APIRET CreateAlternateStack() {
  if (AlternateStack != nullptr) return NO_ERROR;
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t pageBytes = page > 0 ? static_cast<std::size_t>(page) : 4096;
  std::size_t bytes = MinimumAlternateStack;
  const long systemMinimum = sysconf(_SC_MINSIGSTKSZ);
  if (systemMinimum > 0 && static_cast<std::size_t>(systemMinimum) * 4 > bytes) {
    bytes = static_cast<std::size_t>(systemMinimum) * 4;
  }
  bytes = (bytes + pageBytes - 1) / pageBytes * pageBytes;
  // One page more, kept inaccessible below the stack, so that an overflow
  // of the handler itself faults instead of overwriting memory.
  void* area = mmap(nullptr, bytes + pageBytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (area == MAP_FAILED) return host::ResultFromErrno(errno);
  if (mprotect(area, pageBytes, PROT_NONE) != 0) {
    const int error = errno;
    munmap(area, bytes + pageBytes);
    return host::ResultFromErrno(error);
  }
  AlternateStack = static_cast<char*>(area) + pageBytes;
  AlternateStackBytes = bytes;
  return NO_ERROR;
}

// The instruction the fault happened at, from the interrupted context.
std::uintptr_t FaultingInstruction([[maybe_unused]] const siginfo_t* info, const void* context) {
  const auto* machine = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(machine->uc_mcontext.pc);
#else
  (void)machine;
  return reinterpret_cast<std::uintptr_t>(info->si_addr);
#endif
}

#if defined(__x86_64__) || defined(__i386__)
// Whether the instruction at `address` is one that only the system may
// execute; the processor reports those as a general protection fault,
// which arrives as SIGSEGV without a fault address. Only bytes on the
// instruction's own page are looked at, which is mapped since it executed.
bool IsPrivilegedInstruction(std::uintptr_t address) {
  const long page = sysconf(_SC_PAGESIZE);
  const std::uintptr_t pageEnd =
      (address / static_cast<std::uintptr_t>(page) + 1) * static_cast<std::uintptr_t>(page);
  const auto* code = reinterpret_cast<const unsigned char*>(address);
  std::size_t at = 0;
  auto available = [&](std::size_t count) { return address + at + count <= pageEnd; };
  // Operand size, address size, repeat and segment prefixes, and REX.
  while (at < 4 && available(1)) {
    const unsigned char prefix = code[at];
    const bool isPrefix = prefix == 0x66 || prefix == 0x67 || prefix == 0xF2 || prefix == 0xF3 ||
                          prefix == 0x2E || prefix == 0x36 || prefix == 0x3E || prefix == 0x26 ||
                          prefix == 0x64 || prefix == 0x65
#if defined(__x86_64__)
                          || (prefix >= 0x40 && prefix <= 0x4F)
#endif
        ;
    if (!isPrefix) break;
    ++at;
  }
  if (!available(1)) return false;
  const unsigned char opcode = code[at];
  switch (opcode) {
    case 0xF4:  // hlt
    case 0xFA:  // cli
    case 0xFB:  // sti
    // in and out with a port number (E4-E7) or through dx (EC-EF); ins
    // and outs (6C-6F)
    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7:
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF:
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F:
      return true;
    case 0x0F: {
      if (!available(2)) return false;
      const unsigned char second = code[at + 1];
      return second == 0x06 ||                      // clts
             second == 0x07 ||                      // sysret
             second == 0x08 || second == 0x09 ||    // invd, wbinvd
             (second >= 0x20 && second <= 0x23) ||  // mov to and from control and debug registers
             second == 0x30 || second == 0x32 ||    // wrmsr, rdmsr
             second == 0x35;                        // sysexit
    }
    default:
      return false;
  }
}
#else
bool IsPrivilegedInstruction(std::uintptr_t) { return false; }
#endif

// The OS/2 exception number of a processor fault.
ULONG ExceptionNumber(int signal, const siginfo_t* info, std::uintptr_t instruction) {
  const auto dataAddress = reinterpret_cast<std::uintptr_t>(info->si_addr);
  switch (signal) {
    case SIGSEGV:
      if (info->si_code == SI_KERNEL && IsPrivilegedInstruction(instruction)) {
        return XCPT_PRIVILEGED_INSTRUCTION;
      }
      if (info->si_code != SI_KERNEL && OnMainStack(dataAddress)) return XCPT_UNABLE_TO_GROW_STACK;
      return XCPT_ACCESS_VIOLATION;
    case SIGBUS:
      return info->si_code == BUS_ADRALN ? XCPT_ACCESS_VIOLATION : XCPT_IN_PAGE_ERROR;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV:
          return XCPT_INTEGER_DIVIDE_BY_ZERO;
        case FPE_INTOVF:
          return XCPT_INTEGER_OVERFLOW;
        case FPE_FLTDIV:
          return XCPT_FLOAT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
          return XCPT_FLOAT_OVERFLOW;
        case FPE_FLTUND:
          return XCPT_FLOAT_UNDERFLOW;
        case FPE_FLTRES:
          return XCPT_FLOAT_INEXACT_RESULT;
        case FPE_FLTSUB:
          return XCPT_ARRAY_BOUNDS_EXCEEDED;
        default:
          return XCPT_FLOAT_INVALID_OPERATION;
      }
    case SIGILL:
      return info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG
                 ? XCPT_PRIVILEGED_INSTRUCTION
                 : XCPT_ILLEGAL_INSTRUCTION;
    default:  // SIGTRAP
      return info->si_code == TRAP_TRACE ? XCPT_SINGLE_STEP : XCPT_BREAKPOINT;
  }
}

// Hands the signal to what handled it before the handlers were installed
// (the default action, as a rule). A processor fault is simply met again
// when the handler returns, now with that action; a signal that returning
// does not repeat is raised anew and delivered once the handler returns.
void PassOn(int signal, const siginfo_t* info) {
  for (std::size_t index = 0; index < FaultSignals.size(); ++index) {
    if (FaultSignals[index] == signal) sigaction(signal, &PreviousActions[index], nullptr);
  }
  const bool repeats = info->si_code > 0 && signal != SIGTRAP;
  if (!repeats) raise(signal);
}

void FaultHandler(int signal, siginfo_t* info, void* context) {
  if (info->si_code <= 0) {  // sent by a process
    PassOn(signal, info);
    return;
  }

  std::uintptr_t instruction = FaultingInstruction(info, context);
#if defined(__x86_64__) || defined(__i386__)
  // A breakpoint leaves the instruction pointer behind its int3.
  if (signal == SIGTRAP && info->si_code == SI_KERNEL && instruction > 0 &&
      *reinterpret_cast<const unsigned char*>(instruction - 1) == 0xCC) {
    --instruction;
  }
#endif

  EXCEPTIONREPORTRECORD report{};
  report.ExceptionNum = ExceptionNumber(signal, info, instruction);
  report.fHandlerFlags = 0;
  report.NestedExceptionReportRecord = nullptr;
  report.ExceptionAddress = reinterpret_cast<PVOID>(instruction);
  report.cParameters = 2;
  report.ExceptionInfo[0] = 0;
  report.ExceptionInfo[1] = reinterpret_cast<std::uintptr_t>(info->si_addr);

  for (EXCEPTIONREGISTRATIONRECORD* record = Chain; record != nullptr;
       record = record->prev_structure) {
    if (record->ExceptionHandler == nullptr) continue;
    const ULONG answer =
        record->ExceptionHandler(&report, record, static_cast<PCONTEXTRECORD>(context), nullptr);
    if (answer == XCPT_CONTINUE_EXECUTION) return;
  }
  PassOn(signal, info);
}

APIRET InstallHandlers() {
  LearnMainStack();
  if (const APIRET result = CreateAlternateStack(); result != NO_ERROR) return result;
  stack_t alternate{};
  alternate.ss_sp = AlternateStack;
  alternate.ss_size = AlternateStackBytes;
  alternate.ss_flags = 0;
  if (sigaltstack(&alternate, &PreviousStack) != 0) return host::ResultFromErrno(errno);

  struct sigaction action {};
  action.sa_sigaction = FaultHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t index = 0; index < FaultSignals.size(); ++index) {
    if (sigaction(FaultSignals[index], &action, &PreviousActions[index]) != 0) {
      const int error = errno;
      while (index-- > 0) sigaction(FaultSignals[index], &PreviousActions[index], nullptr);
      sigaltstack(&PreviousStack, nullptr);
      return host::ResultFromErrno(error);
    }
  }
  return NO_ERROR;
}

void RemoveHandlers() {
  for (std::size_t index = 0; index < FaultSignals.size(); ++index) {
    sigaction(FaultSignals[index], &PreviousActions[index], nullptr);
  }
  sigaltstack(&PreviousStack, nullptr);
}

}  // namespace

void DosExit(ULONG /*action*/, ULONG result) {
  // One thread: ending it ends the process. Nothing is flushed; every
  // write of the program has reached the system already, or the screen,
  // which the console shows completely now (and the terminal has its own
  // settings back).
  host::EndConsole();
#if defined(TOLVANIX_LEAK_CHECK)
  __lsan_do_leak_check();  // a leak found ends the process with the checker's exit code
#endif
  std::_Exit(static_cast<int>(result));
}

APIRET DosSetExceptionHandler(PEXCEPTIONREGISTRATIONRECORD pERegRec) {
  if (pERegRec == nullptr) return ERROR_INVALID_PARAMETER;
  for (const EXCEPTIONREGISTRATIONRECORD* record = Chain; record != nullptr;
       record = record->prev_structure) {
    if (record == pERegRec) return ERROR_INVALID_PARAMETER;  // registered already
  }
  if (Chain == nullptr) {
    if (const APIRET result = InstallHandlers(); result != NO_ERROR) return result;
  }
  pERegRec->prev_structure = Chain;
  Chain = pERegRec;
  return NO_ERROR;
}

APIRET DosUnsetExceptionHandler(PEXCEPTIONREGISTRATIONRECORD pERegRec) {
  if (pERegRec == nullptr) return ERROR_INVALID_PARAMETER;
  EXCEPTIONREGISTRATIONRECORD** link = &Chain;
  while (*link != nullptr && *link != pERegRec) link = &(*link)->prev_structure;
  if (*link == nullptr) return ERROR_INVALID_PARAMETER;
  *link = pERegRec->prev_structure;
  if (Chain == nullptr) RemoveHandlers();
  return NO_ERROR;
}
