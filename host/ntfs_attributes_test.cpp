// The host's attribute calls on a real ntfs-3g mount, where every entry
// carries its DOS attribute word: what DosQueryPathInfo and a search
// report, which entries a search's may-have mask lets through, and what
// DosSetPathInfo changes (the read-only, hidden, system and archive bits,
// nothing else, and no date).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "host/filesystems.h"
#include "host/os2.h"
#include "host/test_sandbox.h"
#include "tests/support/mounts.h"

namespace {

// The process works inside the volume while it lives, and is back in the
// sandbox's working directory before the volume is unmounted, also after a
// failed assertion.
class InVolume {
 public:
  InVolume(const mounts::NtfsVolume& volume, const testing_files::Sandbox& sandbox)
      : back_(sandbox.Work()) {
    if (chdir(volume.Root().c_str()) != 0) ADD_FAILURE() << "chdir " << volume.Root();
  }
  ~InVolume() {
    if (chdir(back_.c_str()) != 0) ADD_FAILURE() << "chdir " << back_;
  }
  InVolume(const InVolume&) = delete;
  InVolume& operator=(const InVolume&) = delete;

 private:
  std::string back_;
};

struct WordCase {
  const char* Name;
  bool Directory;
  std::uint32_t Before;   // the attribute word on the volume
  ULONG Reported;         // what DosQueryPathInfo gives
  ULONG Written;          // what DosSetPathInfo is handed
  std::uint32_t After;    // the attribute word on the volume then
};

TEST(NtfsAttributes, TheWordIsReadAndOnlyItsDosBitsAreWritten) {
  const WordCase cases[] = {
      {"plain", false, 0x20, 0x20, 0x21, 0x21},
      {"read-only", false, 0x21, 0x21, 0x00, 0x80},  // NTFS's "no bits"
      {"cleared", false, 0x80, 0x00, 0x20, 0x20},
      {"not-indexed", false, 0x2021, 0x2021, 0x20, 0x2020},
      {"temporary", false, 0x120, 0x120, 0x27, 0x127},
      {"hidden-system", false, 0x26, 0x26, 0x20, 0x20},
      {"directory", true, 0x10, 0x10, 0x12, 0x12},
      {"hidden-directory", true, 0x12, 0x12, 0x00, 0x10},
  };
  testing_files::Sandbox sandbox;
  const mounts::NtfsVolume volume;
  const InVolume inside(volume, sandbox);
  for (const WordCase& test : cases) {
    if (test.Directory) {
      ASSERT_EQ(mkdir(test.Name, 0755), 0);
    } else {
      harness::WriteFile(test.Name, "data");
    }
    mounts::SetAttributeWord(test.Name, test.Before);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, test.Name, old, AT_SYMLINK_NOFOLLOW), 0);

    FILESTATUS3 status{};
    ASSERT_EQ(DosQueryPathInfo(test.Name, FIL_STANDARD, &status, sizeof status), NO_ERROR);
    EXPECT_EQ(status.attrFile, test.Reported) << test.Name;
    status.attrFile = test.Written;
    status.fdateLastWrite.Value = 0x1234;  // never written
    EXPECT_EQ(DosSetPathInfo(test.Name, FIL_STANDARD, &status, sizeof status, DSPI_WRTTHRU),
              NO_ERROR)
        << test.Name;
    EXPECT_EQ(mounts::AttributeWord(test.Name), test.After) << test.Name;
    struct stat after {};
    ASSERT_EQ(lstat(test.Name, &after), 0);
    EXPECT_EQ(after.st_mtime, 1000000000) << test.Name;
  }
}

// The names a whole search with this mask delivers.
std::set<std::string> Found(ULONG mask) {
  std::set<std::string> names;
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 found{};
  ULONG count = 1;
  for (APIRET rc = DosFindFirst("FOUND*", &handle, mask, &found, sizeof found, &count,
                                FIL_STANDARD);
       rc == NO_ERROR; rc = DosFindNext(handle, &found, sizeof found, &count)) {
    names.insert(found.achName);
    count = 1;
  }
  DosFindClose(handle);
  return names;
}

struct MaskCase {
  ULONG Mask;
  std::set<std::string> Names;
};

TEST(NtfsAttributes, TheMayHaveMaskPassesOverHiddenAndSystemEntries) {
  testing_files::Sandbox sandbox;
  const mounts::NtfsVolume volume;
  const InVolume inside(volume, sandbox);
  const std::pair<const char*, std::uint32_t> files[] = {
      {"FOUND.A", 0x20}, {"FOUND.R", 0x21}, {"FOUND.H", 0x22}, {"FOUND.S", 0x24},
      {"FOUND.HS", 0x26}, {".FOUND", 0x20},  // a dot name is no hidden file here
  };
  for (const auto& [name, word] : files) {
    harness::WriteFile(name, "x");
    mounts::SetAttributeWord(name, word);
  }
  ASSERT_EQ(mkdir("FOUND.D", 0755), 0);
  ASSERT_EQ(mkdir("FOUND.HD", 0755), 0);
  mounts::SetAttributeWord("FOUND.HD", 0x12);
  const MaskCase cases[] = {
      {0x00, {"FOUND.A", "FOUND.R"}},
      {FILE_DIRECTORY, {"FOUND.A", "FOUND.R", "FOUND.D"}},
      {FILE_HIDDEN, {"FOUND.A", "FOUND.R", "FOUND.H"}},
      {FILE_SYSTEM, {"FOUND.A", "FOUND.R", "FOUND.S"}},
      {FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY,
       {"FOUND.A", "FOUND.R", "FOUND.H", "FOUND.S", "FOUND.HS", "FOUND.D", "FOUND.HD"}},
  };
  for (const MaskCase& test : cases) EXPECT_EQ(Found(test.Mask), test.Names) << test.Mask;
}

