// Fault handling through real faults, each provoked in a child process so
// that the signal actions of the test process stay untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfenv>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/os2.h"
#include "tests/support/child.h"
#include "tests/support/harness.h"

namespace {

// What a child tells its parent about the fault it met.
struct Outcome {
  // Stays false when the child ended before writing a full outcome. Status then tells why: exit
  // code 2 is no fault, 3 a refused registration, 4 a short write, 5 a failed file setup.
  bool Reported = false;
  int Status = 0;  // the child's wait status
  EXCEPTIONREPORTRECORD Report{};
  std::uintptr_t Expected = 0;  // an address the provoking code knew
  int Calls = 0;                // handler calls, in order (newest = 1)
};

// Set in the child by the provoking code before it faults; the parent's copy never changes, so the
// value travels back in Outcome::Expected.
volatile std::uintptr_t ExpectedAddress = 0;

// Record has to stay the first member: RecordingHandler receives a pointer to it and casts that
// back to the whole Registration.
struct Registration {
  EXCEPTIONREGISTRATIONRECORD Record;
  sigjmp_buf Resume;
  EXCEPTIONREPORTRECORD Report;
  ULONG Answer;  // XCPT_CONTINUE_SEARCH passes the fault on
  int Order;
};
int CallOrder = 0;

ULONG RecordingHandler(PEXCEPTIONREPORTRECORD report, EXCEPTIONREGISTRATIONRECORD* registration,
                       PCONTEXTRECORD, PVOID) {
  auto* self = reinterpret_cast<Registration*>(registration);
  self->Report = *report;
  // Appends one decimal digit per call: order 1 followed by order 2 gives 0 * 10 + 1 = 1, then 1 *
  // 10 + 2 = 12.
  CallOrder = CallOrder * 10 + self->Order;
  if (self->Answer == XCPT_CONTINUE_SEARCH) return XCPT_CONTINUE_SEARCH;
  // Leaves the signal handler without returning, so the faulting instruction is not run again.
  // Resume must have been filled by sigsetjmp, which InChild does for the first record only.
  siglongjmp(self->Resume, 1);
}

// Runs `provoke` in a child with `handlers` records registered (the last
// one newest), the first record leaving with siglongjmp and the others
// passing the fault on.
template <typename Provoke>
Outcome InChild(Provoke provoke, int handlers = 1) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  child::Process forked({}, [&] {
    close(channel[0]);
    // Room for two records, so `handlers` may be 1 or 2. Static storage keeps them off the stack
    // that the recursion case exhausts, and their values stay defined after siglongjmp.
    static Registration registrations[2];
    Outcome outcome;
    for (int index = 0; index < handlers; ++index) {
      registrations[index] = {};
      registrations[index].Record.ExceptionHandler = RecordingHandler;
      // The first record's answer only has to differ from XCPT_CONTINUE_SEARCH; RecordingHandler
      // then jumps and never returns it.
      registrations[index].Answer = index == 0 ? XCPT_CONTINUE_EXECUTION : XCPT_CONTINUE_SEARCH;
      registrations[index].Order = handlers - index;
    }
    // The nonzero second argument saves the signal mask, so the jump out of the handler also
    // unblocks the fault signal. The jump arrives here with 1 and goes on to the report below.
    if (sigsetjmp(registrations[0].Resume, 1) == 0) {
      for (int index = 0; index < handlers; ++index) {
        if (DosSetExceptionHandler(&registrations[index].Record) != NO_ERROR) _exit(3);
      }
      provoke();
      _exit(2);  // no fault
    }
    outcome.Reported = true;
    outcome.Report = registrations[0].Report;
    outcome.Expected = ExpectedAddress;
    outcome.Calls = CallOrder;
    if (write(channel[1], &outcome, sizeof outcome) != sizeof outcome) _exit(4);
    return 0;
  });
  // The parent's write end must be closed before the read; otherwise a child that dies without
  // writing would leave the read waiting forever instead of meeting end of file.
  close(channel[1]);
  Outcome outcome;
  if (read(channel[0], &outcome, sizeof outcome) != sizeof outcome) outcome.Reported = false;
  close(channel[0]);
  outcome.Status = forked.Wait();
  return outcome;
}

// Volatile, so that the compiler cannot see a constant bad address and has to emit the store.
volatile std::uintptr_t LowAddress = 0x10;

void WriteNowhere() { *reinterpret_cast<volatile int*>(LowAddress) = 1; }

// Volatile, so that the recursion cannot be proven endless. The stack runs out long before this
// depth: at 4 KiB a frame, 8 MiB last about 2000 calls.
volatile int Bottomless = INT_MAX;

int Deeper(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == Bottomless) return 0;
  // Reading the frame after the call returns keeps this from becoming a tail call, which would
  // reuse one frame and never overflow.
  return Deeper(depth + 1) + frame[0];
}

