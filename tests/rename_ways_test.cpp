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
