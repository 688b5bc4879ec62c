#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "host/test_sandbox.h"
#include "platform/console.h"
#include "run/runstate.h"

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
    ShortString newName = MakeShort("unchanged");
    EXPECT_EQ(NewNameFor(MakeShort(test.Name), newName), test.Renamed) << test.Name;
    if (test.Renamed) {
      EXPECT_EQ(std::string(View(newName)), test.NewName) << test.Name;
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
