/*
 * Prepares the environment for a run under the preloaded interposer, and afterwards parses the
 * counts file which that environment named, so ReadCounts belongs after the run.
 */
#include "tests/support/shim.h"

#include <fstream>
#include <stdexcept>

namespace shim {

std::vector<std::pair<std::string, std::string>> Environment(const std::string& fault,
                                                             const std::string& countsFile) {
  // Under the sanitizers the interposer comes before their runtime, which
  // they accept when told.
  std::vector<std::pair<std::string, std::string>> environment = {
      {"LD_PRELOAD", TOLVANIX_FAULT_SHIM},
      {"TOLVANIX_TEST_FAULT", fault},
      {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  if (!countsFile.empty()) environment.emplace_back("TOLVANIX_TEST_CALLS", countsFile);
  return environment;
}

std::map<std::string, Counted> ReadCounts(const std::string& countsFile) {
  std::ifstream in(countsFile);
  if (!in) throw std::runtime_error("no call counts in " + countsFile);
  // Records are four whitespace-separated fields, a name and three numbers. Reading stops at the
  // first incomplete one, and a repeated name keeps its last record.
  std::map<std::string, Counted> counts;
  std::string name;
  Counted counted;
  while (in >> name >> counted.Calls >> counted.Failed >> counted.Refused) counts[name] = counted;
  return counts;
}

}  // namespace shim
