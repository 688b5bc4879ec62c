// DosFindFirst, DosFindNext and DosFindClose: one entry per step at the
// information level FIL_STANDARD, into a FILEFINDBUF3.
//
// Each open search holds an open directory stream and the pattern's last
// component; nothing else is kept, so a search costs the same memory over a
// hundred thousand entries as over ten. For every directory entry the
// name is looked at first:
// - "." and "..", and names over 255 bytes (achName holds no more), are
//   passed over; every other name is delivered byte for byte, a `\` and
//   control bytes (tab, ESC, CR, LF, Ctrl-Z) included: which of them the
//   caller can carry further is the caller's matter;
// - the name must match the pattern (WildcardMatch, host/wildcard.h).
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
// follows for it costs no call.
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

#include "host/errors.h"
#include "host/filestatus.h"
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
  DIR* Stream = nullptr;
  std::string Pattern;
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
  return search.Stream != nullptr ? &search : nullptr;
}

void Close(Search& search) {
  if (search.Stream != nullptr) ::closedir(search.Stream);
  search.Stream = nullptr;
  search.Pattern.clear();
}

// Whether a name fits achName.
bool Deliverable(const char* name, std::size_t& length) {
  length = std::strlen(name);
  return length <= host::MaxOs2Name;
}

void Fill(const FILESTATUS3& info, const char* name, std::size_t length, FILEFINDBUF3& out) {
  out.oNextEntryOffset = 0;
  out.fdateCreation = info.fdateCreation;
  out.ftimeCreation = info.ftimeCreation;
  out.fdateLastAccess = info.fdateLastAccess;
  out.ftimeLastAccess = info.ftimeLastAccess;
  out.fdateLastWrite = info.fdateLastWrite;
  out.ftimeLastWrite = info.ftimeLastWrite;
  out.cbFile = info.cbFile;
  out.cbFileAlloc = info.cbFileAlloc;
  out.attrFile = info.attrFile;
  out.cchName = static_cast<UCHAR>(length);
  std::memcpy(out.achName, name, length);
  out.achName[length] = '\0';
}

// The next entry that passes, into `out`; ERROR_NO_MORE_FILES at the end.
APIRET Step(Search& search, FILEFINDBUF3& out) {
  const int directory = ::dirfd(search.Stream);
  const ULONG mayHave = search.Attributes & MayHaveBits;
  const ULONG mustHave = (search.Attributes >> 8) & FilterBits;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(search.Stream);
    if (entry == nullptr) {
      return errno != 0 ? host::ResultFromErrno(errno) : ERROR_NO_MORE_FILES;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    std::size_t length = 0;
    if (!Deliverable(name, length)) continue;
    if (!host::WildcardMatch(search.Pattern, {name, length})) continue;
    struct stat status {};
    // NOLINTNEXTLINE(clang-analyzer-unix.StdCLibraryFunctions): dirfd of an open stream cannot fail
    if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since it was read
      return host::ResultFromErrno(errno);
    }
    host::DosWord word;
    const host::AttributeSource found = host::AttributeSource::AtPath(search.AskedUnder, name);
    if (host::ReadAttributeWord(found, status, word) == host::WordRead::Gone) continue;
    const bool dotName = name[0] == '.';
    const ULONG attributes = host::AttributesOf(status, dotName, word);
    if ((attributes & MayHaveBits & ~mayHave) != 0) continue;
    if ((attributes & mustHave) != mustHave) continue;
    FILESTATUS3 info{};
    host::FillStatus(status, dotName, word, info);
    host::RememberEntry(search.Directory, {name, length}, status, info);
    Fill(info, name, length, out);
    return NO_ERROR;
  }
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
      if (searches[slot].Stream == nullptr) {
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
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const APIRET rc = host::ResultFromErrno(errno);
    ::close(fd);
    return rc;
  }
  search->Stream = stream;
  search->Pattern = pattern;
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

APIRET DosFindClose(HDIR hDir) {
  Search* search = Lookup(hDir);
  if (search == nullptr) return ERROR_INVALID_HANDLE;
  Close(*search);
  return NO_ERROR;
}