// A real division instruction, which the undefined-behaviour checks would
// otherwise stop before it faults.
__attribute__((no_sanitize("undefined"))) void DivideByZero() {
  volatile int zero = 0;
  volatile int dividend = 12345;
  volatile int result = dividend / zero;
  (void)result;
}

void FloatDivideByZero() {
  // Floating-point exceptions are masked by default, and the division would quietly yield infinity
  // without this.
  feenableexcept(FE_DIVBYZERO);
  volatile double zero = 0.0;
  volatile double result = 1.0 / zero;
  (void)result;
}

void IllegalInstruction() { __builtin_trap(); }

// Touches a mapped page whose file has been cut away.
void BeyondTheFile() {
  std::string name = harness::TempBase() + "/tolvanix-bus-XXXXXX";
  const int fd = mkstemp(name.data());
  // The name goes at once, as the fault skips any later cleanup; the open descriptor keeps the
  // file alive.
  unlink(name.c_str());
  if (fd < 0 || ftruncate(fd, 4096) != 0) _exit(5);
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(5);
  ExpectedAddress = reinterpret_cast<std::uintptr_t>(page);
  volatile char byte = *static_cast<volatile char*>(page);
  (void)byte;
}

#if defined(__x86_64__)
// The asm stores the address of label 1 before executing the hlt there. Outside the kernel, hlt
// raises a general protection fault, which IsPrivilegedInstruction recognises by its opcode 0xF4.
void PrivilegedInstruction() {
  asm volatile("leaq 1f(%%rip), %%rax\n\tmovq %%rax, %0\n\t1: hlt" : "=m"(ExpectedAddress)::"rax");
}

// Expects the address of the int3 itself, although the processor reports the one behind it:
// FaultHandler steps back by one byte.
void Breakpoint() {
  asm volatile("leaq 1f(%%rip), %%rax\n\tmovq %%rax, %0\n\t1: int3" : "=m"(ExpectedAddress)::"rax");
}

void SingleStep() {
  // The 128 bytes skip the red zone, which pushfq would otherwise overwrite. Bit 0x100 is the trap
  // flag; once popfq has loaded it, the trap comes after the nop.
  asm volatile(
      "subq $128, %%rsp\n\t"
      "pushfq\n\t"
      "orq $0x100, (%%rsp)\n\t"
      "popfq\n\t"
      "nop\n\t"
      "addq $128, %%rsp" ::
          : "memory", "cc");
}
#endif

struct FaultCase {
  const char* Name;
  void (*Provoke)();
  ULONG Number;
  bool CheckDataAddress;  // ExceptionInfo[1] is the expected address
  bool CheckInstruction;  // ExceptionAddress is the expected address
};

TEST(ExceptionHandler, ProcessorFaultsArriveAsTheirExceptions) {
  const FaultCase cases[] = {
    {"store to a low address",
     [] {
       ExpectedAddress = 0x10;
       WriteNowhere();
     },
     XCPT_ACCESS_VIOLATION, true, false},
    {"endless recursion", [] { Deeper(0); }, XCPT_UNABLE_TO_GROW_STACK, false, false},
    {"integer division by zero", DivideByZero, XCPT_INTEGER_DIVIDE_BY_ZERO, false, false},
    {"floating-point division by zero", FloatDivideByZero, XCPT_FLOAT_DIVIDE_BY_ZERO, false, false},
    {"undefined instruction", IllegalInstruction, XCPT_ILLEGAL_INSTRUCTION, false, false},
    {"read beyond a mapped file", BeyondTheFile, XCPT_IN_PAGE_ERROR, true, false},
#if defined(__x86_64__)
    {"hlt", PrivilegedInstruction, XCPT_PRIVILEGED_INSTRUCTION, false, true},
    {"int3", Breakpoint, XCPT_BREAKPOINT, false, true},
    {"trap flag", SingleStep, XCPT_SINGLE_STEP, false, false},
#endif
  };
  for (const FaultCase& test : cases) {
    const Outcome outcome = InChild(test.Provoke);
    ASSERT_TRUE(outcome.Reported) << test.Name << ": wait status " << outcome.Status;
    EXPECT_EQ(outcome.Report.ExceptionNum, test.Number) << test.Name;
    EXPECT_NE(outcome.Report.ExceptionAddress, nullptr) << test.Name;
    if (test.CheckDataAddress) {
      EXPECT_EQ(outcome.Report.ExceptionInfo[1], outcome.Expected) << test.Name;
    }
    if (test.CheckInstruction) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(outcome.Report.ExceptionAddress), outcome.Expected)
          << test.Name;
    }
  }
}

TEST(ExceptionHandler, HandlersAreAskedNewestFirst) {
  const Outcome outcome = InChild(WriteNowhere, 2);
  ASSERT_TRUE(outcome.Reported);
  EXPECT_EQ(outcome.Calls, 12) << "the newer record first, then the older one";
}

