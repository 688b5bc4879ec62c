// The wildcard matcher of directory searches, case by case.
#include "host/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MatchCase {
  const char* Pattern;
  const char* Name;
  bool Matches;
};

TEST(WildcardMatch, CaseBlindWithBacktracking) {
  const MatchCase cases[] = {
      {"FOUND*", "FOUND.000", true},
      {"FOUND*", "found.001", true},
      {"FOUND*", "FOUND", true},
      {"FOUND*", "FoUnDx", true},
      {"FOUND*", "XFOUND", false},
      {"FOUND*", "FOUN", false},
      {"*.c", "a.b.c", true},
      {"*.c", "a.b.cc", false},
      {"*.C", "x.c", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "abbc", false},
      {"*a*b", "xaybzb", true},
      {"*a*b", "xaybzbc", false},
      {"*.*", "abc", false},
      {"*.*", ".", true},
      {"*", "anything.at.all", true},
      {"**x", "x", true},
      {"F*D*0", "FOUND.000", true},
      {"?", "", false},
      {"", "", true},
      {"", "a", false},
      {"FOUND.000", "found.000", true},
      {"\xe4", "\xc4", false},
      {"[a]", "a", false},
      {"[a]", "[A]", true},
  };
  for (const MatchCase& test : cases) {
    EXPECT_EQ(host::WildcardMatch(test.Pattern, test.Name), test.Matches)
        << test.Pattern << " / " << test.Name;
  }
  // Many stars against a long name that fails at its very end: the
  // backtracking goes to the latest star only.
  const std::string name(20000, 'a');
  EXPECT_FALSE(host::WildcardMatch("*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(host::WildcardMatch("*a*a*a*a*a*a*a*a*", name));
}

}  // namespace
