// DosFindFirst, DosFindNext and DosFindClose: one entry per step at the
// information level FIL_STANDARD, into a FILEFINDBUF3.
//
// Each open search holds an open directory stream (host/dirstream.h) and
// the pattern's last component; nothing else is kept, so a search costs
// the same memory over a hundred thousand entries as over ten. For every directory entry the
// name is looked at first:
// - "." and "..", and names over 255 bytes (achName holds no more), are
//   passed over; every other name is delivered byte for byte, a `\` and
//   control bytes (tab, ESC, CR, LF, Ctrl-Z) included: which of them the
//   caller can carry further is the caller's matter;
// - the name must match the pattern (WildcardMatch, host/wildcard.h); a
//   pattern of the plain form FOUND* is a comparison of the name's start.
// Only a name that passes has its status taken, with one fstatat that does
// not follow a symbolic link, and, where its file system keeps the
// attribute word (host/filesystems.h), one read of the attribute word; an
// entry gone by then is passed over. Whether the directory's file system
// keeps the attribute word is learned from the directory itself at the
// search's start. The attributes reported come from the host's mapping
// (host/filestatus.h). The low byte of the attribute argument is the may-have set: an entry whose hidden, system
// or directory bit is not in it is passed over, read-only and archive do
// not filter; the next byte is a must-have set over the same five bits.
// cbFile is 0 for a directory, and 0x7FFFFFFF for a file of 2 GiB or more.
//
// Each entry delivered is remembered with its status and attribute word
// (host/filestatus.h, RememberEntry), so that the attribute query that
// follows for it costs no call. The program's own search entry takes the
// few fields it keeps straight from a step (host/foundentry.h,
// FindNextEntry), without a FILEFINDBUF3.
//
// At the end of the directory a step answers ERROR_NO_MORE_FILES and the
// search stays open until DosFindClose. A DosFindFirst that delivers no
// entry assigns no handle. Handles are never 0 nor HDIR_CREATE.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "host/dirstream.h"
#include "host/errors.h"
#include "host/filestatus.h"
#include "host/filesystems.h"
#include "host/foundentry.h"
#include "host/hostpath.h"
#include "host/os2.h"
#include "host/paths.h"
#include "host/wildcard.h"

