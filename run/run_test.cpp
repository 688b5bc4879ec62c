#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "host/test_sandbox.h"
#include "platform/console.h"
#include "platform/files.h"
#include "run/drivec.h"
#include "run/finish.h"
#include "run/renamepass.h"
#include "run/repair.h"
#include "run/scan.h"
#include "run/scratchlists.h"
#include "run/variables.h"
#include "tests/support/hostile.h"

namespace {

struct NewNameCase {
  const char* Name;
  bool Renamed;
  const char* NewName;
};

TEST(RenamePass, DerivesTheNameBehindTheFirstDot) {
  const NewNameCase cases[] = {
      {"FOUND.000", true, "000"},   {"FOUND.A.B", true, "A.B"}, {"FOUNDX.001", true, "001"},
      {"FOUND.", true, ""},         {"found.000", true, "found.000"},
      {"FOUND", false, ""},         {"FOUNDXYZ", false, ""},    {"Found.1", true, "Found.1"},
  };
  for (const NewNameCase& test : cases) {
    const ShortString name = MakeShort(test.Name);
    std::string_view newName = "unchanged";
    EXPECT_EQ(NewNameFor(name, newName), test.Renamed) << test.Name;
    if (test.Renamed) {
      EXPECT_EQ(newName, test.NewName) << test.Name;
    }
  }
}

struct CarriedCase {
  std::string Name;
  bool Carried;  // a list line reads it back as itself
};

// What the scan lists: every name a list line reads back as the same
// ListedName, no other (each is also checked to be a ListedName).
TEST(ScanDirectory, ListsOnlyNamesAListLineCarries) {
  const CarriedCase cases[] = {
      {"FOUND.000", true},
      {"FOUND", true},
      {"...", true},
      {".FOUND", true},
      {"a b\t\x1B\x1F\x7F\xFF", true},
      {"FOUND." + std::string(249, 'x'), true},  // 255 bytes
      {"", false},
      {".", false},
      {"..", false},
      {"FOUND.\r", false},
      {"\nFOUND", false},
      {"FOUND.\x1A", false},
      {"FOUND.a\\b", false},
      {"FOUND.a/b", false},
      {std::string("FOUND.\0b", 8), false},
      {"FOUND." + std::string(248, 'x') + "\n", false},  // at the 255th byte
  };
  for (const CarriedCase& test : cases) {
    const ShortString name = MakeShort(test.Name);
    ASSERT_EQ(name.Length, test.Name.size());
    EXPECT_EQ(CarriedName(name), test.Carried) << test.Name;
    if (test.Carried) {
      EXPECT_TRUE(ListedName(name)) << test.Name;
    }
  }
}

// Standard output to /dev/null while a phase writes its status row.
class QuietOutput {
 public:
  QuietOutput() : saved_(dup(1)) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietOutput() {
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

// A search that fails at its start is closed; stepping on would only repeat
// the invalid-handle code, so every code but 0 ends the scan. A code but
// the end of the directory ends the run too: nothing can be done there.
TEST(ScanDirectory, EndsOnAnySearchCodeButZero) {
  testing_files::Sandbox sandbox;
  InitConsole();
  {
    QuietOutput quiet;
    WorkDir = MakeShort("Z:\\no such directory here\\at all");
    ShowProgress = true;
    FileCount = 0;
    CreateLists();
    EXPECT_FALSE(ScanDirectory());
  }
  EXPECT_NE(FirstSearchResult, 0);
  EXPECT_NE(FirstSearchResult, ERROR_NO_MORE_FILES);
  EXPECT_EQ(FileCount, 0);
  EXPECT_EQ(TotalCount, 0);
}

// The working directory as the run names it: Z: and the host path with `\`.
ShortString WorkDirOf(const std::string& hostPath) {
  std::string path = "Z:" + hostPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return MakeShort(path);
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The read-only list gone by the time the repair opens it (removed by
// someone else after the scan): the repair reads no name and ends. An
// empty name must not be taken for a file: its path would be the working
// directory itself, whose read-only bit the repair would clear.
TEST(RepairReadOnly, WithItsListGoneEndsAndTouchesNothing) {
  testing_files::Sandbox sandbox;
  InitConsole();
  harness::WriteFile(sandbox.InWork("FOUND.000"), "x", 0444);
  ASSERT_EQ(::chmod(sandbox.Work().c_str(), 0555), 0);
  WorkDir = WorkDirOf(sandbox.Work());
  ReadOnlyCount = 1;
  ASSERT_FALSE(harness::Exists(sandbox.DriveC() + "/$$read$$.txt"));
  {
    QuietOutput quiet;
    // A repair that never ends fails here instead of hanging the suite.
    auto repair = std::async(std::launch::async, [] { RepairReadOnly(); });
    if (repair.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      std::fprintf(stderr, "RepairReadOnly did not end without its list\n");
      std::_Exit(1);
    }
  }
  EXPECT_EQ(ModeOf(sandbox.Work()), 0555u) << "the working directory's bits untouched";
  EXPECT_EQ(ModeOf(sandbox.InWork("FOUND.000")), 0444u);
  ::chmod(sandbox.Work().c_str(), 0755);
}

}  // namespace

namespace {

// A list on drive C: holding the lines given, each with CR LF.
void WriteList(const testing_files::Sandbox& sandbox, std::string_view path,
               const std::vector<std::string>& lines) {
  harness::MakeDirectories(sandbox.DriveC(), 0700);
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  harness::WriteFile(sandbox.DriveC() + "/" + std::string(path.substr(3)), text, 0600);
}

// Lines no search could give, planted in the lists by someone who may
// write to drive C:, name files outside the working directory through a
// separator or . and ..: the repair and the rename pass skip them, and
// touch nothing outside. The pass reads no more names than the scan
// counted, whatever the list holds behind them.
TEST(RenamePass, TakesOnlyNamesASearchCouldGiveAndNoMoreThanTheScanCounted) {
  testing_files::Sandbox sandbox;
  InitConsole();
  const std::string victims = sandbox.Root() + "/victim";
  ASSERT_EQ(::mkdir(victims.c_str(), 0755), 0);
  harness::WriteFile(victims + "/f", "victim", 0644);
  harness::WriteFile(victims + "/ro", "victim", 0444);
  ASSERT_TRUE(std::filesystem::create_directories(sandbox.InWork("FOUND/sub.x")));
  ASSERT_TRUE(std::filesystem::create_directories(sandbox.InWork("x")));
  harness::WriteFile(sandbox.InWork("FOUND.1"), "one");
  harness::WriteFile(sandbox.InWork("FOUND.2"), "two");
  harness::WriteFile(sandbox.InWork("FOUND.3"), "three");
  const std::string outward = "FOUND/sub.x/../../../victim/";
  WriteList(sandbox, ReadOnlyListPath, {outward + "ro", "FOUND\\..\\..\\victim\\ro", "..", "."});
  WriteList(sandbox, ProtocolListPath,
            {outward + "f", "FOUND.\\..\\..\\victim\\f", "..", ".", "FOUND.1", "FOUND.2", "FOUND.3"});
  const hostile::State outside = hostile::StateOf(victims);
  const auto root = harness::Snapshot(sandbox.Root());

  WorkDir = WorkDirOf(sandbox.Work());
  ShowProgress = false;
  FirstSearchResult = 0;
  TotalCount = 5;  // the scan's count: FOUND.2 and FOUND.3 lie behind it
  ReadOnlyCount = 2;
  {
    QuietOutput quiet;
    RepairReadOnly();
    RenamePass();
  }
  EXPECT_EQ(hostile::StateOf(victims), outside);
  EXPECT_EQ(harness::Snapshot(sandbox.Root()), root) << "nothing new beside the working directory";
  EXPECT_TRUE(harness::Exists(sandbox.InWork("1")));
  for (const char* behind : {"FOUND.2", "FOUND.3"}) {
    EXPECT_TRUE(harness::Exists(sandbox.InWork(behind))) << behind << " lies behind the count";
  }
}

// Between the scan and the passes the lists are taken away, or drive C:
// becomes one the run may not use (group-writable, a link in its place):
// a list that cannot be opened again gives no name, and every name the scan
// listed that a pass did not reach is counted in the line before " Done".
// Before, the pass read nothing, counted nothing and the run said a bare
// " Done" with the files left as they were.
TEST(RunPasses, NamesAListNoLongerGivesAreCountedAsNotDone) {
  struct Case {
    const char* What;
    void (*Between)(const testing_files::Sandbox& sandbox);
    const char* NotDone;
    std::size_t Left;      // under a FOUND name afterwards
    std::size_t ReadOnly;  // of the two read-only files
  };
  const Case cases[] = {
      {"the protocol list removed",
       [](const testing_files::Sandbox& sandbox) {
         ASSERT_EQ(::unlink((sandbox.DriveC() + "/$$prot$$.txt").c_str()), 0);
       },
       " 3 file(s) not renamed.", 3, 0},
      {"the read-only list removed",
       [](const testing_files::Sandbox& sandbox) {
         ASSERT_EQ(::unlink((sandbox.DriveC() + "/$$read$$.txt").c_str()), 0);
       },
       " 2 file(s) still read-only.", 0, 2},
      {"the protocol list cut to its first line",
       [](const testing_files::Sandbox& sandbox) {
         const std::string list = sandbox.DriveC() + "/$$prot$$.txt";
         const std::string text = harness::ReadFile(list);
         ASSERT_EQ(::truncate(list.c_str(), static_cast<off_t>(text.find('\n') + 1)), 0);
       },
       " 2 file(s) not renamed.", 2, 0},
      {"drive C: group-writable",
       [](const testing_files::Sandbox& sandbox) {
         ASSERT_EQ(::chmod(sandbox.DriveC().c_str(), 0770), 0);
       },
       " 3 file(s) not renamed, 2 still read-only.", 3, 2},
      {"drive C: replaced by a link to itself moved away",
       [](const testing_files::Sandbox& sandbox) {
         const std::string moved = sandbox.DriveC() + ".moved";
         ASSERT_EQ(::rename(sandbox.DriveC().c_str(), moved.c_str()), 0);
         ASSERT_EQ(::symlink(moved.c_str(), sandbox.DriveC().c_str()), 0);
       },
       " 3 file(s) not renamed, 2 still read-only.", 3, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    testing_files::Sandbox sandbox;
    InitConsole();
    harness::WriteFile(sandbox.InWork("FOUND.1"), "one", 0444);
    harness::WriteFile(sandbox.InWork("FOUND.2"), "two", 0444);
    harness::WriteFile(sandbox.InWork("FOUND.3"), "three");
    WorkDir = WorkDirOf(sandbox.Work());
    ShowProgress = false;
    ReadOnlyFound = false;
    FileCount = 0;
    ReadOnlyCount = 0;
    RenameFailures = 0;
    ReadOnlyKept = 0;
    {
      QuietOutput quiet;
      ASSERT_TRUE(TakeDriveC());
      ASSERT_TRUE(ScanDirectory());
    }
    ASSERT_EQ(TotalCount, 3);
    ASSERT_EQ(ReadOnlyCount, 2);
    test.Between(sandbox);
    {
      QuietOutput quiet;
      RepairReadOnly();
      RenamePass();
    }
    EXPECT_EQ(std::string(View(NotDoneLine())), test.NotDone);
    {
      QuietOutput quiet;
      FinishRun();
    }
    // What was done is what the line does not name.
    std::size_t left = 0;
    std::size_t readOnly = 0;
    for (const auto& [name, entry] : hostile::StateOf(sandbox.Work())) {
      if (name.starts_with("FOUND")) ++left;
      if (entry.Mode == 0444) ++readOnly;
    }
    EXPECT_EQ(left, test.Left);
    EXPECT_EQ(readOnly, test.ReadOnly);
    ::chmod(sandbox.DriveC().c_str(), 0700);
  }
}

// The end of a run gives drive C: back while the process still lives: any
// other holder can take its lock at once.
TEST(FinishRun, GivesTheLockBackWhileTheProcessLives) {
  testing_files::Sandbox sandbox;
  InitConsole();
  WorkDir = WorkDirOf(sandbox.Work());
  ShowProgress = false;
  {
    QuietOutput quiet;
    ASSERT_TRUE(TakeDriveC());
  }
  // A lock of its own open of the directory, as another process takes it.
  const int other = ::open(sandbox.DriveC().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "held during the run";
  {
    QuietOutput quiet;
    FinishRun();
  }
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "given back at the end";
  ::close(other);
}

}  // namespace
