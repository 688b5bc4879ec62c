/*
 * Turns a fault's report record into one line of text in the caller's buffer. The exception number
 * picks the wording from a table, the faulting address is resolved to the loaded module that holds
 * it, and the two are joined, with the data address added for the kinds that carry one.
 */
#include "app/faultreport.h"

#include <dlfcn.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct FaultKind {
  ULONG Number;
  const char* Text;
  // Set for the kinds whose ExceptionInfo[1] is printed as the data address; for the others that
  // word is not read.
  bool HasDataAddress;
};

const FaultKind FaultKinds[] = {
    {XCPT_ACCESS_VIOLATION, "access violation", true},
    {XCPT_IN_PAGE_ERROR, "page fault", true},
    {XCPT_GUARD_PAGE_VIOLATION, "guard page violation", true},
    {XCPT_UNABLE_TO_GROW_STACK, "stack overflow", true},
    {XCPT_ILLEGAL_INSTRUCTION, "illegal instruction", false},
    {XCPT_PRIVILEGED_INSTRUCTION, "privileged instruction", false},
    {XCPT_INTEGER_DIVIDE_BY_ZERO, "integer division by zero", false},
    {XCPT_INTEGER_OVERFLOW, "integer overflow", false},
    {XCPT_ARRAY_BOUNDS_EXCEEDED, "bound range exceeded", false},
    {XCPT_FLOAT_DIVIDE_BY_ZERO, "floating-point division by zero", false},
    {XCPT_FLOAT_INVALID_OPERATION, "floating-point invalid operation", false},
    {XCPT_FLOAT_OVERFLOW, "floating-point overflow", false},
    {XCPT_FLOAT_UNDERFLOW, "floating-point underflow", false},
    {XCPT_FLOAT_INEXACT_RESULT, "floating-point inexact result", false},
    {XCPT_FLOAT_DENORMAL_OPERAND, "floating-point denormal operand", false},
    {XCPT_FLOAT_STACK_CHECK, "floating-point stack fault", false},
    {XCPT_BREAKPOINT, "breakpoint", false},
    {XCPT_SINGLE_STEP, "single step", false},
};

}  // namespace

void DescribeFault(const EXCEPTIONREPORTRECORD& report, char* text, std::size_t room) {
  // Stays in place for a number the table lacks, so the place is still reported.
  const char* kind = "processor exception";
  bool hasDataAddress = false;
  for (const FaultKind& candidate : FaultKinds) {
    if (candidate.Number == report.ExceptionNum) {
      kind = candidate.Text;
      hasDataAddress = candidate.HasDataAddress;
    }
  }

  // The place as module and offset, so that it reads the same at every run.
  char place[96];
  Dl_info module = {};
  // dladdr returns 0 when no loaded module holds the address, as after a jump through a bad
  // pointer; the bare address is printed then.
  if (report.ExceptionAddress != nullptr && dladdr(report.ExceptionAddress, &module) != 0 &&
      module.dli_fname != nullptr && module.dli_fbase != nullptr) {
    const char* name = std::strrchr(module.dli_fname, '/');
    name = name != nullptr ? name + 1 : module.dli_fname;
    // Taking off the load base leaves the offset: 0x7f0000001234 in a module based at
    // 0x7f0000000000 gives 0x1234.
    const auto offset = reinterpret_cast<std::uintptr_t>(report.ExceptionAddress) -
                        reinterpret_cast<std::uintptr_t>(module.dli_fbase);
    // At most 40 characters of name, 3 of "+0x" and 16 hex digits make 59, which fits in place.
    std::snprintf(place, sizeof place, "%.40s+0x%" PRIxPTR, name, offset);
  } else {
    std::snprintf(place, sizeof place, "0x%" PRIxPTR,
                  reinterpret_cast<std::uintptr_t>(report.ExceptionAddress));
  }

  if (hasDataAddress) {
    std::snprintf(text, room, "%s at %s (address 0x%" PRIxPTR ")", kind, place,
                  report.ExceptionInfo[1]);
  } else {
    std::snprintf(text, room, "%s at %s", kind, place);
  }
}
