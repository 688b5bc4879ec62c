// Read-only opens of existing files are deferred to the first read; the
// current directory as reported is reached through its own descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "host/foundentry.h"
#include "host/hostpath.h"
#include "host/os2.h"
#include "host/paths.h"
#include "host/test_sandbox.h"

namespace {

constexpr ULONG ReadOnlyMode = OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE;
constexpr ULONG OpenExistingFlags = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW;

APIRET OpenForReading(const std::string& name, HFILE& handle) {
  ULONG action = 0;
  return DosOpen(name.c_str(), &handle, &action, 0, FILE_NORMAL, OpenExistingFlags, ReadOnlyMode,
                 nullptr);
}

TEST(DeferredOpen, ReadsTheFileItsOpenFound) {
  testing_files::Sandbox sandbox;
  harness::WriteFile(sandbox.InWork("FOUND.1"), "content", 0444);
  harness::WriteFile(sandbox.InWork("other"), "other content");

  // The status is there at once; the file is read at the first read.
  HFILE handle = 0;
  ASSERT_EQ(OpenForReading("FOUND.1", handle), NO_ERROR);
  FILESTATUS3 status{};
  ASSERT_EQ(DosQueryFileInfo(handle, FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.cbFile, 7u);
  EXPECT_EQ(status.attrFile, FILE_READONLY | FILE_ARCHIVED);
  std::array<char, 16> buffer{};
  ULONG got = 0;
  ASSERT_EQ(DosRead(handle, buffer.data(), buffer.size(), &got), NO_ERROR);
  EXPECT_EQ(std::string(buffer.data(), got), "content");
  ULONG written = 0;
  EXPECT_NE(DosWrite(handle, "x", 1, &written), NO_ERROR) << "opened for reading only";
  EXPECT_EQ(DosClose(handle), NO_ERROR);
  EXPECT_EQ(DosClose(handle), ERROR_INVALID_HANDLE);

  // Another file put in its place before the first read is not read.
  ASSERT_EQ(OpenForReading("FOUND.1", handle), NO_ERROR);
  ASSERT_EQ(rename(sandbox.InWork("other").c_str(), sandbox.InWork("FOUND.1").c_str()), 0);
  EXPECT_EQ(DosRead(handle, buffer.data(), buffer.size(), &got), ERROR_ACCESS_DENIED);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(DosClose(handle), NO_ERROR);
}

struct RefusedCase {
  const char* Name;
  APIRET Expected;
};

TEST(DeferredOpen, RefusesWhatAnOpenWouldRefuse) {
  testing_files::Sandbox sandbox;
  ASSERT_EQ(mkfifo(sandbox.InWork("FOUND.FIFO").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(sandbox.InWork("FOUND.DIR").c_str(), 0755), 0);
  harness::WriteFile(sandbox.InWork("target"), "target");
  ASSERT_EQ(symlink("target", sandbox.InWork("FOUND.LNK").c_str()), 0);
  const RefusedCase cases[] = {
      {"FOUND.FIFO", ERROR_ACCESS_DENIED},
      {"FOUND.DIR", ERROR_ACCESS_DENIED},
      {"FOUND.LNK", ERROR_ACCESS_DENIED},
      {"FOUND.NONE", ERROR_FILE_NOT_FOUND},
      {"NODIR\\FOUND.1", ERROR_PATH_NOT_FOUND},
  };
  for (const RefusedCase& test : cases) {
    HFILE handle = 0;
    EXPECT_EQ(OpenForReading(test.Name, handle), test.Expected) << test.Name;
  }
}

// A handle that every case opens before its search, for the calls in
// between that act through a handle: to another file or to FOUND.1 itself,
// opened by DosOpen, or to another file opened behind the host's back.
HFILE Other = 0;
enum class Handle { Other, Itself, OtherUnknown };

struct RecallCase {
  const char* What;
  const char* Pattern;  // the search's, in the working directory
  bool FullPath;        // the query names FOUND.1 by its full path
  Handle Through;
  void (*Between)();
  APIRET Result;
  ULONG Size;
  ULONG Attributes;
};

// The entry a search step delivered answers the attribute query of the
// same name in the same directory (the file was changed behind the host's
// back in every case, so an answer from the search shows). Any host call in
// between that could change that name, or read that file, makes the query
// ask the file system again, and so does a search in another directory.
TEST(DeferredOpen, TheSearchAnswersUntilTheNameMayHaveChanged) {
  constexpr ULONG Stale = 3;  // FOUND.1 as the search saw it
  constexpr ULONG Fresh = 7;  // as it is now: read-only too
  const auto write = [] {
    ULONG done = 0;
    ASSERT_EQ(DosWrite(Other, "x", 1, &done), NO_ERROR);
  };
  const auto read = [] {
    char byte = 0;
    ULONG done = 0;
    ASSERT_EQ(DosRead(Other, &byte, 1, &done), NO_ERROR);
  };
  const auto resize = [] { ASSERT_EQ(DosSetFileSize(Other, 5), NO_ERROR); };
  constexpr ULONG ReadOnly = FILE_READONLY | FILE_ARCHIVED;
  const RecallCase cases[] = {
      {"nothing, bare name", "FOUND*", false, Handle::Other, [] {}, NO_ERROR, Stale, FILE_ARCHIVED},
      {"nothing, full path", "FOUND*", true, Handle::Other, [] {}, NO_ERROR, Stale, FILE_ARCHIVED},
      {"the search was in another directory", "sub\\FOUND*", false, Handle::Other, [] {}, NO_ERROR,
       Fresh, ReadOnly},
      {"DosMove of it", "FOUND*", false, Handle::Other,
       [] { ASSERT_EQ(DosMove("FOUND.1", "moved"), NO_ERROR); }, ERROR_FILE_NOT_FOUND, 0, 0},
      {"DosDelete of it", "FOUND*", false, Handle::Other,
       [] { ASSERT_EQ(DosDelete("FOUND.1"), NO_ERROR); }, ERROR_FILE_NOT_FOUND, 0, 0},
      {"DosSetPathInfo on it", "FOUND*", false, Handle::Other,
       [] {
         FILESTATUS3 status{};
         ASSERT_EQ(DosQueryPathInfo("FOUND.1", FIL_STANDARD, &status, sizeof status), NO_ERROR);
         status.attrFile = FILE_ARCHIVED;
         ASSERT_EQ(DosSetPathInfo("FOUND.1", FIL_STANDARD, &status, sizeof status, DSPI_WRTTHRU),
                   NO_ERROR);
       },
       NO_ERROR, Fresh, FILE_ARCHIVED},
      {"DosOpen creating a file", "FOUND*", false, Handle::Other,
       [] {
         HFILE handle = 0;
         ULONG action = 0;
         ASSERT_EQ(DosOpen("new", &handle, &action, 0, FILE_NORMAL, 0x12, 0x42, nullptr), NO_ERROR);
         DosClose(handle);
       },
       NO_ERROR, Fresh, ReadOnly},
      {"a search started again", "FOUND*", false, Handle::Other,
       [] {
         HDIR handle = HDIR_CREATE;
         FILEFINDBUF3 found{};
         ULONG count = 1;
         DosFindFirst("NOTHING*", &handle, FILE_DIRECTORY, &found, sizeof found, &count,
                      FIL_STANDARD);
       },
       NO_ERROR, Fresh, ReadOnly},
      // Through a handle: only one that DosOpen opened on another file
      // leaves the entry as it is (the lists, written while the scan goes).
      {"DosWrite to another file", "FOUND*", false, Handle::Other, write, NO_ERROR, Stale,
       FILE_ARCHIVED},
      {"DosWrite to it", "FOUND*", false, Handle::Itself, write, NO_ERROR, Fresh, ReadOnly},
      {"DosWrite to a handle DosOpen did not open", "FOUND*", false, Handle::OtherUnknown, write,
       NO_ERROR, Fresh, ReadOnly},
      {"DosRead of another file", "FOUND*", false, Handle::Other, read, NO_ERROR, Stale,
       FILE_ARCHIVED},
      {"DosRead of it", "FOUND*", false, Handle::Itself, read, NO_ERROR, Fresh, ReadOnly},
      {"DosSetFileSize of another file", "FOUND*", false, Handle::Other, resize, NO_ERROR, Stale,
       FILE_ARCHIVED},
      {"DosSetFileSize of it", "FOUND*", false, Handle::Itself, resize, NO_ERROR, 5, ReadOnly},
  };
  for (const RecallCase& test : cases) {
    testing_files::Sandbox sandbox;
    std::array<BYTE, 4096> text{};
    ULONG length = text.size();
    ASSERT_EQ(DosQueryCurrentDir(0, text.data(), &length), NO_ERROR);
    const std::string workDir = "Z:\\" + std::string(reinterpret_cast<char*>(text.data()));
    harness::WriteFile(sandbox.InWork("FOUND.1"), "abc");
    ASSERT_EQ(mkdir(sandbox.InWork("sub").c_str(), 0755), 0);
    harness::WriteFile(sandbox.InWork("sub/FOUND.1"), "z");
    harness::WriteFile(sandbox.InWork("other"), "other");
    ULONG action = 0;
    if (test.Through == Handle::OtherUnknown) {
      Other = static_cast<HFILE>(open(sandbox.InWork("other").c_str(), O_RDWR | O_CLOEXEC));
    } else {
      const char* name = test.Through == Handle::Itself ? "FOUND.1" : "other";
      ASSERT_EQ(DosOpen(name, &Other, &action, 0, FILE_NORMAL, 0x01, 0x42, nullptr), NO_ERROR);
    }

    HDIR search = HDIR_CREATE;
    FILEFINDBUF3 found{};
    ULONG count = 1;
    ASSERT_EQ(DosFindFirst(test.Pattern, &search, FILE_DIRECTORY, &found, sizeof found, &count,
                           FIL_STANDARD),
              NO_ERROR)
        << test.What;
    DosFindClose(search);
    // Behind the host's back: longer, and read-only.
    harness::WriteFile(sandbox.InWork("FOUND.1"), "abcdefg", 0444);
    test.Between();

    const std::string query = test.FullPath ? workDir + "\\FOUND.1" : "FOUND.1";
    // The scan's shortcut answers a bare name exactly where the open
    // answers from the search, and with the same word.
    const bool fromSearch = test.Result == NO_ERROR && test.Size == Stale;
    const host::FoundAttributes recalled = host::FoundEntryAttributes(query);
    EXPECT_EQ(recalled.Answered, fromSearch && !test.FullPath) << test.What;
    if (recalled.Answered) {
      EXPECT_EQ(recalled.Result, NO_ERROR) << test.What;
      EXPECT_EQ(recalled.Attributes, test.Attributes) << test.What;
    }
    HFILE handle = 0;
    EXPECT_EQ(OpenForReading(query, handle), test.Result) << test.What;
    if (test.Result == NO_ERROR) {
      FILESTATUS3 status{};
      ASSERT_EQ(DosQueryFileInfo(handle, FIL_STANDARD, &status, sizeof status), NO_ERROR);
      EXPECT_EQ(status.cbFile, test.Size) << test.What;
      EXPECT_EQ(status.attrFile, test.Attributes) << test.What;
      EXPECT_EQ(DosClose(handle), NO_ERROR);
    }
    DosClose(Other);
  }
}

TEST(CurrentDirectory, FullPathsInsideItStayInTheDirectoryReported) {
  testing_files::Sandbox sandbox;
  std::array<BYTE, 4096> text{};
  ULONG length = text.size();
  ASSERT_EQ(DosQueryCurrentDir(0, text.data(), &length), NO_ERROR);
  const std::string workDir = "Z:\\" + std::string(reinterpret_cast<char*>(text.data()));
  harness::WriteFile(sandbox.InWork("FOUND.1"), "one");

  // The reported directory moves away and another takes its place.
  const std::string moved = sandbox.Root() + "/moved";
  ASSERT_EQ(rename(sandbox.Work().c_str(), moved.c_str()), 0);
  ASSERT_EQ(mkdir(sandbox.Work().c_str(), 0755), 0);
  harness::WriteFile(sandbox.InWork("FOUND.1"), "impostor");
  EXPECT_EQ(DosMove((workDir + "\\FOUND.1").c_str(), (workDir + "\\1").c_str()), NO_ERROR);
  EXPECT_EQ(harness::ReadFile(moved + "/1"), "one");
  EXPECT_EQ(harness::ReadFile(sandbox.InWork("FOUND.1")), "impostor");

  // The directory itself, and paths outside it, are taken as they stand.
  host::HostPath path;
  ASSERT_EQ(host::TranslatePath(workDir, path), NO_ERROR);
  EXPECT_EQ(path.Dir, AT_FDCWD);
  ASSERT_EQ(host::TranslatePath("Z:\\tmp\\FOUND.1", path), NO_ERROR);
  EXPECT_EQ(path.Dir, AT_FDCWD);
  EXPECT_EQ(path.Path, "/tmp/FOUND.1");
  ASSERT_EQ(host::TranslatePath(workDir + "\\sub\\FOUND.1", path), NO_ERROR);
  EXPECT_NE(path.Dir, AT_FDCWD);
  EXPECT_EQ(path.Path, "sub/FOUND.1");
}

}  // namespace
