// Every kept input of the fuzz targets, replayed in every build: the seed
// corpus (tests/fuzz/corpus/<target>/) and each crash the fuzzers found
// (tests/fuzz/regressions/<target>/). Each input runs in a child process,
// so that a broken rule, which aborts, fails the test and names the file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fuzz/targets.h"
#include "tests/support/child.h"

namespace {

using Target = int (*)(const std::uint8_t*, std::size_t);

struct TargetCase {
  const char* Name;
  Target Entry;
};

void PrintTo(const TargetCase& target, std::ostream* out) { *out << target.Name; }

const TargetCase Targets[] = {
    {"first_argument", FuzzFirstArgument},
    {"read_line", FuzzReadLine},
    {"path_translation", FuzzPathTranslation},
    {"wildcard_match", FuzzWildcardMatch},
};

std::vector<std::filesystem::path> InputsOf(const std::string& folder) {
  std::vector<std::filesystem::path> inputs;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

// The wait status of a child that ran the target over the file, with its
// files in a private TMPDIR that is removed afterwards.
int RunInChild(Target entry, const std::filesystem::path& input) {
  const std::string folder = FuzzTempDir("replay");
  std::ifstream stream(input, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(stream),
                                std::istreambuf_iterator<char>()};
  child::Process replay({}, [&]() -> int {
    setenv("TMPDIR", folder.c_str(), 1);
    entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::exit(0);  // with the targets' clean-up at exit
  });
  const int status = replay.Wait();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}

class FuzzReplay : public testing::TestWithParam<TargetCase> {};

TEST_P(FuzzReplay, KeptInputsHoldEveryRule) {
  const std::string root = TOLVANIX_FUZZ_DIR;
  const std::string name = GetParam().Name;
  const auto seeds = InputsOf(root + "/corpus/" + name);
  EXPECT_FALSE(seeds.empty()) << "a seed corpus in tests/fuzz/corpus/" << name;
  auto inputs = seeds;
  const auto regressions = InputsOf(root + "/regressions/" + name);
  inputs.insert(inputs.end(), regressions.begin(), regressions.end());
  for (const auto& input : inputs) {
    const int status = RunInChild(GetParam().Entry, input);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << input.string();
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(Targets),
                         [](const testing::TestParamInfo<TargetCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
