#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
// the invalid-handle code, so every code but 0 ends the scan.
TEST(ScanDirectory, EndsOnAnySearchCodeButZero) {
  testing_files::Sandbox sandbox;
  InitConsole();
  {
    QuietOutput quiet;
    WorkDir = MakeShort("Z:\\no such directory here\\at all");
    ShowProgress = true;
    FileCount = 0;
    CreateLists();
    EXPECT_TRUE(ScanDirectory());
  }
  EXPECT_NE(FirstSearchResult, 0);
  EXPECT_NE(FirstSearchResult, ERROR_NO_MORE_FILES);
  EXPECT_EQ(FileCount, 0);
  EXPECT_EQ(TotalCount, 0);
}

}  // namespace
