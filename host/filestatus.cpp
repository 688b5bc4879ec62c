#include "host/filestatus.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/foundentry.h"
#include "host/paths.h"

namespace host {

namespace {
// The latest conversions: the files of one directory mostly share their
// times to the second, and a local-time conversion costs more than the
// status call that read the time. Two are kept, so that a file whose
// access and modification times differ does not convert both each time.
struct PackedTime {
  bool Known = false;
  std::time_t Time = 0;
  FDATE Date{};
  FTIME Clock{};
};
thread_local PackedTime LastPacked[2];
thread_local unsigned NextPacked = 0;

void Convert(std::time_t time, FDATE& date, FTIME& clock) {
  struct tm local {};
  if (::localtime_r(&time, &local) == nullptr || local.tm_year < 80) {
    date.Value = (1 << 5) | 1;  // 1980-01-01
    clock.Value = 0;
    return;
  }
  if (local.tm_year > 207) {
    date.Value = static_cast<USHORT>((127 << 9) | (12 << 5) | 31);
    clock.Value = static_cast<USHORT>((23 << 11) | (59 << 5) | 29);
    return;
  }
  date.Value =
      static_cast<USHORT>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  // A leap second (60) still fits in the two-second units.
  clock.Value =
      static_cast<USHORT>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

// A time none of the latest conversions holds: converted and kept in
// place of the older one. Apart, so that a time found among them costs a
// few comparisons and no more.
[[gnu::noinline]] void PackNew(std::time_t time, FDATE& date, FTIME& clock) {
  PackedTime& packed = LastPacked[NextPacked];
  NextPacked = (NextPacked + 1) % 2;
  Convert(time, packed.Date, packed.Clock);
  packed.Time = time;
  packed.Known = true;
  date = packed.Date;
  clock = packed.Clock;
}

}  // namespace

void PackTime(std::time_t time, FDATE& date, FTIME& clock) {
  for (const PackedTime& packed : LastPacked) {
    if (packed.Known && packed.Time == time) {
      date = packed.Date;
      clock = packed.Clock;
      return;
    }
  }
  PackNew(time, date, clock);
}

void FillStatus(const struct stat& status, bool dotName, DosWord word, FILESTATUS3& out) {
  FillStatusWith(status, AttributesOf(status, dotName, word), out);
}

void FillStatusWith(const struct stat& status, ULONG attributes, FILESTATUS3& out) {
  out = FILESTATUS3{};
  PackTime(status.st_mtime, out.fdateLastWrite, out.ftimeLastWrite);
  // Mostly the same second: a file not read since it was written.
  if (status.st_atime == status.st_mtime) {
    out.fdateLastAccess = out.fdateLastWrite;
    out.ftimeLastAccess = out.ftimeLastWrite;
  } else {
    PackTime(status.st_atime, out.fdateLastAccess, out.ftimeLastAccess);
  }
  if (!S_ISDIR(status.st_mode)) {
    out.cbFile = ClampSize(status.st_size);
    out.cbFileAlloc = ClampSize(static_cast<long long>(status.st_blocks) * 512);
  }
  out.attrFile = attributes;
}

APIRET StatusOfPath(const HostPath& path, struct stat& status, FILESTATUS3& info) {
  if (::fstatat(path.Dir, path.Path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return PathResult(errno, path);
  }
  DosWord word;
  if (ReadAttributeWord(AttributeSource::AtPath(path.Dir, path.Path.c_str()), status, word) ==
      WordRead::Gone) {
    return PathResult(ENOENT, path);
  }
  FillStatus(status, IsDotName(path.Path), word, info);
  return NO_ERROR;
}

namespace {

struct HandleStatus {
  bool Known = false;   // opened by DosOpen
  bool Cached = false;  // Status and Word are valid
  bool DotName = false;
  struct stat Status {};
  DosWord Word;
};

// Indexed by descriptor; grows to the highest one opened.
std::vector<HandleStatus>& Handles() {
  static std::vector<HandleStatus> handles;
  return handles;
}

HandleStatus* Find(int fd) {
  auto& handles = Handles();
  if (fd < 0 || static_cast<std::size_t>(fd) >= handles.size()) return nullptr;
  return handles[fd].Known ? &handles[fd] : nullptr;
}

}  // namespace

void RememberOpen(int fd, const struct stat& status, bool dotName, DosWord word) {
  if (fd < 0) return;
  auto& handles = Handles();
  if (static_cast<std::size_t>(fd) >= handles.size()) handles.resize(fd + 1);
  handles[fd] = HandleStatus{true, true, dotName, status, word};
}

void ForgetHandle(int fd) {
  if (HandleStatus* handle = Find(fd)) *handle = HandleStatus{};
}

void StatusChanged(int fd) {
  if (HandleStatus* handle = Find(fd)) handle->Cached = false;
}

const struct stat* CachedStatus(int fd, bool& dotName, DosWord& word) {
  HandleStatus* handle = Find(fd);
  dotName = handle != nullptr && handle->DotName;
  if (handle == nullptr || !handle->Cached) return nullptr;
  word = handle->Word;
  return &handle->Status;
}

void CacheStatus(int fd, const struct stat& status, DosWord word) {
  if (HandleStatus* handle = Find(fd)) {
    handle->Status = status;
    handle->Word = word;
    handle->Cached = true;
  }
}

namespace {

struct RememberedEntry {
  bool Valid = false;
  SearchedDirectory Directory;
  std::size_t Length = 0;
  char Name[MaxOs2Name] = {};
  struct stat Status {};  // taken straight into here by the search step
  ULONG Attributes = 0;   // the word the step made of it
};

RememberedEntry& Remembered() {
  static RememberedEntry entry;
  return entry;
}

}  // namespace

struct stat& NextEntryStatus() {
  RememberedEntry& entry = Remembered();
  entry.Valid = false;
  return entry.Status;
}

void RememberEntry(const SearchedDirectory& directory, std::string_view name, ULONG attributes) {
  RememberedEntry& entry = Remembered();
  entry.Valid = false;
  if (name.size() > sizeof entry.Name) return;
  entry.Directory = directory;
  entry.Length = name.size();
  std::memcpy(entry.Name, name.data(), name.size());
  entry.Attributes = attributes;
  entry.Valid = true;
}

void ForgetEntry() { Remembered().Valid = false; }

void ForgetEntryUnlessOtherFile(int fd) {
  RememberedEntry& entry = Remembered();
  if (!entry.Valid) return;
  const HandleStatus* handle = Find(fd);
  if (handle != nullptr && (handle->Status.st_dev != entry.Status.st_dev ||
                            handle->Status.st_ino != entry.Status.st_ino)) {
    return;  // a list on drive C:, say, written while the scan goes on
  }
  entry.Valid = false;
}

bool RecallEntry(const HostPath& path, struct stat& status, FILESTATUS3& info) {
  const RememberedEntry& entry = Remembered();
  if (!entry.Valid) return false;
  const std::string_view name = path.Path;
  if (name != std::string_view(entry.Name, entry.Length)) return false;  // never holds a `/`
  const bool sameDirectory =
      path.Dir == AT_FDCWD ? entry.Directory.IsCurrent
                           : path.DirKnown && path.DirDevice == entry.Directory.Device &&
                                 path.DirInode == entry.Directory.Inode;
  if (!sameDirectory) return false;
  status = entry.Status;
  FillStatusWith(entry.Status, entry.Attributes, info);
  return true;
}

FoundAttributes FoundEntryAttributes(std::string_view name) {
  const RememberedEntry& entry = Remembered();
  if (!entry.Valid || !entry.Directory.IsCurrent) return {};
  if (name != std::string_view(entry.Name, entry.Length)) return {};
  // The search's names hold no `/` and no NUL; with a `\` or an `X:` in
  // front, the name would be translated into another path.
  if ((name.size() >= 2 && name[1] == ':') ||
      std::memchr(name.data(), '\\', name.size()) != nullptr) {
    return {};
  }
  // What the open refuses: it opens regular files only.
  if (!S_ISREG(entry.Status.st_mode)) return {true, ERROR_ACCESS_DENIED, 0};
  return {true, NO_ERROR, entry.Attributes};
}

}  // namespace host
