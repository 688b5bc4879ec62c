/*
 * Checks how OS/2 names become host paths: the text that results, the directory descriptor it is
 * relative to, and the code for each refused name. Two table-driven tests run their rows through
 * TranslatePath, one for drives and separators, one for names around a noted current directory; a
 * third tries the length limits and a NUL. The noted directory is static state of the process, so
 * it outlasts the test that notes it.
 */
#include "host/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "host/hostpath.h"
#include "host/test_sandbox.h"
#include "tests/support/hostile.h"

namespace {

using testing_files::Sandbox;

// One row of the first table. HostPath is compared only when Result is NO_ERROR.
struct TranslateCase {
  const char* Os2Path;
  APIRET Result;
  bool OnDriveC;  // relative to drive C:'s directory, else to AT_FDCWD
  const char* HostPath;
};

TEST(TranslatePath, DrivesSeparatorsAndRelativeNames) {
  Sandbox sandbox;
  // On C: dots are resolved by the text: in "C:\a\.\..\b" the "." goes, ".." cancels "a", and "b"
  // is left. Without drive C: they stay, so "..\x" gives "../x". "Z:" leaves no text behind the
  // drive, and CollapseSeparators then writes ".".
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
    // A refused name may leave the path partly filled: for "A:\x" the drive letter is already
    // stored when the error returns.
    if (test.Result != NO_ERROR) continue;
    EXPECT_EQ(path.Path, test.HostPath) << test.Os2Path;
    EXPECT_EQ(path.Drive, test.OnDriveC ? 'C' : 'Z') << test.Os2Path;
    if (test.OnDriveC) {
      // AT_FDCWD and an empty descriptor are both negative, so the equality below alone would not
      // show that a directory is open.
      EXPECT_GE(path.Dir, 0) << test.Os2Path;
      EXPECT_EQ(path.Dir, path.DriveDir.Get()) << test.Os2Path;
    } else {
      // Holds for "/tmp/x" as long as /tmp is not the noted directory; otherwise RebaseOnReported
      // would give "x" under its descriptor.
      EXPECT_EQ(path.Dir, AT_FDCWD) << test.Os2Path;
    }
  }
}

TEST(TranslatePath, RefusesNamesItCannotCarry) {
  Sandbox sandbox;
  host::HostPath path;
  // 255 bytes still take the short way for bare names. One more is left to the general way, whose
  // first check refuses it.
  EXPECT_EQ(host::TranslatePath(std::string(255, 'a'), path), NO_ERROR);
  EXPECT_EQ(host::TranslatePath(std::string(256, 'a'), path), ERROR_FILENAME_EXCED_RANGE);
  // The explicit length keeps the NUL and the "b"; built from the literal alone, the string would
  // end after "a".
  EXPECT_EQ(host::TranslatePath(std::string("a\0b", 3), path), ERROR_INVALID_NAME);

  // Drive C:'s own path counts: deep enough, a name on it passes PATH_MAX.
  // Drive C: lies at 3,911 bytes, whatever the length of the temporary
  // directory's path.
  const std::string deep = hostile::MakeDeepDirectory(sandbox.Root(), 3900);
  // "/tolvanix/C" adds 11 bytes to the 3,900 of the base directory, which makes the 3,911.
  ASSERT_EQ(setenv("XDG_STATE_HOME", deep.c_str(), 1), 0);
  EXPECT_EQ(host::TranslatePath("C:\\short", path), NO_ERROR);
  // The name is only 253 bytes and passes the first limit; 3,911 + 1 + 250 = 4,162 bytes of host
  // path exceed Linux's PATH_MAX of 4,096.
  EXPECT_EQ(host::TranslatePath("C:\\" + std::string(250, 'n'), path), ERROR_FILENAME_EXCED_RANGE);
}

// Which directory the resulting path must be relative to.
enum class Under { Noted, CurrentDir, DriveC };

// The texts are std::string because some rows are computed and some hold a NUL. In a refused row
// Dir and HostPath are not looked at.
struct InsideCase {
  const char* What;
  std::string Os2Path;  // "@" stands for the noted directory as an OS/2 path: \a\b
  APIRET Result;
  Under Dir;
  std::string HostPath;  // "@" stands for the noted directory's host path: /a/b
};

