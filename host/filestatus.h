// What an OS/2 file status says about a host file, and the status that each
// handle opened by DosOpen keeps from its open.
//
// Attribute word of a host entry (this host keeps no DOS bits):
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

#include "host/os2.h"

namespace host {

inline constexpr ULONG LargestSize = 0x7FFFFFFF;

ULONG AttributesOf(const struct stat& status, bool dotName);
// A host size clamped to 0 .. 0x7FFFFFFF.
ULONG ClampSize(long long size);
// A host time as FDATE and FTIME in local time; times before 1980 give
// 1980-01-01 00:00:00, times after 2107 give 2107-12-31 23:59:58.
void PackTime(std::time_t time, FDATE& date, FTIME& clock);
void FillStatus(const struct stat& status, bool dotName, FILESTATUS3& out);

// Per handle: the status taken at the open (valid until a write or size
// change through the handle) and whether its name begins with a dot.
void RememberOpen(int fd, const struct stat& status, bool dotName);
void ForgetHandle(int fd);
void StatusChanged(int fd);
// The cached status, or nullptr when the handle has none (not opened by
// DosOpen, or written since); `dotName` tells the name's dot either way.
const struct stat* CachedStatus(int fd, bool& dotName);
void CacheStatus(int fd, const struct stat& status);

// The status that a deferred read-only open (host/files.cpp) took, for a
// handle that is one; false for every other handle.
bool DeferredStatus(HFILE handle, struct stat& status, bool& dotName);

}  // namespace host
