// The host's own names of a move: their form, their length, and the
// mending of those that a process no longer alive left.
#include "host/moves.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/test_sandbox.h"
#include "tests/support/harness.h"

namespace {

struct ParseCase {
  const char* Name;
  bool Own;
  unsigned long Pid;
  unsigned long Counter;
  const char* OldName;
};

TEST(OwnNames, OnlyTheirOwnFormIsTakenForOne) {
  const ParseCase cases[] = {
      {"$$move.4d2.0$$FOUND.000", true, 0x4d2, 0, "FOUND.000"},
      {"$$move.1.1869f$$FOUND.a$$b", true, 1, 0x1869f, "FOUND.a$$b"},
      {"$$move.4d2.0$$", false, 0, 0, ""},        // no old name
      {"$$move.4d2.0$$.", false, 0, 0, ""},       // names no file
      {"$$move.4d2.0$$..", false, 0, 0, ""},
      {"$$move.4D2.0$$FOUND.1", false, 0, 0, ""},  // only the form written
      {"$$move.4d2$$FOUND.1", false, 0, 0, ""},
      {"$$move..0$$FOUND.1", false, 0, 0, ""},
      {"$$move.123456789.0$$FOUND.1", false, 0, 0, ""},  // more than 32 bits
      {"$$MOVE.4d2.0$$FOUND.1", false, 0, 0, ""},
      {"FOUND.$$move.4d2.0$$x", false, 0, 0, ""},
      {"$$prot$$.txt", false, 0, 0, ""},
  };
  for (const ParseCase& test : cases) {
    host::OwnName parsed;
    ASSERT_EQ(host::ParseOwnName(test.Name, parsed), test.Own) << test.Name;
    if (!test.Own) continue;
    EXPECT_EQ(parsed.Pid, test.Pid) << test.Name;
    EXPECT_EQ(parsed.Counter, test.Counter) << test.Name;
    EXPECT_EQ(parsed.OldName, test.OldName) << test.Name;
  }
}

TEST(OwnNames, NeverAFoundNameNeverTheSameTwiceAtMost255Bytes) {
  char first[256];
  char second[256];
  ASSERT_GT(host::NextOwnName("FOUND.000", first), 0u);
  ASSERT_GT(host::NextOwnName("FOUND.000", second), 0u);
  EXPECT_NE(std::string(first), std::string(second));
  for (const char* name : {first, second}) {
    host::OwnName parsed;
    ASSERT_TRUE(host::ParseOwnName(name, parsed)) << name;
    EXPECT_EQ(parsed.Pid, static_cast<unsigned long>(getpid()));
    EXPECT_EQ(parsed.OldName, "FOUND.000");
    EXPECT_NE(std::string(name).rfind("FOUND", 0), 0u) << name;
  }
  // The longest old name that still fits, and one byte more.
  const std::size_t room = 255 - (std::string(second).size() - 9) - 1;
  char out[256];
  const std::size_t fits = host::NextOwnName(std::string(room, 'x'), out);
  EXPECT_GE(fits, 254u);
  EXPECT_LE(fits, 255u);
  EXPECT_EQ(host::NextOwnName(std::string(255, 'x'), out), 0u);
}

// A name of this process's id that an earlier process left and that cannot
// be mended (its old name is another file's): it stays, and this process's
// own names go on past its counter, so no move of this process ever
// renames over it.
TEST(OwnNames, MovesGoOnPastWhatAnEarlierProcessOfTheSameIdLeft) {
  testing_files::Sandbox sandbox;
  char pid[32];
  std::snprintf(pid, sizeof pid, "%x", static_cast<unsigned>(getpid()));
  const std::string left = "$$move." + std::string(pid) + ".7fff$$FOUND.x";
  harness::WriteFile(sandbox.InWork(left), "kept aside");
  harness::WriteFile(sandbox.InWork("FOUND.x"), "saved since");
  ULONG stays = 0;
  ASSERT_EQ(host::MendMoves(("Z:" + sandbox.Work()).c_str(), &stays), NO_ERROR);
  EXPECT_EQ(stays, 1u);
  EXPECT_EQ(harness::ReadFile(sandbox.InWork(left)), "kept aside");
  EXPECT_EQ(harness::ReadFile(sandbox.InWork("FOUND.x")), "saved since");
  char next[256];
  ASSERT_GT(host::NextOwnName("FOUND.x", next), 0u);
  host::OwnName parsed;
  ASSERT_TRUE(host::ParseOwnName(next, parsed));
  EXPECT_GT(parsed.Counter, 0x7fffu);
}

}  // namespace