// A path inside the current directory that DosQueryCurrentDir noted: a
// bare name behind it is taken under the directory's descriptor straight
// away. The table holds what that short way must give and what it must
// leave to the general way: the same host path and the same refusals.
TEST(TranslatePath, NamesInsideTheNotedCurrentDirectory) {
  Sandbox sandbox;
  char cwd[PATH_MAX] = {};
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string current = cwd;
  std::string os2Current = current;
  for (char& c : os2Current) c = c == '/' ? '\\' : c;
  // Leaves room for the names added below. The fill lengths are unsigned, so a directory of more
  // than 252 bytes would wrap them round to huge values.
  ASSERT_LT(os2Current.size(), 200u);
  // NoteCurrentDir opens "." itself, so the text passed must be the path of the process's real
  // current directory.
  host::NoteCurrentDir(current);
  ASSERT_GE(host::NotedCurrentDir(), 0);
  // The 3 is "Z:" and the separator behind the directory. With a directory of 20 bytes the fill is
  // 232, and 2 + 20 + 1 + 232 = 255.
  const std::string fill255(255 - os2Current.size() - 3, 'n');
  const std::string fill256(256 - os2Current.size() - 3, 'n');

  // Rows such as "C:x", "." or "a\b" behind the directory are not plain names, so the general way
  // takes them and rebases the result. The directory itself has nothing behind it to rebase and
  // keeps its full path, and "@x" only shares its beginning.
  const InsideCase cases[] = {
      {"bare name", "Z:@\\FOUND.000", NO_ERROR, Under::Noted, "FOUND.000"},
      {"small drive letter", "z:@\\FOUND.000", NO_ERROR, Under::Noted, "FOUND.000"},
      {"no drive", "@\\x", NO_ERROR, Under::Noted, "x"},
      {"blanks and dots", "Z:@\\ a b .c.", NO_ERROR, Under::Noted, " a b .c."},
      {"a drive letter behind it", "Z:@\\C:x", NO_ERROR, Under::Noted, "C:x"},
      {"exactly 255 bytes", "Z:@\\" + fill255, NO_ERROR, Under::Noted, fill255},
      {"dot", "Z:@\\.", NO_ERROR, Under::Noted, "."},
      {"dot dot", "Z:@\\..", NO_ERROR, Under::Noted, ".."},
      {"a subdirectory", "Z:@\\a\\b", NO_ERROR, Under::Noted, "a/b"},
      {"a slash in the name", "Z:@\\a/b", NO_ERROR, Under::Noted, "a/b"},
      {"slash behind the directory", "Z:@/x", NO_ERROR, Under::Noted, "x"},
      {"a run of separators", "Z:@\\\\x", NO_ERROR, Under::Noted, "x"},
      {"a trailing separator", "Z:@\\x\\", NO_ERROR, Under::Noted, "x"},
      {"the directory itself", "Z:@\\", NO_ERROR, Under::CurrentDir, "@"},
      {"the directory without separator", "Z:@", NO_ERROR, Under::CurrentDir, "@"},
      {"a longer name of the directory", "Z:@x\\y", NO_ERROR, Under::CurrentDir, "@x/y"},
      {"on drive C:", "C:@\\x", NO_ERROR, Under::DriveC, "@/x"},
      {"a missing drive", "D:@\\x", ERROR_INVALID_DRIVE, Under::Noted, ""},
      {"a letter that is no drive", "1:@\\x", NO_ERROR, Under::CurrentDir, "1:@/x"},
      {"over 255 bytes", "Z:@\\" + fill256, ERROR_FILENAME_EXCED_RANGE, Under::Noted, ""},
      {"a NUL in the name", "Z:@\\a" + std::string(1, '\0') + "b", ERROR_INVALID_NAME, Under::Noted,
       ""},
      // A name alone is the current directory's, as it always was: never
      // taken under the noted descriptor.
      {"a name alone", "FOUND.000", NO_ERROR, Under::CurrentDir, "FOUND.000"},
      {"a name alone of 255 bytes", std::string(255, 'b'), NO_ERROR, Under::CurrentDir,
       std::string(255, 'b')},
      {"a name alone over 255 bytes", std::string(256, 'b'), ERROR_FILENAME_EXCED_RANGE,
       Under::CurrentDir, ""},
      {"dot alone", ".", NO_ERROR, Under::CurrentDir, "."},
      {"dot dot alone", "..", NO_ERROR, Under::CurrentDir, ".."},
      {"a dot name alone", ".x", NO_ERROR, Under::CurrentDir, ".x"},
      {"a name in a subdirectory", "a\\b", NO_ERROR, Under::CurrentDir, "a/b"},
      {"a name with a leading separator", "\\b", NO_ERROR, Under::CurrentDir, "/b"},
      {"a drive and a name", "C:x", NO_ERROR, Under::DriveC, "x"},
      {"drive Z: and a name", "Z:x", NO_ERROR, Under::CurrentDir, "x"},
      {"a letter that is no drive and a name", "1:x", NO_ERROR, Under::CurrentDir, "1:x"},
      {"a NUL in a name alone", std::string("a\0b", 3), ERROR_INVALID_NAME, Under::CurrentDir, ""},
  };
  for (const InsideCase& test : cases) {
    std::string os2Path = test.Os2Path;
    // Replaced once, not in a loop, so an "@" in the real directory's name does no harm.
    if (const std::size_t at = os2Path.find('@'); at != std::string::npos) {
      os2Path.replace(at, 1, os2Current);
    }
    std::string expected = test.HostPath;
    if (const std::size_t at = expected.find('@'); at != std::string::npos) {
      // Paths on C: are relative to the drive's directory, so the leading slash goes: "/a/b" is
      // expected as "a/b".
      expected.replace(at, 1, test.Dir == Under::DriveC ? current.substr(1) : current);
    }
    host::HostPath path;
    ASSERT_EQ(host::TranslatePath(os2Path, path), test.Result) << test.What;
    if (test.Result != NO_ERROR) continue;
    EXPECT_EQ(path.Path, expected) << test.What;
    switch (test.Dir) {
      case Under::Noted:
        // The very descriptor that NoteCurrentDir keeps, not a copy: the path only borrows it.
        EXPECT_EQ(path.Dir, host::NotedCurrentDir()) << test.What;
        // True only if NoteCurrentDir's fstat succeeded, so that the device and inode were passed
        // on too.
        EXPECT_TRUE(path.DirKnown) << test.What;
        EXPECT_EQ(path.Drive, 'Z') << test.What;
        break;
      case Under::CurrentDir:
        EXPECT_EQ(path.Dir, AT_FDCWD) << test.What;
        // No descriptor was noted for this path, so StartPath's cleared identity must remain.
        EXPECT_FALSE(path.DirKnown) << test.What;
        EXPECT_EQ(path.Drive, 'Z') << test.What;
        break;
      case Under::DriveC:
        EXPECT_EQ(path.Dir, path.DriveDir.Get()) << test.What;
        EXPECT_EQ(path.Drive, 'C') << test.What;
        break;
    }
  }
}

}  // namespace