namespace {

constexpr std::size_t MaxSearches = 64;
constexpr HDIR FirstHandle = 2;
constexpr ULONG FilterBits =
    FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED;
constexpr ULONG MayHaveBits = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;

struct Search {
  host::DirStream Stream;
  std::string Pattern;
  // Where the pattern is of the plain form FOUND* (host/wildcard.h,
  // TakePatternStart): its start.
  bool Plain = false;
  host::PatternStart Start;
  ULONG Attributes = 0;
  host::SearchedDirectory Directory;
  int AskedUnder = -1;  // the descriptor its entries' words are asked by
};

std::array<Search, MaxSearches>& Searches() {
  static std::array<Search, MaxSearches> searches;
  return searches;
}

Search* Lookup(HDIR handle) {
  if (handle < FirstHandle || handle - FirstHandle >= MaxSearches) return nullptr;
  Search& search = Searches()[handle - FirstHandle];
  return search.Stream.IsOpen() ? &search : nullptr;
}

void Close(Search& search) {
  search.Stream.Close();
  search.Pattern.clear();
}

// Whether a name fits achName.
bool Deliverable(const char* name, std::size_t& length) {
  length = std::strlen(name);
  return length <= host::MaxOs2Name;
}

// FILEFINDBUF3 holds the fields of a FILESTATUS3, in the same order and
// packing, behind oNextEntryOffset: they are copied as one block.
static_assert(offsetof(FILEFINDBUF3, fdateCreation) == sizeof(ULONG) &&
              offsetof(FILEFINDBUF3, cchName) == sizeof(ULONG) + sizeof(FILESTATUS3));
static_assert(offsetof(FILESTATUS3, attrFile) + sizeof(ULONG) == sizeof(FILESTATUS3));

void Fill(const FILESTATUS3& info, const char* name, std::size_t length, FILEFINDBUF3& out) {
  out.oNextEntryOffset = 0;
  std::memcpy(&out.fdateCreation, &info, sizeof info);
  out.cchName = static_cast<UCHAR>(length);
  std::memcpy(out.achName, name, length);
  out.achName[length] = '\0';
}

// An entry that passes, as the step found it: its name (in the stream's
// buffer, valid until the next read of the stream) and its attribute word.
struct Passed {
  const char* Name = nullptr;
  std::size_t Length = 0;
  ULONG Attributes = 0;
};

// The next entry that passes, remembered, into `passed`: its status, the
// one remembered for it (host/filestatus.h, NextEntryStatus); nullptr at
// the end (`rc` ERROR_NO_MORE_FILES) or when the step failed.
const struct stat* NextPassing(Search& search, Passed& passed, APIRET& rc) {
  const int directory = search.Stream.Fd();
  const ULONG mayHave = search.Attributes & MayHaveBits;
  const ULONG mustHave = (search.Attributes >> 8) & FilterBits;
  // Filled by each status call, used only when it succeeds.
  struct stat& status = host::NextEntryStatus();
  for (;;) {
    int error = 0;
    const struct dirent64* entry = search.Stream.Next(error);
    if (entry == nullptr) {
      rc = error != 0 ? host::ResultFromErrno(error) : ERROR_NO_MORE_FILES;
      return nullptr;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    std::size_t length = 0;
    if (!Deliverable(name, length)) continue;
    const bool matches = search.Plain ? host::BeginsWithStart({name, length}, search.Start)
                                      : host::WildcardMatch(search.Pattern, {name, length});
    if (!matches) continue;
    if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since it was read
      rc = host::ResultFromErrno(errno);
      return nullptr;
    }
    host::DosWord word;
    // Where the file system is known to keep neither the NTFS word nor the
    // FAT byte (ext4, tmpfs and the others), there is nothing to ask.
    const host::FileSystem& fs = host::FileSystemOf(status.st_dev);
    if (fs.KeepsAttributeWord != host::Learned::No || fs.KeepsFatByte != host::Learned::No) {
      const host::AttributeSource found = host::AttributeSource::AtPath(search.AskedUnder, name);
      if (host::ReadAttributeWord(found, status, word) == host::WordRead::Gone) continue;
    }
    const bool dotName = name[0] == '.';
    const ULONG attributes = host::AttributesOf(status, dotName, word);
    if ((attributes & MayHaveBits & ~mayHave) != 0) continue;
    if ((attributes & mustHave) != mustHave) continue;
    host::RememberEntry(search.Directory, {name, length}, attributes);
    passed = Passed{name, length, attributes};
    return &status;
  }
}

// The next entry that passes, into `out`; ERROR_NO_MORE_FILES at the end.
APIRET Step(Search& search, FILEFINDBUF3& out) {
  Passed passed;
  APIRET rc = NO_ERROR;
  const struct stat* status = NextPassing(search, passed, rc);
  if (status == nullptr) return rc;
  FILESTATUS3 info;
  host::FillStatusWith(*status, passed.Attributes, info);
  Fill(info, passed.Name, passed.Length, out);
  return NO_ERROR;
}

// The searched directory: its device and inode, whether it is the
// process's current directory, and what its file system keeps.
host::SearchedDirectory Identify(int fd, int base, const std::string& directory) {
  host::SearchedDirectory identity;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return identity;
  identity.Device = status.st_dev;
  identity.Inode = status.st_ino;
  if (base == AT_FDCWD && directory == ".") {
    identity.IsCurrent = true;
  } else {
    struct stat current {};
    identity.IsCurrent = ::fstatat(AT_FDCWD, ".", &current, 0) == 0 &&
                         current.st_dev == status.st_dev && current.st_ino == status.st_ino;
  }
  host::LearnFromDirectory(fd, status);
  return identity;
}

}  // namespace

