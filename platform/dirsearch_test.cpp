/*
 * Runs the search, attribute and current-directory calls against real files and checks returned
 * codes together with the state they leave in DirResult, FileResult and OpenMode. Each test
 * constructs its Sandbox first, because the relative names that follow resolve in the sandbox's
 * work directory. Pattern and mask tests go through the Search helpers, which step a search to its
 * end and compare names as a set, so the order of delivery plays no part. The last test samples
 * the heap between steps to show that a search's memory does not grow with the directory.
 */
#include "platform/dirsearch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "host/test_sandbox.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro and Clang through __has_feature, so both are asked.
// The macro ends up as 1 or 0, which lets HeapInUse test it with a plain #if.
#define SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZED_HEAP 1
#endif
#endif
#ifndef SANITIZED_HEAP
#define SANITIZED_HEAP 0
#endif
#if SANITIZED_HEAP
// The sanitizer runtime's own count (its allocator interface).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using harness::Mode;
using harness::WriteFile;
using testing_files::Sandbox;

std::string Text(const ShortString& text) { return std::string(View(text)); }

// The names a whole search delivers.
std::set<std::string> Search(const std::string& pattern, ULONG mask, ULONG& last) {
  SearchEntry entry;
  std::set<std::string> names;
  // The loop stops at the first code other than 0, whether that is the plain end or a failure;
  // `last` hands the code on so that the caller can tell them apart. There is no EndSearch here:
  // the handle must already be 0 once a step reports the end.
  for (ULONG rc = StartSearch(MakeShort(pattern), mask, entry); rc == 0;
       rc = ContinueSearch(entry)) {
    names.insert(Text(entry.Name));
  }
  last = DirResult;
  EXPECT_EQ(entry.SearchHandle, 0u) << pattern;
  return names;
}

// For searches that must run out normally. An error part-way would also end the loop and could
// leave a plausible set of names, so the final code is checked too.
std::set<std::string> Search(const std::string& pattern, ULONG mask) {
  ULONG last = 0;
  std::set<std::string> names = Search(pattern, mask, last);
  EXPECT_EQ(last, ERROR_NO_MORE_FILES) << pattern;
  return names;
}

