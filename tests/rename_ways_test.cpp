// The ways of renaming without replacing, through the real binary. Where a
// file system refuses the no-replace rename (as FUSE file systems without
// it do), a hard link under the new name and the old name removed; where it
// refuses hard links too, a check for the target and a plain rename. Each
// way is learned once, so the refused call is made once per run, not once
// per file. The test-only interposer provokes the refusals on an ordinary
// directory and counts the calls; taken targets are never replaced in any
// way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "tests/support/harness.h"
#include "tests/support/hostile.h"
#include "tests/support/shim.h"

namespace {

using harness::Sandbox;
using harness::WriteFile;

struct WayCase {
  const char* Fault;  // what the interposer refuses
  unsigned long RenamesRefused;
  unsigned long LinksMade;
  unsigned long LinksRefused;
  unsigned long PlainRenames;
};

TEST(RenameWays, EachWayIsLearnedOnceAndNeverReplaces) {
  constexpr int Free = 10;  // FOUND.000 ... FOUND.009, targets free
  // Every listed file but the two whose targets are taken is renamed, the
  // read-only one included.
  constexpr unsigned long Renamed = Free + 1;
  const WayCase cases[] = {
      {"", 0, 0, 0, 0},
      {"nonoreplace", 1, Renamed, 0, 0},
      {"nolinks", 1, 0, 1, Renamed},
  };
  for (const WayCase& test : cases) {
    Sandbox sandbox;
    const harness::TempDir scratch;
    std::map<std::string, std::string> renames;
    for (int i = 0; i < Free; ++i) {
      const std::string number = "00" + std::to_string(i);
      WriteFile(sandbox.Work / ("FOUND." + number), hostile::ContentFor(i));
      renames["FOUND." + number] = number;
    }
    WriteFile(sandbox.Work / "FOUND.010", hostile::ContentFor(10));
    WriteFile(sandbox.Work / "010", "taken by a file");
    WriteFile(sandbox.Work / "FOUND.011", hostile::ContentFor(11));
    ASSERT_EQ(mkdir((sandbox.Work / "011").c_str(), 0755), 0);
    WriteFile(sandbox.Work / "011/inside", "taken by a directory");
    WriteFile(sandbox.Work / "FOUND.012", hostile::ContentFor(12), 0444);
    renames["FOUND.012"] = "012";
    const hostile::State before = hostile::StateOf(sandbox.Work.Path());
    const hostile::State inside = hostile::StateOf(sandbox.Work / "011");

    harness::RunOptions options = harness::OptionsFor(sandbox, {"/q"});
    options.Environment = shim::Environment(test.Fault, scratch / "calls");
    options.Environment.emplace_back("HOME", sandbox.State.Path());
    const harness::RunResult result = harness::Run(options);
    EXPECT_EQ(result.ExitCode, 0) << test.Fault << " signal " << result.Signal << result.Errors;
    EXPECT_EQ(result.Output,
              " TOLVANIX is working...\r\n ReadOnly file(s) found...1Attr. changed.\r\n Done\r\n")
        << test.Fault;

    hostile::State expected = hostile::Renamed(before, renames);
    expected["012"].Mode = 0644;
    EXPECT_EQ(hostile::StateOf(sandbox.Work.Path()), expected) << test.Fault;
    EXPECT_EQ(hostile::StateOf(sandbox.Work / "011"), inside) << test.Fault;
    EXPECT_TRUE(hostile::StateOf(sandbox.DriveC()).empty()) << test.Fault << ": lists erased";

    const std::map<std::string, shim::Counted> counts = shim::ReadCounts(scratch / "calls");
    const shim::Counted& renameat2 = counts.at("renameat2");
    const shim::Counted& linkat = counts.at("linkat");
    const shim::Counted& renameat = counts.at("renameat");
    EXPECT_EQ(renameat2.Refused, test.RenamesRefused) << test.Fault;
    EXPECT_EQ(linkat.Calls - linkat.Failed, test.LinksMade) << test.Fault;
    EXPECT_EQ(linkat.Refused, test.LinksRefused) << test.Fault;
    EXPECT_EQ(renameat.Calls, test.PlainRenames) << test.Fault;
    EXPECT_EQ(renameat.Failed, 0u) << test.Fault;
    if (test.Fault[0] == '\0') {
      EXPECT_EQ(renameat2.Calls - renameat2.Failed, Renamed);
      EXPECT_EQ(linkat.Calls, 0u) << "no other way is tried where the first works";
    }
  }
}

}  // namespace

namespace {

// The number of names of a file (0 when the name is not there).
nlink_t Links(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 ? status.st_nlink : 0;
}

struct LinkWayCase {
  const char* What;
  const char* Fault;
  bool SameFileBefore;  // 000 is a second link of FOUND.000 before the run
  // FOUND.000's outcome: renamed (only 000 left), left (only FOUND.000),
  // or both names, each its own file.
  enum { Renamed, Left, Both } Outcome;
  const char* Output;
};

// The link way where something goes wrong between the link and the
// removal of the old name, and a move that an earlier one cut short left
// as two names of one file. No file ever ends under two names, none is
// lost or replaced, and work not done is said.
TEST(RenameWays, TheLinkWayNeverLeavesTwoNamesOfOneFileNorRemovesAnother) {
  const char* const done = " TOLVANIX is working...\r\n Done\r\n";
  const LinkWayCase cases[] = {
      // Two names for one file from a run killed between link and unlink:
      // the FOUND name goes, the file keeps its new name.
      {"same file, no-replace rename", "", true, LinkWayCase::Renamed, done},
      {"same file, link way", "nonoreplace", true, LinkWayCase::Renamed, done},
      // A file saved under the old name right after each link stays.
      {"old name replaced after the link", "nonoreplace,linkswap", false, LinkWayCase::Both, done},
      // The old name cannot be removed: the new link goes again.
      {"old name cannot go", "nonoreplace,nounlink", false, LinkWayCase::Left,
       " TOLVANIX is working...\r\n 3 file(s) not renamed.\r\n Done\r\n"},
      // Links refused for the file (protected hard links): the move fails,
      // no check-then-rename with its race is made instead.
      {"link refused with EPERM", "nonoreplace,linkperm", false, LinkWayCase::Left,
       " TOLVANIX is working...\r\n 3 file(s) not renamed.\r\n Done\r\n"},
  };
  for (const LinkWayCase& test : cases) {
    SCOPED_TRACE(test.What);
    Sandbox sandbox;
    const harness::TempDir scratch;
    for (int i = 0; i < 3; ++i) {
      WriteFile(sandbox.Work / ("FOUND.00" + std::to_string(i)), hostile::ContentFor(i));
    }
    if (test.SameFileBefore) {
      ASSERT_EQ(link((sandbox.Work / "FOUND.000").c_str(), (sandbox.Work / "000").c_str()), 0);
    }
    const hostile::State before = hostile::StateOf(sandbox.Work.Path());

    harness::RunOptions options = harness::OptionsFor(sandbox, {"/q"}, 20);
    options.Environment = shim::Environment(test.Fault, "");
    options.Environment.emplace_back("HOME", sandbox.State.Path());
    const harness::RunResult result = harness::Run(options);
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal << result.Errors;
    EXPECT_EQ(result.Output, test.Output);

    const hostile::State after = hostile::StateOf(sandbox.Work.Path());
    const hostile::Entry original = before.at("FOUND.000");
    hostile::State expected = before;
    switch (test.Outcome) {
      case LinkWayCase::Renamed:
        expected.erase("FOUND.000");
        expected["000"] = original;
        expected = hostile::Renamed(expected, {{"FOUND.001", "001"}, {"FOUND.002", "002"}});
        EXPECT_EQ(Links(sandbox.Work / "000"), 1u);
        break;
      case LinkWayCase::Left:
        break;
      case LinkWayCase::Both:
        expected = hostile::Renamed(before, {{"FOUND.000", "000"}, {"FOUND.001", "001"},
                                             {"FOUND.002", "002"}});
        for (const std::string name : {"FOUND.000", "FOUND.001", "FOUND.002"}) {
          ASSERT_EQ(after.count(name), 1u) << name;
          expected[name] = after.at(name);
          EXPECT_EQ(harness::ReadFile(sandbox.Work / name), "saved meanwhile") << name;
          EXPECT_NE(after.at(name).Inode, before.at(name).Inode) << name;
        }
        break;
    }
    // The Entry holds no link count: every name is the file's only one.
    EXPECT_EQ(after, expected);
    for (const auto& [name, entry] : after) EXPECT_EQ(Links(sandbox.Work / name), 1u) << name;
    EXPECT_TRUE(hostile::StateOf(sandbox.DriveC()).empty());
  }
}

// A break (SIGINT) that comes between the link and the removal of the old
// name is held back until the move is whole, then ends the run as ever:
// every file is under exactly one of its names.
TEST(RenameWays, ABreakBetweenLinkAndUnlinkWaitsForTheMove) {
  Sandbox sandbox;
  std::map<std::string, std::string> renames;
  for (int i = 0; i < 5; ++i) {
    const std::string number = "00" + std::to_string(i);
    WriteFile(sandbox.Work / ("FOUND." + number), hostile::ContentFor(i));
    renames["FOUND." + number] = number;
  }
  const hostile::State before = hostile::StateOf(sandbox.Work.Path());
  harness::RunOptions options = harness::OptionsFor(sandbox, {"/q"}, 20);
  options.Environment = shim::Environment("nonoreplace,linkint", "");
  options.Environment.emplace_back("HOME", sandbox.State.Path());
  const harness::RunResult result = harness::Run(options);
  EXPECT_EQ(result.Signal, SIGINT) << "the break ends the run";

  const hostile::State after = hostile::StateOf(sandbox.Work.Path());
  EXPECT_EQ(after.size(), before.size());
  int moved = 0;
  for (const auto& [oldName, newName] : renames) {
    const bool atOld = after.count(oldName) == 1;
    const bool atNew = after.count(newName) == 1;
    EXPECT_NE(atOld, atNew) << oldName << ": exactly one of its names";
    if (atNew) {
      EXPECT_EQ(after.at(newName), before.at(oldName)) << newName;
      ++moved;
    } else if (atOld) {
      EXPECT_EQ(after.at(oldName), before.at(oldName)) << oldName;
    }
  }
  EXPECT_GE(moved, 1) << "the move the break came in is finished";
  for (const auto& [name, entry] : after) EXPECT_EQ(Links(sandbox.Work / name), 1u) << name;
}

}  // namespace
