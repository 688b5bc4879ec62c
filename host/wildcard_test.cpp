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

struct PlainCase {
  const char* Pattern;
  bool Plain;  // a start, then one `*` that ends the pattern
};

// The search's shortcut for a pattern such as FOUND*: which patterns take
// it, and that it answers as the general matcher does for every name, the
// first 8 bytes compared at once included: names shorter and longer than
// 8 bytes, starts of 8 and 9 bytes, and bytes that differ from the start
// by the letter-case bit (0x20) but are no letters, which must not match.
TEST(WildcardMatch, PlainPatternsAsTheMatcherDoes) {
  const PlainCase patterns[] = {
      {"FOUND*", true},    {"found*", true},     {"*", true},        {"FOUND.*", true},
      {"FOUNDABC*", true}, {"FOUNDABCD*", true}, {"[{@\xc1*", true}, {"FOUND", false},
      {"FO?ND*", false},   {"FOUND**", false},   {"F*ND*", false},   {"*FOUND", false},
      {"FOUND*?", false},  {"", false},
  };
  const char* const names[] = {
      "FOUND.000",   "found.000",     "FoUnD",
      "FOUND",       "FOUN",          "XFOUND.000",
      "FOUNDABC",    "foundabc",      "FOUNDABCD",
      "foundabcde",  "FOUNDABX",      "FOUND\x0e\x30\x30\x30",
      "FOUND.",      "fOUND.0",       "",
      "[{@\xc1",     "{[`\xe1xyz",    "[{@\xc1xyz",
      "[{@\xe1xyzw", "FOUNDABCDEFGH",
  };
  for (const PlainCase& pattern : patterns) {
    host::PatternStart start;
    EXPECT_EQ(host::TakePatternStart(pattern.Pattern, start), pattern.Plain) << pattern.Pattern;
    if (!pattern.Plain) continue;
    for (const char* name : names) {
      EXPECT_EQ(host::BeginsWithStart(name, start), host::WildcardMatch(pattern.Pattern, name))
          << pattern.Pattern << " / " << name;
    }
  }
}

}  // namespace
