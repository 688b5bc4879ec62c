#include "host/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/hostpath.h"
#include "host/test_sandbox.h"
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

}  // namespace