APIRET DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    PULONG pcFileNames, ULONG ulInfoLevel) {
  if (pszFileSpec == nullptr || phdir == nullptr || pfindbuf == nullptr || pcFileNames == nullptr ||
      *pcFileNames == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  if (ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_LEVEL;
  if (cbBuf < sizeof(FILEFINDBUF3)) return ERROR_BUFFER_OVERFLOW;

  // A new handle, or the caller's open one taken over for the new search.
  Search* search = nullptr;
  HDIR handle = *phdir;
  if (handle == HDIR_CREATE) {
    auto& searches = Searches();
    for (std::size_t slot = 0; slot < MaxSearches && search == nullptr; ++slot) {
      if (!searches[slot].Stream.IsOpen()) {
        search = &searches[slot];
        handle = static_cast<HDIR>(slot + FirstHandle);
      }
    }
    if (search == nullptr) return ERROR_NO_MORE_SEARCH_HANDLES;
  } else {
    search = Lookup(handle);
    if (search == nullptr) return ERROR_INVALID_HANDLE;
    Close(*search);
  }
  *pcFileNames = 0;
  host::ForgetEntry();

  host::HostPath path;
  if (const APIRET rc = host::TranslatePath(pszFileSpec, path); rc != NO_ERROR) return rc;
  std::string directory;
  std::string pattern;
  host::SplitLast(path.Path, directory, pattern);
  const int fd = host::RetryOnSignal(
      [&] { return ::openat(path.Dir, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return host::ResultFromErrno(errno, host::Missing::Path);
  search->Stream.Open(fd);
  search->Pattern = pattern;
  search->Plain = host::TakePatternStart(search->Pattern, search->Start);
  search->Attributes = flAttribute;
  search->Directory = Identify(fd, path.Dir, directory);
  search->AskedUnder = host::EntriesAskedUnder(fd, search->Directory.IsCurrent);

  if (const APIRET rc = Step(*search, *static_cast<FILEFINDBUF3*>(pfindbuf)); rc != NO_ERROR) {
    Close(*search);
    return rc;
  }
  *phdir = handle;
  *pcFileNames = 1;
  return NO_ERROR;
}

APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames) {
  if (pfindbuf == nullptr || pcFilenames == nullptr || *pcFilenames == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  Search* search = Lookup(hDir);
  if (search == nullptr) return ERROR_INVALID_HANDLE;
  if (cbfindbuf < sizeof(FILEFINDBUF3)) return ERROR_BUFFER_OVERFLOW;
  *pcFilenames = 0;
  if (const APIRET rc = Step(*search, *static_cast<FILEFINDBUF3*>(pfindbuf)); rc != NO_ERROR) {
    return rc;
  }
  *pcFilenames = 1;
  return NO_ERROR;
}

namespace host {

APIRET FindNextEntry(HDIR handle, FoundEntry& found, char* name) {
  Search* search = Lookup(handle);
  if (search == nullptr) return ERROR_INVALID_HANDLE;
  Passed passed;
  APIRET rc = NO_ERROR;
  const struct stat* status = NextPassing(*search, passed, rc);
  if (status == nullptr) return rc;
  PackTime(status->st_mtime, found.fdateLastWrite, found.ftimeLastWrite);
  found.cbFile = S_ISDIR(status->st_mode) ? 0 : ClampSize(status->st_size);
  found.attrFile = passed.Attributes;
  found.cchName = static_cast<UCHAR>(passed.Length);
  std::memcpy(name, passed.Name, passed.Length);
  return NO_ERROR;
}

}  // namespace host

APIRET DosFindClose(HDIR hDir) {
  Search* search = Lookup(hDir);
  if (search == nullptr) return ERROR_INVALID_HANDLE;
  Close(*search);
  return NO_ERROR;
}
