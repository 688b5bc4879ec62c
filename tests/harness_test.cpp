// The harness itself, where a fault would let a test reach what it must
// not: the real home, the suite's own state home, the directory the suite
// was started in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/test_sandbox.h"
#include "tests/support/harness.h"

namespace {

// The environment a run gets, as /usr/bin/env prints it.
std::vector<std::string> EnvironmentOf(harness::RunOptions options) {
  // The options are a copy, so the caller's stay as they were; only the program is replaced, and
  // the home settings under test go through unchanged.
  options.Binary = "/usr/bin/env";
  std::vector<std::string> lines;
  std::istringstream text(harness::Run(options).Output);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// The values of the variable in the environment, in order.
std::vector<std::string> ValuesOf(const std::vector<std::string>& environment,
                                  const std::string& name) {
  std::vector<std::string> values;
  for (const std::string& line : environment) {
    // The "=" keeps HOME from matching a longer name such as HOMEPATH. For HOME, the line
    // "HOME=/a" gives "/a", from offset 5. A variable passed twice gives two values, which the
    // callers' checks then catch.
    if (line.starts_with(name + "=")) values.push_back(line.substr(name.size() + 1));
  }
  return values;
}

TEST(Harness, EveryRunGetsAHomeAndStateHomeOfItsTestsOwn) {
  const std::string suiteHome = std::getenv("HOME");
  {
    SCOPED_TRACE("options without them");
    const auto environment = EnvironmentOf({});
    for (const char* name : {"HOME", "XDG_STATE_HOME"}) {
      const auto values = ValuesOf(environment, name);
      // This must stop the test on failure, as values[0] is read next.
      ASSERT_EQ(values.size(), 1u) << name;
      EXPECT_TRUE(values[0].starts_with(harness::TempBase() + "/tolvanix-test-")) << values[0];
      EXPECT_NE(values[0], suiteHome) << name;
    }
  }
  harness::Sandbox sandbox;
  {
    SCOPED_TRACE("OptionsFor");
    const auto environment = EnvironmentOf(harness::OptionsFor(sandbox));
    // Comparing the whole list checks the value and also that the variable is there exactly once.
    EXPECT_EQ(ValuesOf(environment, "HOME"), std::vector<std::string>{sandbox.State.Path()});
    EXPECT_EQ(ValuesOf(environment, "XDG_STATE_HOME"),
              std::vector<std::string>{sandbox.State.Path()});
  }
  {
    SCOPED_TRACE("set on purpose");
    harness::RunOptions options = harness::OptionsFor(sandbox);
    // Values a test sets itself must replace the sandbox's and arrive unaltered, even a state home
    // that is no absolute path.
    options.Environment = {{"HOME", sandbox.Work.Path()}, {"XDG_STATE_HOME", "relative"}};
    const auto environment = EnvironmentOf(options);
    EXPECT_EQ(ValuesOf(environment, "HOME"), std::vector<std::string>{sandbox.Work.Path()});
    EXPECT_EQ(ValuesOf(environment, "XDG_STATE_HOME"), std::vector<std::string>{"relative"});
  }
}

std::string CurrentDirectory() {
  char path[PATH_MAX] = {};
  // getcwd fails when the directory was removed or its path does not fit; the result is then
  // empty.
  return getcwd(path, sizeof path) != nullptr ? path : "";
}

TEST(Harness, UnitSandboxesPutBackWhatTheyChange) {
  // These are copies because the setenv calls below may invalidate what getenv returned. Both
  // variables must be set when the test starts.
  const std::string directory = CurrentDirectory();
  const std::string home = std::getenv("HOME");
  const std::string state = std::getenv("XDG_STATE_HOME");
  // One variable set and one unset cover both ways of putting back: restoring an old value, and
  // removing a variable that was not there before.
  setenv("HOME", "/before/home", 1);
  unsetenv("XDG_STATE_HOME");
  std::string root;
  {
    testing_files::Sandbox sandbox;
    root = sandbox.Root();
    EXPECT_EQ(CurrentDirectory(), sandbox.Work());
    EXPECT_EQ(std::string(std::getenv("HOME")), sandbox.State());
    EXPECT_EQ(std::string(std::getenv("XDG_STATE_HOME")), sandbox.State());
  }
  EXPECT_EQ(CurrentDirectory(), directory);
  EXPECT_EQ(std::string(std::getenv("HOME")), "/before/home");
  EXPECT_EQ(std::getenv("XDG_STATE_HOME"), nullptr);
  // The sandbox's directory must be gone once its scope ends, hence the copy of its path in root.
  EXPECT_FALSE(harness::Exists(root));
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_STATE_HOME", state.c_str(), 1);
}

// As mkdir -p -m: the mode for the directory made, the umask's for those
// made above it, and a directory that was there already left as it was.
TEST(Harness, MakeDirectoriesGivesTheModeToTheLastOnly) {
  // The umask can be read only by setting another, so it is put back at once. A mask of 022 makes
  // the expected mode above 0755.
  const mode_t mask = umask(022);
  umask(mask);
  const mode_t above = 0777 & ~mask;
  harness::TempDir base;
  ASSERT_EQ(mkdir((base / "there").c_str(), 0750), 0);
  // The umask also cuts the mode given to mkdir: 077 would leave 0700. chmod is not subject to it
  // and gives exactly 0750.
  ASSERT_EQ(chmod((base / "there").c_str(), 0750), 0);
  struct Case {
    const char* What;
    std::string Path;
    std::vector<std::pair<std::string, mode_t>> Modes;  // afterwards
  };
  const Case cases[] = {
      {"one level", base / "one", {{base / "one", 0700}}},
      {"three levels",
       base / "a/b/c",
       {{base / "a", above}, {base / "a/b", above}, {base / "a/b/c", 0700}}},
      {"below one that is there",
       base / "there/d",
       {{base / "there", 0750}, {base / "there/d", 0700}}},
      {"one that is there", base / "there", {{base / "there", 0750}}},
  };
  // The cases share one base directory and 0700 is asked for each time, so a 0750 seen afterwards
  // shows that "there" was not touched.
  for (const Case& test : cases) {
    harness::MakeDirectories(test.Path, 0700);
    for (const auto& [path, mode] : test.Modes) {
      EXPECT_EQ(harness::Mode(path), mode) << test.What << ": " << path;
    }
  }
}

}  // namespace
