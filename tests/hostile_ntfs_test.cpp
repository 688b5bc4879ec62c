// Names longer than 255 bytes, which NTFS (through ntfs-3g) gives where a
// name of 255 UTF-16 units takes more bytes in UTF-8: the search passes
// over them, so no list ever holds one, cut or whole. A small NTFS image is
// made and mounted in a temporary directory and unmounted whatever happens.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/harness.h"
#include "tests/support/hostile.h"
#include "tests/support/mounts.h"

namespace {

using hostile::Renamed;
using hostile::State;
using hostile::StateOf;

// "ä" repeated: two bytes in UTF-8, one unit in UTF-16.
std::string Umlauts(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\xC3\xA4";
  return text;
}

TEST(HostileNames, NamesOver255BytesOnNtfsAreNeverListed) {
  const mounts::NtfsVolume ntfs;
  harness::TempDir state;
  const std::string& work = ntfs.Root();

  const std::string longest = "FOUND." + Umlauts(124) + "x";  // 255 bytes: carried
  const std::string over = "FOUND." + Umlauts(125);           // 256 bytes
  const std::string far = "FOUND." + Umlauts(200);            // 406 bytes
  ASSERT_EQ(longest.size(), 255u);
  harness::WriteFile(work + "/FOUND.1", "one");
  harness::WriteFile(work + "/" + longest, "longest");
  harness::WriteFile(work + "/" + over, "over");
  harness::WriteFile(work + "/" + far, "far");
  // Empty, so never listed itself: renamed only if the 406-byte name were
  // listed as what a one-byte length field keeps of it (406 - 256 bytes).
  const std::string farCut = far.substr(0, 406 - 256);
  harness::WriteFile(work + "/" + farCut, "");
  const State before = StateOf(work);
  ASSERT_EQ(before.size(), 5u) << "the file system kept every name whole";

  harness::RunOptions options;
  options.WorkDir = work;
  options.StateHome = state.Path();
  const harness::RunResult result = harness::Run(options);
  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
  // FOUND.1 and the 255-byte name are listed; the latter's path would be
  // cut, so only FOUND.1 is renamed, and the line before "Done" says so.
  EXPECT_EQ(result.Output, harness::FullDisplayHeader + " Files to modify ...2\r\n" +
                               " Processing loop 1/1 ...12\r\n" +
                               " 1 file(s) not renamed.Done\r\n");
  EXPECT_EQ(StateOf(work), Renamed(before, {{"FOUND.1", "1"}}));
  EXPECT_TRUE(StateOf(state / "tolvanix/C").empty());
}

}  // namespace
