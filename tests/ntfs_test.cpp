// TOLVANIX on NTFS volumes as ntfs-3g mounts them, plainly and with
// -o permissions (where chmod sets and clears the read-only bit), through
// the real binary. There every file carries its real DOS attribute word:
// hidden and system FOUND files are not found, the read-only repair clears
// the read-only bit of the attribute word and keeps every other bit, and no
// taken name is ever replaced although the no-replace rename is refused
// there. Drive C: stays on the home's file system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tests/support/harness.h"
#include "tests/support/hostile.h"
#include "tests/support/mounts.h"
#include "tests/support/shim.h"

namespace {

using harness::Sandbox;
using harness::WriteFile;

struct MountCase {
  const char* Options;  // for ntfs-3g -o
  bool TiesReadOnlyToMode;
};
const MountCase Mounts[] = {{"", false}, {"permissions", true}};

// Attribute words as the volume has them, in a compressed working directory:
// every file in it carries the compressed bit 0x800.
constexpr std::uint32_t Compressed = 0x800;
constexpr std::uint32_t NotIndexed = 0x2000;
constexpr std::uint32_t Temporary = 0x100;

enum class Target { Free, TakenByFile, TakenByDirectory };

struct FoundCase {
  const char* Name;
  std::uint32_t Word;
  Target Taken;
  const char* NameAfter;
  std::uint32_t WordAfter;
};

harness::RunOptions QuietRun(const Sandbox& sandbox, const std::string& workDir) {
  harness::RunOptions options = harness::OptionsFor(sandbox, {"/q"});
  options.WorkDir = workDir;
  options.Environment = {{"HOME", sandbox.State.Path()}};
  return options;
}

TEST(NtfsRun, FoundFilesByTheirRealAttributeWords) {
  const FoundCase cases[] = {
      {"FOUND.000", Compressed | 0x20, Target::Free, "000", Compressed | 0x20},
      {"FOUND.001", Compressed | 0x21, Target::Free, "001", Compressed | 0x20},
      {"FOUND.002", Compressed | 0x22, Target::Free, "FOUND.002", Compressed | 0x22},
      {"FOUND.003", Compressed | 0x24, Target::Free, "FOUND.003", Compressed | 0x24},
      {"FOUND.004", Compressed | 0x23, Target::Free, "FOUND.004", Compressed | 0x23},
      {"FOUND.005", NotIndexed | Compressed | 0x21, Target::Free, "005",
       NotIndexed | Compressed | 0x20},
      {"FOUND.006", Temporary | Compressed | 0x20, Target::Free, "006",
       Temporary | Compressed | 0x20},
      {"FOUND.007", Compressed | 0x20, Target::TakenByFile, "FOUND.007", Compressed | 0x20},
      {"FOUND.008", Compressed | 0x20, Target::TakenByDirectory, "FOUND.008", Compressed | 0x20},
      {"FOUND.009", Compressed | 0x21, Target::TakenByFile, "FOUND.009", Compressed | 0x20},
  };
  for (const MountCase& mount : Mounts) {
    SCOPED_TRACE(std::string("ntfs-3g -o ") + mount.Options);
    Sandbox sandbox;
    const mounts::NtfsVolume volume(mount.Options);
    const std::string work = volume / "work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    mounts::SetAttributeWord(work, Compressed | 0x10);
    int index = 0;
    std::map<std::string, std::string> renames;
    for (const FoundCase& test : cases) {
      const std::string path = work + "/" + test.Name;
      WriteFile(path, hostile::ContentFor(index++), 0644);
      // Read-only as a user makes it there: on a mount that ties it to the
      // mode with chmod, which sets the bit in the attribute word too.
      if ((test.Word & 0x01) != 0 && mount.TiesReadOnlyToMode) {
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
      }
      mounts::SetAttributeWord(path, test.Word);
      ASSERT_EQ(mounts::AttributeWord(path), test.Word) << test.Name;
      const std::string target = work + "/" + std::string(test.Name).substr(6);
      if (test.Taken == Target::TakenByFile) WriteFile(target, "taken");
      if (test.Taken == Target::TakenByDirectory) {
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        WriteFile(target + "/inside", "taken");
      }
      if (test.NameAfter != std::string(test.Name)) renames[test.Name] = test.NameAfter;
    }
    ASSERT_EQ(mkdir((work + "/FOUND.DIR").c_str(), 0755), 0);
    const std::uint32_t directoryWord = mounts::AttributeWord(work + "/FOUND.DIR");
    const hostile::State before = hostile::StateOf(work);

    const harness::RunResult result = harness::Run(QuietRun(sandbox, work));
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal << result.Errors;
    // Listed: 000, 001, 005, 006, 007, 008, 009; read-only: 001, 005, 009.
    EXPECT_EQ(result.Output,
              " TOLVANIX is working...\r\n ReadOnly file(s) found...3Attr. changed.\r\n Done\r\n");

    // Content, size, inode and modification time as they were; a repaired
    // file writable by its owner where the mount ties read-only to the mode.
    hostile::State expected = hostile::Renamed(before, renames);
    for (const FoundCase& test : cases) {
      if (mount.TiesReadOnlyToMode && (test.Word & 0x01) != 0 && (test.WordAfter & 0x01) == 0) {
        expected[test.NameAfter].Mode |= S_IWUSR;
      }
    }
    EXPECT_EQ(hostile::StateOf(work), expected);
    for (const FoundCase& test : cases) {
      EXPECT_EQ(mounts::AttributeWord(work + "/" + test.NameAfter), test.WordAfter) << test.Name;
    }
    EXPECT_EQ(mounts::AttributeWord(work + "/FOUND.DIR"), directoryWord);
    EXPECT_EQ(harness::ReadFile(work + "/007"), "taken");
    EXPECT_EQ(harness::ReadFile(work + "/008/inside"), "taken");

    // Drive C: is the home's, never the volume's.
    EXPECT_TRUE(harness::Exists(sandbox.DriveC()));
    EXPECT_TRUE(hostile::StateOf(sandbox.DriveC()).empty()) << "both lists erased";
    const hostile::State root = hostile::StateOf(volume.Root());
    EXPECT_EQ(root.size(), 1u) << "only the working directory on the volume";
    EXPECT_EQ(root.count("work"), 1u);
  }
}

struct CallsCase {
  const char* Where;
  const char* Options;  // nullptr: the test's own temporary directory
  bool KeepsWord;
};

// Per listed file: one status and, where the attribute word is kept, one read
// of it in the search, nothing for the attribute query, and one rename (on
// ntfs-3g, where the no-replace rename is refused once: a link, a status of
// what was linked, the old name moved to an own name, a status of that and
// its removal). A call that a file system refuses is refused once, not once
// per file: the NTFS attribute word's name, and the FAT attribute request,
// which the file systems here answer with ENOTTY, at most once for each file
// system the run meets (the working directory's and drive C:'s).
TEST(NtfsRun, CallsPerListedFile) {
  constexpr unsigned long Files = 40;
  const CallsCase cases[] = {
      {"ntfs-3g", "", true},
      {"ntfs-3g -o permissions", "permissions", true},
      {"the test's own directory", nullptr, false},
  };
  for (const CallsCase& test : cases) {
    SCOPED_TRACE(test.Where);
    Sandbox sandbox;
    const harness::TempDir scratch;
    std::unique_ptr<mounts::NtfsVolume> volume;
    std::string work = sandbox.Work.Path();
    if (test.Options != nullptr) {
      volume = std::make_unique<mounts::NtfsVolume>(test.Options);
      work = *volume / "work";
      ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    }
    std::map<std::string, std::string> renames;
    for (unsigned long i = 0; i < Files; ++i) {
      const std::string number = std::to_string(100 + i);
      WriteFile(work + "/FOUND." + number, "x");
      renames["FOUND." + number] = number;
    }
    const hostile::State before = hostile::StateOf(work);
    harness::RunOptions options = QuietRun(sandbox, work);
    options.Environment = shim::Environment("", scratch / "calls");
    options.Environment.emplace_back("HOME", sandbox.State.Path());
    const harness::RunResult result = harness::Run(options);
    EXPECT_EQ(result.Output, " TOLVANIX is working...\r\n Done\r\n") << result.Errors;
    EXPECT_EQ(hostile::StateOf(work), hostile::Renamed(before, renames));

    const std::map<std::string, shim::Counted> counts = shim::ReadCounts(scratch / "calls");
    // A few status calls beyond the files' own: the working directory's.
    // Where a move is a link, two more per file: the linked file's and the
    // own name's, which is removed only while it is that file.
    const unsigned long statusCalls = test.KeepsWord ? 3 * Files : Files;
    EXPECT_GE(counts.at("fstatat").Calls, statusCalls);
    EXPECT_LE(counts.at("fstatat").Calls, statusCalls + 3);
    EXPECT_EQ(counts.at("lgetxattr").Calls, test.KeepsWord ? Files : 0);
    if (test.KeepsWord) {
      EXPECT_EQ(counts.at("renameat2").Calls, 1u);
      EXPECT_EQ(counts.at("renameat2").Refused, 1u);
      EXPECT_EQ(counts.at("linkat").Calls, Files);
      EXPECT_EQ(counts.at("linkat").Failed, 0u);
      EXPECT_EQ(counts.at("renameat-own").Calls, Files);
      EXPECT_EQ(counts.at("unlinkat").Calls, Files + 2) << "the own names, then both lists";
    } else {
      EXPECT_EQ(counts.at("renameat2").Calls, Files);
      EXPECT_EQ(counts.at("linkat").Calls, 0u);
      EXPECT_EQ(counts.at("renameat-own").Calls, 0u);
    }
    struct stat workStatus {};
    struct stat driveStatus {};
    ASSERT_EQ(stat(work.c_str(), &workStatus), 0);
    ASSERT_EQ(stat(sandbox.DriveC().c_str(), &driveStatus), 0);
    const unsigned long fileSystems = workStatus.st_dev == driveStatus.st_dev ? 1 : 2;
    EXPECT_LE(counts.at("fat-request").Calls, fileSystems) << "learned, not asked per file";
    EXPECT_EQ(counts.at("fat-request").Calls, counts.at("fat-request").Failed);
    // The attribute word's name refused at most once by each file system that
    // keeps none (the home's, and the working directory's when it is
    // another).
    unsigned long refused = 0;
    for (const char* call : {"lgetxattr", "getxattr", "fgetxattr"}) refused += counts.at(call).Refused;
    EXPECT_LE(refused, 2u);
    EXPECT_EQ(counts.at("renameat").Calls, 0u) << "never the rename that may replace";
  }
}

}  // namespace
