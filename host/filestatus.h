// What an OS/2 file status says about a host file, the status that each
// handle opened by DosOpen keeps from its open, and the entry the latest
// search step delivered.
//
// The attributes of a host entry, where its file system keeps an attribute
// word (host/filesystems.h): that word, with the directory bit as the entry
// is and without NTFS's bit for a word with no other bit (0x80). Elsewhere
// (this host keeps no DOS bits):
//   read-only 0x01  the owner's write permission is clear (mode 0464 is
//                   read-only: group and others play no part)
//   hidden    0x02  the name begins with a dot
//   system    0x04  never
//   directory 0x10  the entry is a directory
//   archive   0x20  every regular file: there is no such bit here, so each
//                   file counts as changed since its last backup
// Sizes of 2 GiB or more read as 0x7FFFFFFF, never as 0 or negative. Dates
// and times are the host's in local time; the last write is the
// modification time, the last access the access time; the host keeps no
// creation time, so creation reads as zero (no date).
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string_view>

#include "host/filesystems.h"
#include "host/hostpath.h"
#include "host/os2.h"

namespace host {

inline constexpr ULONG LargestSize = 0x7FFFFFFF;

// Both in this header: every search step asks them.
inline ULONG AttributesOf(const struct stat& status, bool dotName, DosWord word) {
  if (word.Known) {
    const ULONG kept = word.Value & ~(FILE_DIRECTORY | NormalWordBit);
    return S_ISDIR(status.st_mode) ? kept | FILE_DIRECTORY : kept;
  }
  ULONG attributes = FILE_NORMAL;
  if ((status.st_mode & S_IWUSR) == 0) attributes |= FILE_READONLY;
  if (dotName) attributes |= FILE_HIDDEN;
  if (S_ISDIR(status.st_mode)) attributes |= FILE_DIRECTORY;
  if (S_ISREG(status.st_mode)) attributes |= FILE_ARCHIVED;
  return attributes;
}
// A host size clamped to 0 .. 0x7FFFFFFF.
inline ULONG ClampSize(long long size) {
  if (size <= 0) return 0;
  if (size >= static_cast<long long>(LargestSize)) return LargestSize;
  return static_cast<ULONG>(size);
}
// A host time as FDATE and FTIME in local time; times before 1980 give
// 1980-01-01 00:00:00, times after 2107 give 2107-12-31 23:59:58.
void PackTime(std::time_t time, FDATE& date, FTIME& clock);
void FillStatus(const struct stat& status, bool dotName, DosWord word, FILESTATUS3& out);
// The same with the attribute word that AttributesOf gave already.
void FillStatusWith(const struct stat& status, ULONG attributes, FILESTATUS3& out);
// The status of the entry `path` names (a last symbolic link not followed)
// and the file status made of it, its attribute word included: one
// fstatat, and a read of the attribute word where the file system keeps
// one. NO_ERROR, or what the failed call means for that path.
APIRET StatusOfPath(const HostPath& path, struct stat& status, FILESTATUS3& info);

// Per handle: the status taken at the open (valid until a write or size
// change through the handle), the file's attribute word where its file
// system keeps one, and whether its name begins with a dot.
void RememberOpen(int fd, const struct stat& status, bool dotName, DosWord word);
void ForgetHandle(int fd);
void StatusChanged(int fd);
// The cached status, or nullptr when the handle has none (not opened by
// DosOpen, or written since); `dotName` tells the name's dot either way.
const struct stat* CachedStatus(int fd, bool& dotName, DosWord& word);
void CacheStatus(int fd, const struct stat& status, DosWord word);

// The file status that a deferred read-only open (host/files.cpp) took,
// for a handle that is one; nullptr for every other handle.
const FILESTATUS3* DeferredInfo(HFILE handle);

// The entry the latest search step delivered: the status (taken without
// following a link), the attribute word that step made of it, and the
// directory it lies in. A read-only open of the same name in the same
// directory, made before any host call that could change that name, is
// answered from it instead of asking the file system again: the window in
// which the file could change is the one it had a moment earlier.
struct SearchedDirectory {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool IsCurrent = false;  // the process's current directory at the search's start
};
// The buffer the search step takes an entry's status into, so that
// remembering it copies nothing; asking for it drops the entry remembered
// until then. It holds that status until the next step asks again.
struct stat& NextEntryStatus();
// Remembers the entry whose status the step took into NextEntryStatus().
void RememberEntry(const SearchedDirectory& directory, std::string_view name, ULONG attributes);
// Every host call that could change a name (create, write, resize, move,
// delete, set attributes) or read a file (its access time) drops it, and so
// do the start of a search and every step of one (NextEntryStatus), which
// then remembers the entry it delivers, if any.
void ForgetEntry();
// For a write, read or size change through a handle: drops it unless the
// handle is known (opened by DosOpen) to be another file than the entry.
void ForgetEntryUnlessOtherFile(int fd);
// The status and file status (FillStatusWith of the word remembered) of
// the entry `path` names, when it is the one remembered: a bare name
// under the noted current directory's descriptor or under the current
// directory, in the searched directory.
bool RecallEntry(const HostPath& path, struct stat& status, FILESTATUS3& info);

}  // namespace host