TEST(StartSearch, NothingOrOneMatching) {
  Sandbox sandbox;
  SearchEntry entry;
  // A search that matches nothing reports ERROR_NO_MORE_FILES from the start call itself and
  // leaves the fresh entry's fields at zero.
  EXPECT_EQ(StartSearch(MakeShort("FOUND*"), FILE_DIRECTORY, entry), ERROR_NO_MORE_FILES);
  EXPECT_EQ(DirResult, ERROR_NO_MORE_FILES);
  EXPECT_EQ(entry.SearchHandle, 0u);
  EXPECT_EQ(entry.Name.Length, 0);
  EXPECT_EQ(entry.Size, 0);
  EXPECT_EQ(entry.Attr, 0);
  EXPECT_EQ(entry.Time, 0u);

  WriteFile("FOUND.000", std::string(2048, 'x'), 0444);
  ASSERT_EQ(StartSearch(MakeShort("FOUND*"), FILE_DIRECTORY, entry), 0u);
  EXPECT_NE(entry.SearchHandle, 0u);
  EXPECT_EQ(Text(entry.Name), "FOUND.000");
  EXPECT_EQ(entry.Size, 2048);
  EXPECT_EQ(entry.Attr, FILE_READONLY | FILE_ARCHIVED);
  FILESTATUS3 status{};
  ASSERT_EQ(DosQueryPathInfo("FOUND.000", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  // The date word goes in the upper 16 bits and the time word in the lower: a date of 0x5A21 and a
  // time of 0x6000 give 0x5A216000. Later stamps thus compare greater as plain unsigned numbers.
  EXPECT_EQ(entry.Time, status.fdateLastWrite.Value * 65536u + status.ftimeLastWrite.Value);
  // Reaching the end clears the handle but keeps the last entry's name and size, so a caller may
  // still use them after the loop.
  EXPECT_EQ(ContinueSearch(entry), ERROR_NO_MORE_FILES);
  EXPECT_EQ(entry.SearchHandle, 0u);
  EXPECT_EQ(Text(entry.Name), "FOUND.000");
  EXPECT_EQ(entry.Size, 2048);

  // Stepping an idle entry: the invalid handle, the entry as it was.
  EXPECT_EQ(ContinueSearch(entry), ERROR_INVALID_HANDLE);
  EXPECT_EQ(entry.SearchHandle, 0u);
  EXPECT_EQ(Text(entry.Name), "FOUND.000");

  // Ending early, then a missing directory.
  ASSERT_EQ(StartSearch(MakeShort("FOUND*"), FILE_DIRECTORY, entry), 0u);
  EndSearch(entry);
  EXPECT_EQ(entry.SearchHandle, 0u);
  // A directory that does not exist is told apart from one without matches: ERROR_PATH_NOT_FOUND
  // here, ERROR_NO_MORE_FILES above.
  EXPECT_EQ(StartSearch(MakeShort("Z:" + sandbox.Work() + "\\nodir\\FOUND*"), 0x10, entry),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(entry.SearchHandle, 0u);
}

struct MaskCase {
  ULONG Mask;
  std::set<std::string> Names;
};

// The mask widens a search and never narrows it: read-only FOUND.001 appears even with mask 0, and
// 0x01 does not restrict the result to it. A leading dot counts as hidden. An entry needs all its
// special bits allowed, so .FOUND.HID, both hidden and a directory, is missing with 0x10 and with
// 0x02 and appears with 0x12.
TEST(StartSearch, MayHaveMask) {
  Sandbox sandbox;
  WriteFile("FOUND.000", "a", 0644);
  WriteFile("FOUND.001", "b", 0444);
  WriteFile(".FOUND.002", "c", 0644);
  ASSERT_EQ(mkdir("FOUND.DIR", 0755), 0);
  ASSERT_EQ(mkdir(".FOUND.HID", 0755), 0);
  const MaskCase cases[] = {
      {0x00, {"FOUND.000", "FOUND.001"}},
      {0x01, {"FOUND.000", "FOUND.001"}},
      {0x20, {"FOUND.000", "FOUND.001"}},
      {0x10, {"FOUND.000", "FOUND.001", "FOUND.DIR"}},
      {0x02, {"FOUND.000", "FOUND.001", ".FOUND.002"}},
      {0x04, {"FOUND.000", "FOUND.001"}},
      {0x12, {"FOUND.000", "FOUND.001", ".FOUND.002", "FOUND.DIR", ".FOUND.HID"}},
      {0x37, {"FOUND.000", "FOUND.001", ".FOUND.002", "FOUND.DIR", ".FOUND.HID"}},
  };
  for (const MaskCase& test : cases) {
    EXPECT_EQ(Search("*", test.Mask), test.Names) << test.Mask;
  }
  SearchEntry entry;
  ASSERT_EQ(StartSearch(MakeShort("FOUND.DIR"), FILE_DIRECTORY, entry), 0u);
  // A directory carries neither the archived bit nor the host's own size for it.
  EXPECT_EQ(entry.Attr, FILE_DIRECTORY);
  EXPECT_EQ(entry.Size, 0);
  EndSearch(entry);
}

struct PatternCase {
  const char* Pattern;
  std::set<std::string> Names;
};

// "*.c" on a.b.c needs the backtracking: the star first stops before ".b", fails there, and must
// stretch to "a.b". The same pattern must refuse a.b.cc, since a match has to use up the whole
// name. "f?und.*" leaves out Found because the dot is required literally.
TEST(StartSearch, CaseBlindPatternsWithBacktracking) {
  Sandbox sandbox;
  for (const char* name : {"FOUND.000", "found.001", "Found", "XFOUND", "a.b.c", "a.b.cc"}) {
    WriteFile(name, "x", 0644);
  }
  const std::string work = "Z:" + sandbox.Work();
  const PatternCase cases[] = {
      {"FOUND*", {"FOUND.000", "found.001", "Found"}},
      {"f?und.*", {"FOUND.000", "found.001"}},
      {"*.c", {"a.b.c"}},
      {"*.C", {"a.b.c"}},
      {"*.c*", {"a.b.c", "a.b.cc"}},
      {"*FOUND*", {"FOUND.000", "found.001", "Found", "XFOUND"}},
      {"found.000", {"FOUND.000"}},
      {"*", {"FOUND.000", "found.001", "Found", "XFOUND", "a.b.c", "a.b.cc"}},
      {"nothing*", {}},
  };
  for (const PatternCase& test : cases) {
    EXPECT_EQ(Search(test.Pattern, FILE_DIRECTORY), test.Names) << test.Pattern;
    // The run's own form: the working directory, a run of separators.
    EXPECT_EQ(Search(work + "\\\\" + test.Pattern, FILE_DIRECTORY), test.Names) << test.Pattern;
  }
}

// Each case is asked twice, first directly and then after a search has delivered the name, and
// both ways must agree. mode0464 shows that the owner's write bit decides read-only: the group may
// write, yet the file still counts as read-only. Directories, fifos and symbolic links are
// refused, the link even though its target is a regular file.
TEST(ReadAttributes, TheMappingThroughAnOpen) {
  Sandbox sandbox;
  const struct {
    const char* Name;
    void (*Make)(const char*);
    ULONG Result;
    ULONG Attributes;
  } cases[] = {
      {"plain", [](const char* n) { WriteFile(n, "x", 0644); }, 0, FILE_ARCHIVED},
      {"readonly", [](const char* n) { WriteFile(n, "x", 0444); }, 0,
       FILE_READONLY | FILE_ARCHIVED},
      {"mode0464", [](const char* n) { WriteFile(n, "x", 0464); }, 0,
       FILE_READONLY | FILE_ARCHIVED},
      {".hidden", [](const char* n) { WriteFile(n, "x", 0600); }, 0, FILE_HIDDEN | FILE_ARCHIVED},
      {"missing", [](const char*) {}, ERROR_FILE_NOT_FOUND, 0},
      {"dir", [](const char* n) { ASSERT_EQ(mkdir(n, 0555), 0); }, ERROR_ACCESS_DENIED, 0},
      {"fifo", [](const char* n) { ASSERT_EQ(mkfifo(n, 0444), 0); }, ERROR_ACCESS_DENIED, 0},
      {"link",
       [](const char* n) {
         WriteFile("target", "x", 0444);
         ASSERT_EQ(symlink("target", n), 0);
       },
       ERROR_ACCESS_DENIED, 0},
  };
  for (const auto& test : cases) {
    test.Make(test.Name);
    FileVar file;
    BindFile(file, MakeShort(test.Name));
    // A value no case expects, so that a failure has to store 0 rather than leave the variable
    // alone.
    ULONG attributes = 0xDEAD;
    const testing_files::FifoWatchdog watchdog(sandbox.InWork(test.Name));
    // Opening a fifo in the ordinary way can wait for as long as nobody has the other end open, so
    // the time taken is bounded as well.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadAttributes(file, attributes), test.Result) << test.Name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << test.Name;
    EXPECT_EQ(DirResult, test.Result) << test.Name;
    EXPECT_EQ(attributes, test.Attributes) << test.Name;
    // The global open mode must come back to its default of read-write with deny-none (0x02 |
    // 0x40), since later opens through a FileVar use it.
    EXPECT_EQ(OpenMode, 0x42u) << test.Name;
    EXPECT_EQ(file.State, FileState::Bound) << test.Name;
    if (test.Result != 0) {
      EXPECT_EQ(FileResult, test.Result) << test.Name;
    }

    // The same when a search has just delivered the entry, as the scan
    // asks: answered from the search, with the same outcome everywhere.
    SearchEntry entry;
    const ULONG found = StartSearch(MakeShort(test.Name), 0x37, entry);
    // The two calls name absence differently: a search for a missing name runs out of files, while
    // the attribute query says that the file is not found.
    EXPECT_EQ(found, test.Result == ERROR_FILE_NOT_FOUND ? ERROR_NO_MORE_FILES : NO_ERROR)
        << test.Name;
    BindFile(file, found == NO_ERROR ? entry.Name : MakeShort(test.Name));
    // Overwritten so that a code left by the direct query cannot pass for this one; after a search
    // FileResult is checked on success too.
    FileResult = 0xDEAD;
    attributes = 0xDEAD;
    EXPECT_EQ(ReadAttributes(file, attributes), test.Result) << test.Name << " after a search";
    EXPECT_EQ(DirResult, test.Result) << test.Name << " after a search";
    EXPECT_EQ(FileResult, test.Result) << test.Name << " after a search";
    EXPECT_EQ(attributes, test.Attributes) << test.Name << " after a search";
    EXPECT_EQ(OpenMode, 0x42u) << test.Name << " after a search";
    EXPECT_EQ(file.State, FileState::Bound) << test.Name << " after a search";
    EndSearch(entry);
  }
  FileVar unbound;
  ULONG attributes = 7;
  // 206 is ERROR_FILENAME_EXCED_RANGE, the code files.cpp records for an unbound file variable.
  EXPECT_EQ(ReadAttributes(unbound, attributes), 206u);
  EXPECT_EQ(attributes, 0u);
}

TEST(WriteAttributes, ClearsReadOnlyAndKeepsTimes) {
  Sandbox sandbox;
  WriteFile("FOUND.000", "x", 0444);
  // The first element is the access time, the second the modification time; a moment far in the
  // past makes an accidental touch by the attribute change show up.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "FOUND.000", old, 0), 0);
  FileVar file;
  BindFile(file, MakeShort("Z:" + sandbox.InWork("FOUND.000")));
  EXPECT_EQ(WriteAttributes(file, 0), 0u);
  EXPECT_EQ(WriteAttributes(file, FILE_ARCHIVED), 0u);
  ULONG attributes = 0;
  EXPECT_EQ(ReadAttributes(file, attributes), 0u);
  EXPECT_EQ(attributes, FILE_ARCHIVED);
  // Clearing read-only gives write permission back to the owner alone: 0444 becomes 0644, not
  // 0666.
  EXPECT_EQ(Mode(sandbox.InWork("FOUND.000")), 0644u);
  struct stat status {};
  ASSERT_EQ(stat("FOUND.000", &status), 0);
  EXPECT_EQ(status.st_mtime, 1000000000);

  EXPECT_EQ(WriteAttributes(file, FILE_READONLY | FILE_ARCHIVED), 0u);
  EXPECT_EQ(Mode(sandbox.InWork("FOUND.000")), 0444u);

  FileVar unbound;
  FileResult = 0;
  // Unlike ReadAttributes, writing through an unbound variable answers ERROR_PATH_NOT_FOUND and
  // leaves FileResult untouched.
  EXPECT_EQ(WriteAttributes(unbound, 0), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DirResult, ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(FileResult, 0u);

  WriteFile("target", "x", 0444);
  ASSERT_EQ(symlink("target", "link"), 0);
  BindFile(file, MakeShort("link"));
  EXPECT_EQ(WriteAttributes(file, 0), ERROR_ACCESS_DENIED);
  // The refusal must come before anything changes: a mode change that followed the link would have
  // altered the target.
  EXPECT_EQ(Mode(sandbox.InWork("target")), 0444u);
  BindFile(file, MakeShort("missing"));
  EXPECT_EQ(WriteAttributes(file, 0), ERROR_FILE_NOT_FOUND);
}

TEST(ReadCurrentDir, RootSubdirectoryAndTooLong) {
  Sandbox sandbox;
  ShortString path = MakeShort("unchanged");
  std::string expected = "Z:" + sandbox.Work();
  for (char& c : expected) c = c == '/' ? '\\' : c;
  // Drive 0 means the current drive, here Z:, while 3 is C: and 4 would be D:, which does not
  // exist. A subdirectory comes back without a trailing backslash; a root keeps it.
  ReadCurrentDir(0, path);
  EXPECT_EQ(FileResult, 0u);
  EXPECT_EQ(Text(path), expected);
  ReadCurrentDir(3, path);
  EXPECT_EQ(Text(path), "C:\\");
  path = MakeShort("unchanged");
  ReadCurrentDir(4, path);
  EXPECT_EQ(FileResult, ERROR_INVALID_DRIVE);
  EXPECT_EQ(Text(path), "unchanged");

  std::string deep = sandbox.Work();
  // Directories are made one level at a time because mkdir creates no parents. Each pass adds 31
  // characters, so a start of 20 would end at 268 after eight passes.
  while (deep.size() < 251) {
    deep += "/" + std::string(30, 'y');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  ASSERT_EQ(chdir(deep.c_str()), 0);
  ReadCurrentDir(0, path);
  EXPECT_EQ(FileResult, ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(Text(path), "unchanged");

  ASSERT_EQ(chdir("/"), 0);
  ReadCurrentDir(0, path);
  EXPECT_EQ(FileResult, 0u);
  EXPECT_EQ(Text(path), "Z:\\");
}

// The bytes of heap in use, big blocks with a mapping of their own
// included. AddressSanitizer's allocator keeps a heap of its own, which
// mallinfo2 does not see (it reports nothing in use there); it answers for
// it itself.
long long HeapInUse() {
#if SANITIZED_HEAP
  // Signed, so that a heap which shrinks below an earlier reading gives a negative difference
  // instead of wrapping to a huge one.
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 heap = mallinfo2();
  return static_cast<long long>(heap.uordblks + heap.hblkhd);  // blocks and mappings
#endif
}

// The heap in use above `base` at its highest during a whole search.
long long PeakHeapDuringSearch(const std::string& pattern, std::size_t& delivered) {
  // The base is read before the search starts, so whatever StartSearch itself allocates counts.
  // Samples are taken only while an entry is in hand; memory taken and released within one step is
  // not seen.
  const long long base = HeapInUse();
  long long peak = 0;
  delivered = 0;
  SearchEntry entry;
  for (ULONG rc = StartSearch(MakeShort(pattern), FILE_DIRECTORY, entry); rc == 0;
       rc = ContinueSearch(entry)) {
    ++delivered;
    const long long used = HeapInUse() - base;
    if (used > peak) peak = used;
  }
  return peak;
}

// Returns void because gtest's ASSERT macros leave the function with a bare return. Descriptors
// are closed at once, so a hundred thousand files do not run into the limit on open ones.
void MakeEntries(const std::string& directory, int count) {
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/FOUND.%06d", i);
    const int fd = open((directory + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
}

TEST(StartSearch, MemoryStaysFlatOverAHundredThousandEntries) {
  Sandbox sandbox;
  MakeEntries(sandbox.InWork("ten"), 10);
  MakeEntries(sandbox.InWork("many"), 100000);
  {
    // The measure sees the heap: a thousand small blocks (none of them
    // big enough for a mapping of its own) show while they live.
    const long long before = HeapInUse();
    // A thousand characters are far beyond what a std::string stores inside itself, so each
    // element owns a heap block and the total is at least 1,000,000 bytes.
    std::vector<std::string> blocks(1000, std::string(1000, 'b'));
    EXPECT_GE(HeapInUse() - before, 1000 * 1000) << "a measure blind to this heap";
  }
  std::size_t delivered = 0;
  PeakHeapDuringSearch("ten\\FOUND*", delivered);  // time zone and the like, loaded once
  const long long overTen = PeakHeapDuringSearch("ten\\FOUND*", delivered);
  EXPECT_EQ(delivered, 10u);
  const long long overMany = PeakHeapDuringSearch("many\\FOUND*", delivered);
  // The count matters to the measurement: a search that stopped early would look flat without
  // having walked the directory.
  EXPECT_EQ(delivered, 100000u);
  // Ten thousand times the entries may not raise the peak at all. Gathering the names up front
  // would fail here: at 12 characters each they alone come to 1.2 million bytes.
  EXPECT_LE(overMany, overTen);
  std::printf("heap above the start during a search: %lld bytes over 10, %lld over 100000\n",
              overTen, overMany);
}

}  // namespace
