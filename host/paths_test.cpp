#include "host/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "host/drivec.h"
#include "host/hostpath.h"
#include "host/test_sandbox.h"
#include "host/uniquefd.h"
#include "host/wildcard.h"
#include "tests/support/hostile.h"

namespace {

using testing_files::Sandbox;

struct TranslateCase {
  const char* Os2Path;
  APIRET Result;
  bool OnDriveC;  // relative to drive C:'s directory, else to AT_FDCWD
  const char* HostPath;
};

TEST(TranslatePath, DrivesSeparatorsAndRelativeNames) {
  Sandbox sandbox;
  const TranslateCase cases[] = {
      {"C:\\$$prot$$.txt", NO_ERROR, true, "$$prot$$.txt"},
      {"C:\\\\FOUND*", NO_ERROR, true, "FOUND*"},
      {"c:/a//b\\\\c\\", NO_ERROR, true, "a/b/c"},
      {"C:", NO_ERROR, true, "."},
      {"C:\\", NO_ERROR, true, "."},
      {"C:name", NO_ERROR, true, "name"},
      {"C:\\..\\..\\x", NO_ERROR, true, "x"},
      {"C:\\a\\.\\..\\b", NO_ERROR, true, "b"},
      {"Z:\\tmp\\x", NO_ERROR, false, "/tmp/x"},
      {"z:/", NO_ERROR, false, "/"},
      {"\\tmp", NO_ERROR, false, "/tmp"},
      {"//tmp//x/", NO_ERROR, false, "/tmp/x"},
      {"FOUND*", NO_ERROR, false, "FOUND*"},
      {"sub\\f", NO_ERROR, false, "sub/f"},
      {"Z:sub", NO_ERROR, false, "sub"},
      {"..\\x", NO_ERROR, false, "../x"},
      {"Z:", NO_ERROR, false, "."},
      {"A:\\x", ERROR_INVALID_DRIVE, false, ""},
      {"D:x", ERROR_INVALID_DRIVE, false, ""},
      {"y:\\", ERROR_INVALID_DRIVE, false, ""},
      {"", ERROR_FILE_NOT_FOUND, false, ""},
  };
  for (const TranslateCase& test : cases) {
    host::HostPath path;
    ASSERT_EQ(host::TranslatePath(test.Os2Path, path), test.Result) << test.Os2Path;
    if (test.Result != NO_ERROR) continue;
    EXPECT_EQ(path.Path, test.HostPath) << test.Os2Path;
    EXPECT_EQ(path.Drive, test.OnDriveC ? 'C' : 'Z') << test.Os2Path;
    if (test.OnDriveC) {
      EXPECT_GE(path.Dir, 0) << test.Os2Path;
      EXPECT_EQ(path.Dir, path.DriveDir.Get()) << test.Os2Path;
    } else {
      EXPECT_EQ(path.Dir, AT_FDCWD) << test.Os2Path;
    }
  }
}

TEST(TranslatePath, RefusesNamesItCannotCarry) {
  Sandbox sandbox;
  host::HostPath path;
  EXPECT_EQ(host::TranslatePath(std::string(255, 'a'), path), NO_ERROR);
  EXPECT_EQ(host::TranslatePath(std::string(256, 'a'), path), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(host::TranslatePath(std::string("a\0b", 3), path), ERROR_INVALID_NAME);

  // Drive C:'s own path counts: deep enough, a name on it passes PATH_MAX.
  // Drive C: lies at 3,911 bytes, whatever the length of the temporary
  // directory's path.
  const std::string deep = hostile::MakeDeepDirectory(sandbox.Root(), 3900);
  ASSERT_EQ(setenv("XDG_STATE_HOME", deep.c_str(), 1), 0);
  EXPECT_EQ(host::TranslatePath("C:\\short", path), NO_ERROR);
  EXPECT_EQ(host::TranslatePath("C:\\" + std::string(250, 'n'), path), ERROR_FILENAME_EXCED_RANGE);
}

TEST(DriveC, IsCreatedPrivateOnFirstUse) {
  Sandbox sandbox;
  host::UniqueFd drive;
  ASSERT_EQ(host::OpenDriveC(drive), NO_ERROR);
  EXPECT_EQ(harness::Mode(sandbox.DriveC()), 0700u);
  EXPECT_EQ(harness::Mode(sandbox.State() + "/tolvanix"), 0700u);

  // XDG_STATE_HOME not absolute: the home directory's state directory.
  ASSERT_EQ(setenv("XDG_STATE_HOME", "relative/state", 1), 0);
  ASSERT_EQ(setenv("HOME", (sandbox.Root() + "/home").c_str(), 1), 0);
  ASSERT_EQ(host::OpenDriveC(drive), NO_ERROR);
  for (const char* made : {"/home", "/home/.local", "/home/.local/state",
                           "/home/.local/state/tolvanix", "/home/.local/state/tolvanix/C"}) {
    EXPECT_EQ(harness::Mode(sandbox.Root() + made), 0700u) << made;
  }

  // Neither variable usable: no drive C:. (An unset HOME would be taken
  // from the password database: the real home, never used in a test.)
  ASSERT_EQ(unsetenv("XDG_STATE_HOME"), 0);
  ASSERT_EQ(setenv("HOME", "relative/home", 1), 0);
  EXPECT_EQ(host::OpenDriveC(drive), ERROR_INVALID_DRIVE);
  host::HostPath path;
  EXPECT_EQ(host::TranslatePath("C:\\x", path), ERROR_INVALID_DRIVE);
}

// Each case spoils drive C:'s directory in one way; the drive is then
// missing for every operation, and usable again once put right.
TEST(DriveC, IsUsedOnlyWhileARealPrivateDirectoryOfTheUser) {
  struct SpoilCase {
    const char* What;
    void (*Spoil)(const std::string& driveC, const std::string& root);
    bool NeedsRoot = false;
  };
  const SpoilCase cases[] = {
      {"symbolic link to a private directory",
       [](const std::string& driveC, const std::string& root) {
         ASSERT_EQ(mkdir((root + "/elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(rmdir(driveC.c_str()), 0);
         ASSERT_EQ(symlink((root + "/elsewhere").c_str(), driveC.c_str()), 0);
       }},
      {"group-writable", [](const std::string& driveC,
                            const std::string&) { ASSERT_EQ(chmod(driveC.c_str(), 0770), 0); }},
      {"writable by others", [](const std::string& driveC,
                                const std::string&) { ASSERT_EQ(chmod(driveC.c_str(), 0703), 0); }},
      {"a regular file",
       [](const std::string& driveC, const std::string&) {
         ASSERT_EQ(rmdir(driveC.c_str()), 0);
         harness::WriteFile(driveC, "x", 0600);
       }},
      // Another owner is made with chown, as root.
      {"owned by another user",
       [](const std::string& driveC, const std::string&) {
         ASSERT_EQ(chown(driveC.c_str(), geteuid() + 12345, static_cast<gid_t>(-1)), 0);
       },
       true},
  };
  harness::RootParts root;
  for (const SpoilCase& test : cases) {
    if (test.NeedsRoot && !root.Allowed(std::string("drive C: ") + test.What)) continue;
    Sandbox sandbox;
    host::UniqueFd drive;
    ASSERT_EQ(host::OpenDriveC(drive), NO_ERROR) << test.What;
    drive.Reset();
    test.Spoil(sandbox.DriveC(), sandbox.Root());
    EXPECT_EQ(host::OpenDriveC(drive), ERROR_INVALID_DRIVE) << test.What;
    HFILE handle = 0;
    ULONG action = 0;
    EXPECT_EQ(DosOpen("C:\\$$prot$$.txt", &handle, &action, 0, FILE_ARCHIVED, 0x12, 0x42, nullptr),
              ERROR_INVALID_DRIVE)
        << test.What;
    EXPECT_EQ(DosDelete("C:\\x"), ERROR_INVALID_DRIVE) << test.What;
    EXPECT_FALSE(harness::Exists(sandbox.Root() + "/elsewhere/$$prot$$.txt")) << test.What;
  }

  // Read access by group and others is no reason to refuse.
  Sandbox sandbox;
  host::UniqueFd drive;
  ASSERT_EQ(host::OpenDriveC(drive), NO_ERROR);
  ASSERT_EQ(chmod(sandbox.DriveC().c_str(), 0755), 0);
  EXPECT_EQ(host::OpenDriveC(drive), NO_ERROR);
  ASSERT_EQ(chmod(sandbox.DriveC().c_str(), 0775), 0);
  EXPECT_EQ(host::OpenDriveC(drive), ERROR_INVALID_DRIVE);
  ASSERT_EQ(chmod(sandbox.DriveC().c_str(), 0700), 0);
  EXPECT_EQ(host::OpenDriveC(drive), NO_ERROR);
  root.Report();
}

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

}  // namespace
