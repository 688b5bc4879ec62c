// The attribute query of the entry a search step delivered, answered from
// that step by its bare name: it answers only for a name that the open
// would take as that very entry, and then exactly as the open, the query
// and the close do.
#include "host/foundentry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "host/os2.h"
#include "host/test_sandbox.h"

namespace {

constexpr ULONG ReadOnlyMode = OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE;
constexpr ULONG OpenExistingFlags = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW;

// What the open, the query and the close give for `name`.
void OpenAndQuery(const std::string& name, APIRET& result, ULONG& attributes) {
  HFILE handle = 0;
  ULONG action = 0;
  attributes = 0;
  result = DosOpen(name.c_str(), &handle, &action, 0, FILE_NORMAL, OpenExistingFlags, ReadOnlyMode,
                   nullptr);
  if (result != NO_ERROR) return;
  FILESTATUS3 status{};
  result = DosQueryFileInfo(handle, FIL_STANDARD, &status, sizeof status);
  if (result == NO_ERROR) attributes = status.attrFile;
  EXPECT_EQ(DosClose(handle), NO_ERROR) << name;
}

// One step of a search for `pattern` (mask: everything), left open so that
// its entry stays the one remembered; the name it delivered.
std::string SearchOne(const std::string& pattern) {
  HDIR search = HDIR_CREATE;
  FILEFINDBUF3 found{};
  ULONG count = 1;
  EXPECT_EQ(
      DosFindFirst(pattern.c_str(), &search, 0x37, &found, sizeof found, &count, FIL_STANDARD),
      NO_ERROR)
      << pattern;
  DosFindClose(search);
  return found.achName;
}

// The start of a search that finds nothing: the entry is dropped.
void SearchNothing() {
  HDIR search = HDIR_CREATE;
  FILEFINDBUF3 found{};
  ULONG count = 1;
  EXPECT_EQ(
      DosFindFirst("NOTHING*.NONE", &search, 0x37, &found, sizeof found, &count, FIL_STANDARD),
      ERROR_NO_MORE_FILES);
}

struct NameCase {
  const char* What;
  const char* Pattern;  // the search's; it delivers one entry
  std::string Query;    // the name the query gives
  bool Answered;        // by the search's entry
};

const std::string LongName = "FOUND" + std::string(250, 'x');

TEST(FoundEntryAttributes, OnlyTheBareNameOfTheEntryItself) {
  const NameCase cases[] = {
      {"the entry's name", "FOUND.1", "FOUND.1", true},
      {"a name of 255 bytes", "FOUNDxx*", LongName, true},
      {"the name in other letter case", "FOUND.1", "found.1", false},
      {"one byte more", "FOUND.1", "FOUND.1 ", false},
      {"one byte less", "FOUND.1", "FOUND.", false},
      {"with a NUL behind", "FOUND.1", std::string("FOUND.1\0", 8), false},
      {"behind .\\", "FOUND.1", ".\\FOUND.1", false},
      {"behind ./", "FOUND.1", "./FOUND.1", false},
      {"behind a backslash", "FOUND.1", "\\FOUND.1", false},
      {"behind the drive", "FOUND.1", "Z:FOUND.1", false},
      {"empty", "FOUND.1", "", false},
      {".", "FOUND.1", ".", false},
      {"..", "FOUND.1", "..", false},
      // Names the open takes as other paths: a directory FOUND and x in
      // it, drive A:.
      {"an entry with a backslash", "FOUND?x", "FOUND\\x", false},
      {"an entry like a drive", "?:FOUND", "a:FOUND", false},
      {"the search was in another directory", "sub\\FOUND.1", "FOUND.1", false},
  };
  for (const NameCase& test : cases) {
    testing_files::Sandbox sandbox;
    harness::WriteFile(sandbox.InWork("FOUND.1"), "abc");
    harness::WriteFile(sandbox.InWork(LongName), "abc");
    harness::WriteFile(sandbox.InWork("FOUND\\x"), "abc");
    harness::WriteFile(sandbox.InWork("a:FOUND"), "abc");
    ASSERT_EQ(mkdir(sandbox.InWork("sub").c_str(), 0755), 0);
    harness::WriteFile(sandbox.InWork("sub/FOUND.1"), "abc");
    const std::string delivered = SearchOne(test.Pattern);
    EXPECT_FALSE(delivered.empty()) << test.What;
    // Behind the host's back: read-only now, so an answer from the
    // search shows.
    ASSERT_EQ(chmod(sandbox.InWork("FOUND.1").c_str(), 0444), 0);
    ASSERT_EQ(chmod(sandbox.InWork(LongName).c_str(), 0444), 0);

    const host::FoundAttributes found = host::FoundEntryAttributes(test.Query);
    EXPECT_EQ(found.Answered, test.Answered) << test.What;
    if (found.Answered) {
      EXPECT_EQ(found.Result, NO_ERROR) << test.What;
      EXPECT_EQ(found.Attributes, FILE_ARCHIVED) << test.What << ": as the search saw it";
      // The open answers from the same entry: the same.
      APIRET opened = 0;
      ULONG word = 0;
      OpenAndQuery(test.Query, opened, word);
      EXPECT_EQ(opened, found.Result) << test.What;
      EXPECT_EQ(word, found.Attributes) << test.What;
    }
  }
}

struct KindCase {
  const char* Name;
  void (*Make)(const std::string&);
};

// Every kind of entry a search delivers: the answer is the open's, a
// refusal for all but a regular file included.
TEST(FoundEntryAttributes, EveryKindAsTheOpenAnswers) {
  const KindCase cases[] = {
      {"FOUND.FILE", [](const std::string& n) { harness::WriteFile(n, "x", 0644); }},
      {"FOUND.RO", [](const std::string& n) { harness::WriteFile(n, "x", 0444); }},
      {".FOUND.HIDDEN", [](const std::string& n) { harness::WriteFile(n, "x", 0600); }},
      {"FOUND.EMPTY", [](const std::string& n) { harness::WriteFile(n, "", 0644); }},
      {"FOUND.DIR", [](const std::string& n) { ASSERT_EQ(mkdir(n.c_str(), 0755), 0); }},
      {"FOUND.FIFO", [](const std::string& n) { ASSERT_EQ(mkfifo(n.c_str(), 0644), 0); }},
      {"FOUND.LNK",
       [](const std::string& n) {
         harness::WriteFile(n + ".target", "x", 0444);
         ASSERT_EQ(symlink((n + ".target").c_str(), n.c_str()), 0);
       }},
  };
  for (const KindCase& test : cases) {
    testing_files::Sandbox sandbox;
    test.Make(sandbox.InWork(test.Name));
    // Nothing may wait on the FIFO: the time check below fails instead.
    const testing_files::FifoWatchdog watchdog(sandbox.InWork(test.Name));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(SearchOne(test.Name), test.Name);
    const host::FoundAttributes found = host::FoundEntryAttributes(test.Name);
    ASSERT_TRUE(found.Answered) << test.Name;
    // The same once the search's entry is gone: the open asks the file
    // system, which has not changed meanwhile.
    SearchNothing();
    APIRET opened = 0;
    ULONG word = 0;
    OpenAndQuery(test.Name, opened, word);
    EXPECT_EQ(found.Result, opened) << test.Name;
    EXPECT_EQ(found.Attributes, word) << test.Name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << test.Name;
  }
}

struct StepCase {
  const char* Pattern;
  ULONG Mask;
};

// The program's own step delivers what DosFindNext delivers: the same
// entries in the same order, with the same last write, size, attribute
// word and name, and the same end; nothing is touched when it fails.
TEST(FindNextEntry, DeliversWhatDosFindNextDelivers) {
  testing_files::Sandbox sandbox;
  harness::WriteFile(sandbox.InWork("FOUND.0"), "abc");
  harness::WriteFile(sandbox.InWork("FOUND.RO"), "x", 0444);
  harness::WriteFile(sandbox.InWork(".FOUND.H"), "x");
  harness::WriteFile(sandbox.InWork("FOUND.EMPTY"), "");
  harness::WriteFile(sandbox.InWork("found.small"), "x");
  harness::WriteFile(sandbox.InWork("OTHER"), "x");
  harness::WriteFile(sandbox.InWork(LongName), "x");
  ASSERT_EQ(mkdir(sandbox.InWork("FOUND.DIR").c_str(), 0755), 0);
  ASSERT_EQ(symlink("FOUND.0", sandbox.InWork("FOUND.LNK").c_str()), 0);
  // Written in 2001, read in 2011; and one of 3 GiB.
  harness::WriteFile(sandbox.InWork("FOUND.OLD"), "old");
  const struct timespec times[2] = {{1300000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, sandbox.InWork("FOUND.OLD").c_str(), times, 0), 0);
  ASSERT_EQ(truncate(sandbox.InWork("FOUND.0").c_str(), 3LL << 30), 0);
  const StepCase cases[] = {
      {"FOUND*", 0x10}, {"FOUND*", 0x00}, {"*", 0x37},
      {"F?UND*", 0x12}, {"*", 0x0137},    {"NOTHING*", 0x37},
  };
  for (const StepCase& test : cases) {
    HDIR general = HDIR_CREATE;
    HDIR own = HDIR_CREATE;
    FILEFINDBUF3 first{};
    ULONG count = 1;
    const APIRET started =
        DosFindFirst(test.Pattern, &general, test.Mask, &first, sizeof first, &count, FIL_STANDARD);
    FILEFINDBUF3 ownFirst{};
    count = 1;
    ASSERT_EQ(DosFindFirst(test.Pattern, &own, test.Mask, &ownFirst, sizeof ownFirst, &count,
                           FIL_STANDARD),
              started)
        << test.Pattern;
    if (started != NO_ERROR) {
      EXPECT_EQ(started, ERROR_NO_MORE_FILES) << test.Pattern;
      continue;
    }
    int steps = 0;
    for (;;) {
      FILEFINDBUF3 next{};
      count = 1;
      const APIRET rc = DosFindNext(general, &next, sizeof next, &count);
      host::FoundEntry found{};
      std::string name(255, 'Q');
      const APIRET ownRc = host::FindNextEntry(own, found, name.data());
      ASSERT_EQ(ownRc, rc) << test.Pattern << " step " << steps;
      if (rc != NO_ERROR) {
        EXPECT_EQ(rc, ERROR_NO_MORE_FILES) << test.Pattern;
        EXPECT_EQ(name, std::string(255, 'Q')) << test.Pattern << ": untouched";
        break;
      }
      ++steps;
      EXPECT_EQ(name.substr(0, found.cchName), next.achName) << test.Pattern;
      EXPECT_EQ(found.cchName, next.cchName) << next.achName;
      EXPECT_EQ(found.fdateLastWrite.Value, next.fdateLastWrite.Value) << next.achName;
      EXPECT_EQ(found.ftimeLastWrite.Value, next.ftimeLastWrite.Value) << next.achName;
      EXPECT_EQ(found.cbFile, next.cbFile) << next.achName;
      EXPECT_EQ(found.attrFile, next.attrFile) << next.achName;
    }
    // The first entry came from DosFindFirst, in both.
    EXPECT_STREQ(ownFirst.achName, first.achName) << test.Pattern;
    EXPECT_GE(steps, test.Mask == 0x0137 ? 0 : 3) << test.Pattern;
    // The end stays the end; a closed search is an invalid handle.
    host::FoundEntry found{};
    char name[255];
    EXPECT_EQ(host::FindNextEntry(own, found, name), ERROR_NO_MORE_FILES);
    EXPECT_EQ(DosFindClose(general), NO_ERROR);
    EXPECT_EQ(DosFindClose(own), NO_ERROR);
    EXPECT_EQ(host::FindNextEntry(own, found, name), ERROR_INVALID_HANDLE);
  }
  host::FoundEntry found{};
  char name[255];
  EXPECT_EQ(host::FindNextEntry(0, found, name), ERROR_INVALID_HANDLE);
  EXPECT_EQ(host::FindNextEntry(HDIR_CREATE, found, name), ERROR_INVALID_HANDLE);
}

}  // namespace
