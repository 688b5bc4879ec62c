// Runs of the real binary with the test-only interposer (fault_shim.c)
// preloaded: a refusal it provokes, and the file-system calls it counts.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/harness.h"

namespace shim {

struct Counted {
  unsigned long Calls = 0;
  unsigned long Failed = 0;
  unsigned long Refused = 0;  // failed as unsupported (EINVAL, ENOSYS, EOPNOTSUPP, ENODATA)
};

// The environment that preloads the interposer, with the fault to provoke
// (empty: none) and the file that receives the counts (empty: nothing
// counted).
std::vector<std::pair<std::string, std::string>> Environment(const std::string& fault,
                                                             const std::string& countsFile);

// The counts the interposer wrote, by call name.
std::map<std::string, Counted> ReadCounts(const std::string& countsFile);

}  // namespace shim
