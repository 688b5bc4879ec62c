#include "host/moves.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "host/dirstream.h"
#include "host/errors.h"
#include "host/hostpath.h"
#include "host/paths.h"

namespace host {
namespace {

constexpr std::string_view Prefix = "$$move.";
constexpr std::string_view Closing = "$$";

// The counter of the next move; raised past what an earlier process of the
// same id left.
unsigned long NextCounter = 0;

// The process's id, asked once (the program never forks).
unsigned long ProcessId() {
  static const unsigned long pid = static_cast<unsigned long>(::getpid());
  return pid;
}

bool HexNumber(std::string_view text, unsigned long& value) {
  if (text.empty() || text.size() > 8) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether the process of an own name still lives (another user's included:
// EPERM). Ids that name no single process never do.
bool Lives(unsigned long pid) {
  if (pid <= 1 || pid > static_cast<unsigned long>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// One leftover: true when the file has a name of its own again (or is
// gone), false when it stays under the own name.
bool MendOne(int dir, const char* own, const std::string& oldName) {
  struct stat kept {};
  if (::fstatat(dir, own, &kept, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  struct stat old {};
  const bool oldTaken = ::fstatat(dir, oldName.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!oldTaken && errno != ENOENT) return false;
  // Taken by another file now: it stays. Free: linked there, which fails
  // when it is taken meanwhile.
  const bool named = oldTaken ? SameFile(old, kept)
                              : ::linkat(dir, own, dir, oldName.c_str(), 0) == 0;
  if (!named) return false;
  return ::unlinkat(dir, own, 0) == 0 || errno == ENOENT;
}

}  // namespace

bool ParseOwnName(std::string_view name, OwnName& parsed) {
  if (!name.starts_with(Prefix)) return false;
  name.remove_prefix(Prefix.size());
  const std::size_t dot = name.find('.');
  const std::size_t closing = name.find(Closing);
  if (dot == std::string_view::npos || closing == std::string_view::npos || closing < dot) {
    return false;
  }
  OwnName parts;
  if (!HexNumber(name.substr(0, dot), parts.Pid) ||
      !HexNumber(name.substr(dot + 1, closing - dot - 1), parts.Counter)) {
    return false;
  }
  parts.OldName = name.substr(closing + Closing.size());
  if (parts.OldName.empty() || parts.OldName == "." || parts.OldName == ".." ||
      parts.OldName.find('/') != std::string_view::npos) {
    return false;
  }
  parsed = parts;
  return true;
}

std::size_t NextOwnName(std::string_view oldName, char* out) {
  char numbers[40];
  const int length = std::snprintf(numbers, sizeof numbers, "%lx.%lx",
                                   ProcessId(), NextCounter);
  if (length <= 0) return 0;
  const std::size_t size =
      Prefix.size() + static_cast<std::size_t>(length) + Closing.size() + oldName.size();
  if (size > MaxOs2Name) return 0;
  ++NextCounter;
  std::string_view parts[] = {Prefix, std::string_view(numbers, static_cast<std::size_t>(length)),
                              Closing, oldName};
  std::size_t at = 0;
  for (const std::string_view part : parts) {
    part.copy(out + at, part.size());
    at += part.size();
  }
  out[at] = '\0';
  return size;
}

APIRET MendMoves(PCSZ directory, PULONG left) {
  if (directory == nullptr || left == nullptr) return ERROR_INVALID_PARAMETER;
  *left = 0;
  HostPath path;
  if (const APIRET rc = TranslatePath(directory, path); rc != NO_ERROR) return rc;
  const int fd = RetryOnSignal([&] {
    return ::openat(path.Dir, path.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  });
  if (fd < 0) return PathResult(errno, path);
  DirStream stream;
  stream.Open(fd);
  // The names first, then the changes: the directory is not changed while
  // it is read.
  std::vector<std::string> found;
  int error = 0;
  while (const struct dirent64* entry = stream.Next(error)) {
    // Most names do not even begin as an own name does: they are passed
    // over without being measured and parsed.
    if (entry->d_name[0] != Prefix[0]) continue;
    OwnName parsed;
    if (ParseOwnName(entry->d_name, parsed)) found.emplace_back(entry->d_name);
  }
  const unsigned long self = ProcessId();
  for (const std::string& own : found) {
    OwnName parsed;
    ParseOwnName(own, parsed);
    // This process has moved nothing here yet: a name of its id is an
    // earlier process's.
    if (parsed.Pid != self && Lives(parsed.Pid)) continue;
    if (MendOne(stream.Fd(), own.c_str(), std::string(parsed.OldName))) continue;
    ++*left;
    if (parsed.Pid == self && parsed.Counter >= NextCounter) NextCounter = parsed.Counter + 1;
  }
  return NO_ERROR;
}

}  // namespace host
