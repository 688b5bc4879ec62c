// The harness itself, where a fault would let a test reach what it must
// not: the real home, the suite's own state home, the directory the suite
// was started in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "host/test_sandbox.h"
#include "tests/support/harness.h"

namespace {

// The environment a run gets, as /usr/bin/env prints it.
std::vector<std::string> EnvironmentOf(harness::RunOptions options) {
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
      ASSERT_EQ(values.size(), 1u) << name;
      EXPECT_TRUE(values[0].starts_with(harness::TempBase() + "/tolvanix-test-")) << values[0];
      EXPECT_NE(values[0], suiteHome) << name;
    }
  }
  harness::Sandbox sandbox;
  {
    SCOPED_TRACE("OptionsFor");
    const auto environment = EnvironmentOf(harness::OptionsFor(sandbox));
    EXPECT_EQ(ValuesOf(environment, "HOME"), std::vector<std::string>{sandbox.State.Path()});
    EXPECT_EQ(ValuesOf(environment, "XDG_STATE_HOME"),
              std::vector<std::string>{sandbox.State.Path()});
  }
  {
    SCOPED_TRACE("set on purpose");
    harness::RunOptions options = harness::OptionsFor(sandbox);
    options.Environment = {{"HOME", sandbox.Work.Path()}, {"XDG_STATE_HOME", "relative"}};
    const auto environment = EnvironmentOf(options);
    EXPECT_EQ(ValuesOf(environment, "HOME"), std::vector<std::string>{sandbox.Work.Path()});
    EXPECT_EQ(ValuesOf(environment, "XDG_STATE_HOME"), std::vector<std::string>{"relative"});
  }
}

std::string CurrentDirectory() {
  char path[PATH_MAX] = {};
  return getcwd(path, sizeof path) != nullptr ? path : "";
}

TEST(Harness, UnitSandboxesPutBackWhatTheyChange) {
  const std::string directory = CurrentDirectory();
  const std::string home = std::getenv("HOME");
  const std::string state = std::getenv("XDG_STATE_HOME");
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
  EXPECT_FALSE(harness::Exists(root));
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_STATE_HOME", state.c_str(), 1);
}

}  // namespace
