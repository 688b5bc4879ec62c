// CMake's project version is the one source of the version: the latest
// entry of debian/changelog, the RPM recipe, its changelog and the manual
// page's title line give the same one, and NEWS begins with it. (The
// program itself does not print it: --version starts a full run.)
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "tests/support/harness.h"

namespace {

std::string FirstMatch(const std::string& file, const std::string& pattern) {
  const std::string text = harness::ReadFile(std::string(TOLVANIX_SOURCE_DIR "/") + file);
  std::smatch match;
  const std::regex expression(pattern, std::regex::multiline);
  return std::regex_search(text, match, expression) ? match[1].str()
                                                    : "(" + pattern + " not found)";
}

TEST(Version, EveryPlaceGivesCMakesProjectVersion) {
  const char* const rpmRecipe = "tolvanix.spec";
  const struct {
    const char* File;
    const char* Pattern;
  } places[] = {
      {"debian/changelog", R"re(^tolvanix \(([^)]*)\) )re"},
      {rpmRecipe, R"re(^Version:\s+(\S+))re"},
      {rpmRecipe, R"re(^%changelog\n\*.* - ([^-\s]+)-\S+$)re"},
      {"docs/tolvanix.1", R"re(^\.TH TOLVANIX 1 "[^"]*" "TOLVANIX ([^"]*)")re"},
      {"NEWS", R"re(^tolvanix (\S+))re"},
  };
  for (const auto& place : places) {
    EXPECT_EQ(FirstMatch(place.File, place.Pattern), TOLVANIX_VERSION)
        << place.File << ": " << place.Pattern;
  }
}

}  // namespace