// The attribute word of one file through each way of reaching it: a path
// relative to the current directory, one relative to a descriptor of another
// directory (asked through /proc/self/fd), an absolute path, an open file and a
// pinned inode. An attribute word written through any of them is the one the volume
// keeps and the one each of them reads.
TEST(NtfsAttributes, EverySourceReadsAndWritesTheSameAttributeWord) {
  testing_files::Sandbox sandbox;
  const mounts::NtfsVolume volume;
  const InVolume inside(volume, sandbox);
  char here[PATH_MAX] = {};
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  const std::string absolute = std::string(here) + "/sub/FOUND.W";
  ASSERT_EQ(mkdir("sub", 0755), 0);
  harness::WriteFile("sub/FOUND.W", "data");
  const int dir = open("sub", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int file = open("sub/FOUND.W", O_RDWR | O_CLOEXEC);
  const int pinned = open("sub/FOUND.W", O_PATH | O_NOFOLLOW | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  ASSERT_GE(file, 0);
  ASSERT_GE(pinned, 0);
  struct Way {
    const char* What;
    host::AttributeSource Source;
  };
  const Way ways[] = {
      {"a path in the current directory", host::AttributeSource::AtPath(AT_FDCWD, "sub/FOUND.W")},
      {"a path under a directory", host::AttributeSource::AtPath(dir, "FOUND.W")},
      {"an absolute path", host::AttributeSource::AtPath(dir, absolute.c_str())},
      {"an open file", host::AttributeSource::OfOpen(file)},
      {"a pinned inode", host::AttributeSource::OfPinned(pinned)},
  };
  std::uint32_t value = 0x20;
  mounts::SetAttributeWord("sub/FOUND.W", value);
  for (const Way& writer : ways) {
    SCOPED_TRACE(writer.What);
    struct stat status {};
    ASSERT_EQ(lstat("sub/FOUND.W", &status), 0);
    host::DosWord word;
    ASSERT_EQ(host::ReadAttributeWord(writer.Source, status, word), host::WordRead::Read);
    EXPECT_EQ(word.Value, value);
    value ^= FILE_READONLY | FILE_HIDDEN;
    ASSERT_EQ(host::WriteAttributeWord(writer.Source, word, value), 0);
    EXPECT_EQ(mounts::AttributeWord("sub/FOUND.W"), value);
    for (const Way& reader : ways) {
      host::DosWord again;
      EXPECT_EQ(host::ReadAttributeWord(reader.Source, status, again), host::WordRead::Read)
          << reader.What;
      EXPECT_EQ(again.Value, value) << reader.What;
    }
  }
  close(pinned);
  close(file);
  close(dir);
}

// A search of the current directory asks each entry's attribute word by
// the entry's name alone, any other search through its own directory: the
// same names with other words in the current directory and below it show
// each search the words of its own directory's entries.
TEST(NtfsAttributes, EachSearchReadsTheWordsOfItsOwnDirectorysEntries) {
  testing_files::Sandbox sandbox;
  const mounts::NtfsVolume volume;
  const InVolume inside(volume, sandbox);
  ASSERT_EQ(mkdir("other", 0755), 0);
  const std::pair<const char*, std::uint32_t> files[] = {
      {"FOUND.X", 0x22}, {"FOUND.Y", 0x21}, {"other/FOUND.X", 0x21}, {"other/FOUND.Y", 0x22}};
  for (const auto& [name, word] : files) {
    harness::WriteFile(name, "x");
    mounts::SetAttributeWord(name, word);
  }
  struct SearchCase {
    std::string Pattern;
    std::map<std::string, ULONG> Delivered;  // name: attribute word
  };
  const SearchCase cases[] = {
      {"FOUND*", {{"FOUND.Y", FILE_READONLY | FILE_ARCHIVED}}},
      {"other\\FOUND*", {{"FOUND.X", FILE_READONLY | FILE_ARCHIVED}}},
      {"other/FOUND*", {{"FOUND.X", FILE_READONLY | FILE_ARCHIVED}}},
  };
  for (const SearchCase& test : cases) {
    std::map<std::string, ULONG> delivered;
    HDIR handle = HDIR_CREATE;
    FILEFINDBUF3 found{};
    ULONG count = 1;
    for (APIRET rc = DosFindFirst(test.Pattern.c_str(), &handle, 0, &found, sizeof found, &count,
                                  FIL_STANDARD);
         rc == NO_ERROR; rc = DosFindNext(handle, &found, sizeof found, &count)) {
      delivered[found.achName] = found.attrFile;
      count = 1;
    }
    DosFindClose(handle);
    EXPECT_EQ(delivered, test.Delivered) << test.Pattern;
  }
}

}  // namespace