// Gives the raw wait status, so that the ending signal can be compared too; exit code 2 means that
// `run` came back without a fault.
int WaitStatusOf(void (*run)()) {
  child::Process forked({}, [run] {
    run();
    return 2;
  });
  return forked.Wait();
}

// A fault that no handler takes ends the process just as it would without
// any handler registered.
TEST(ExceptionHandler, UnhandledFaultsEndTheProcessAsWithoutHandlers) {
  struct UnhandledCase {
    const char* Name;
    void (*Run)();
    void (*Unregistered)();
  };
  static EXCEPTIONREGISTRATIONRECORD passing{};
  // Exit code 7 marks a call of this handler, which neither case that registers it may cause.
  passing.ExceptionHandler = [](PEXCEPTIONREPORTRECORD, EXCEPTIONREGISTRATIONRECORD*,
                                PCONTEXTRECORD, PVOID) -> ULONG { _exit(7); };
  static EXCEPTIONREGISTRATIONRECORD searching{};
  searching.ExceptionHandler = [](PEXCEPTIONREPORTRECORD, EXCEPTIONREGISTRATIONRECORD*,
                                  PCONTEXTRECORD, PVOID) -> ULONG { return XCPT_CONTINUE_SEARCH; };
  const UnhandledCase cases[] = {
      {"every handler passes it on",
       [] {
         DosSetExceptionHandler(&searching);
         WriteNowhere();
       },
       WriteNowhere},
      {"the handler was removed again",
       [] {
         DosSetExceptionHandler(&passing);
         // Removing the last record empties the chain, which restores the earlier signal actions.
         DosUnsetExceptionHandler(&passing);
         DivideByZero();
       },
       DivideByZero},
      {"a fault signal sent by a process",
       [] {
         DosSetExceptionHandler(&passing);
         // A signal from kill carries an si_code of 0 or less, so FaultHandler passes it on before
         // it looks at the chain.
         kill(getpid(), SIGBUS);
       },
       [] { kill(getpid(), SIGBUS); }},
  };
  for (const UnhandledCase& test : cases) {
    const int status = WaitStatusOf(test.Run);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << test.Name << ": handler called";
    EXPECT_EQ(status, WaitStatusOf(test.Unregistered)) << test.Name;
  }
}

TEST(ExceptionHandler, ContinueExecutionResumesAtTheFault) {
  // Static, so that the captureless handler can reach it; the forked child inherits the mapping at
  // the same address.
  static void* page = nullptr;
  page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  child::Process forked({}, [] {
    static EXCEPTIONREGISTRATIONRECORD opening{};
    opening.ExceptionHandler = [](PEXCEPTIONREPORTRECORD report, EXCEPTIONREGISTRATIONRECORD*,
                                  PCONTEXTRECORD, PVOID) -> ULONG {
      // Continuing after some other fault would repeat it endlessly, as only this page gets
      // opened.
      if (report->ExceptionInfo[1] != reinterpret_cast<std::uintptr_t>(page))
        return XCPT_CONTINUE_SEARCH;
      // Lets the repeated store succeed. Only the child's mapping changes; the parent's page stays
      // inaccessible.
      mprotect(page, 4096, PROT_READ | PROT_WRITE);
      return XCPT_CONTINUE_EXECUTION;
    };
    DosSetExceptionHandler(&opening);
    *static_cast<volatile int*>(page) = 42;
    return *static_cast<volatile int*>(page) == 42 ? 0 : 1;
  });
  const int status = forked.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  munmap(page, 4096);
}

TEST(ExceptionHandler, RegistrationErrors) {
  // Each wrong answer adds one, and the exit code carries the sum. The order matters: the first
  // removal needs an empty chain, the second registration a record already in it.
  child::Process forked({}, [] {
    static EXCEPTIONREGISTRATIONRECORD record{};
    int failures = 0;
    failures += DosSetExceptionHandler(nullptr) != ERROR_INVALID_PARAMETER;
    failures += DosUnsetExceptionHandler(&record) != ERROR_INVALID_PARAMETER;  // not registered
    failures += DosSetExceptionHandler(&record) != NO_ERROR;
    failures += DosSetExceptionHandler(&record) != ERROR_INVALID_PARAMETER;  // already registered
    failures += DosUnsetExceptionHandler(&record) != NO_ERROR;
    return failures;
  });
  const int status = forked.Wait();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks";
}

TEST(DosExit, EndsTheProcessWithTheResult) {
  // The lambda needs no return statement because DosExit does not come back. A wait status keeps
  // only the low eight bits of the result, which 42 fits.
  child::Process forked({}, []() -> int { DosExit(EXIT_PROCESS, 42); });
  const int status = forked.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace
