// Faults of the scratch lists themselves, provoked by the test-only
// interposer through the real binary: a read of a list that fails part-way,
// and a close of the protocol list that fails at the end of the scan. No
// pass may spin, take a torn name or end in a bare " Done".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>

#include "tests/support/harness.h"
#include "tests/support/hostile.h"
#include "tests/support/shim.h"

namespace {

using harness::Sandbox;
using harness::WriteFile;

harness::RunOptions FaultyRun(const Sandbox& sandbox, const std::string& fault,
                              const harness::TempDir& scratch) {
  harness::RunOptions options = harness::OptionsFor(sandbox, {"/q"}, 60);
  options.Environment = shim::Environment(fault, scratch / "calls");
  options.Environment.emplace_back("HOME", sandbox.State.Path());
  return options;
}

// 3,000 read-only files of 31-byte names, 33 bytes a list line: both lists
// hold 99,000 bytes, and the first 32,760 (one transfer buffer) hold 992
// whole lines and the start of the 993rd. Every read of a list past them
// fails with EIO. Each pass ends there: the 992 names it read are repaired
// and renamed, the torn 993rd is not taken (an empty read-only decoy bears
// each of its possible starts), and the 2,008 not reached are counted in
// both parts of the line before " Done". The repair spun for ever at the
// failed read; the rename pass took the torn name.
TEST(HostileLists, AFailedReadEndsEachPassAndCountsWhatItDidNotReach) {
  constexpr int Files = 3000;
  constexpr int Reached = 992;
  const std::string stem = "FOUND." + std::string(21, 'n');
  Sandbox sandbox;
  const harness::TempDir scratch;
  std::set<std::string> names;
  for (int index = 0; index < Files; ++index) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", index);
    names.insert(stem + digits);
    WriteFile(sandbox.Work / (stem + digits), hostile::ContentFor(index), 0444);
  }
  std::set<std::string> decoys;
  for (const std::string& name : names) {
    for (std::size_t length = 5; length < name.size(); ++length) decoys.insert(name.substr(0, length));
  }
  for (const std::string& decoy : decoys) WriteFile(sandbox.Work / decoy, "", 0444);
  const hostile::State before = hostile::StateOf(sandbox.Work.Path());

  const harness::RunResult result = harness::Run(FaultyRun(sandbox, "listeio", scratch));
  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal << result.Errors;
  EXPECT_EQ(result.Output, " TOLVANIX is working...\r\n ReadOnly file(s) found...3000Attr. changed.\r\n"
                           " 2008 file(s) not renamed, 2008 still read-only.\r\n Done\r\n");

  const hostile::State after = hostile::StateOf(sandbox.Work.Path());
  int renamed = 0;
  int left = 0;
  for (const auto& [name, entry] : before) {
    if (decoys.count(name) != 0) {
      EXPECT_EQ(after.count(name), 1u) << "decoy " << name;
      EXPECT_EQ(after.at(name), entry) << "decoy " << name;
      continue;
    }
    if (after.count(name) != 0) {
      EXPECT_EQ(after.at(name), entry) << name;
      ++left;
      continue;
    }
    const auto moved = after.find(name.substr(6));
    ASSERT_NE(moved, after.end()) << name << " lost";
    hostile::Entry expected = entry;
    expected.Mode = 0644;
    EXPECT_EQ(moved->second, expected) << name;
    ++renamed;
  }
  EXPECT_EQ(renamed, Reached);
  EXPECT_EQ(left, Files - Reached);
  EXPECT_EQ(after.size(), before.size());
  EXPECT_TRUE(hostile::StateOf(sandbox.DriveC()).empty()) << "both lists erased";
}

// Drive C: that reports a full disk only when the protocol list is closed
// (as NFS does): the list may not hold the names, so the run stops after
// its scan as for a write that fails, with the drive C: line, both lists
// erased, nothing repaired or renamed and no " Done". Ignored, the close
// left a run that said " Done" over whatever the list held.
TEST(HostileLists, AFailedCloseOfTheProtocolListStopsTheRunAfterTheScan) {
  Sandbox sandbox;
  const harness::TempDir scratch;
  WriteFile(sandbox.Work / "FOUND.1", hostile::ContentFor(1), 0444);
  WriteFile(sandbox.Work / "FOUND.2", hostile::ContentFor(2));
  const hostile::State before = hostile::StateOf(sandbox.Work.Path());

  const harness::RunResult result = harness::Run(FaultyRun(sandbox, "closefail", scratch));
  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal << result.Errors;
  EXPECT_EQ(result.Output, " TOLVANIX is working...\r\n TOLVANIX cannot use drive C: (" +
                               sandbox.DriveC() + "): it is full.\r\n");
  EXPECT_EQ(hostile::StateOf(sandbox.Work.Path()), before);
  EXPECT_TRUE(hostile::StateOf(sandbox.DriveC()).empty()) << "both lists erased";
}

}  // namespace
