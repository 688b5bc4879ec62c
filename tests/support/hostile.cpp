/*
 * Takes snapshots of a directory as comparable maps, and gives tests the processes, mounts and
 * watches to disturb or observe it. StateOf fills an Entry per name from lstat, with KindOf and
 * DigestOf supplying kind and checksum; WithoutContent and Renamed then turn one snapshot into the
 * expected one, to be compared by Entry's equality. Background writes the run's output to scratch
 * files, which OutputSoFar reads during the run and Wait reads after its end. SmallTmpfs and Watch
 * hold a kernel resource for the object's lifetime. Failed set-up calls throw through Fail.
 */
#include "tests/support/hostile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <thread>


namespace hostile {
namespace {

// Reads errno, so it must directly follow the failed call, before anything else can change it.
void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

constexpr off_t WholeDigestLimit = 64 << 20;
constexpr std::size_t EdgeBytes = 1 << 20;

// FNV-1a over bytes read from fd at offset, for length bytes.
void Mix(std::uint64_t& hash, int fd, off_t offset, off_t length) {
  // One buffer per thread keeps 64 KiB off the stack.
  static thread_local std::array<unsigned char, 65536> buffer;
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(length, buffer.size()));
    const ssize_t got = pread(fd, buffer.data(), want, offset);
    // End of file or a read error stops here, so a file that shrank after its lstat gives the hash
    // of what was left.
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      hash ^= buffer[static_cast<std::size_t>(i)];
      hash *= 1099511628211ull;
    }
    offset += got;
    length -= got;
  }
}

std::string DigestOf(const std::string& path, const struct stat& status) {
  // The entry may have been replaced since lstat: O_NOFOLLOW refuses a link, and O_NONBLOCK keeps
  // the open from hanging on a FIFO without a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "unreadable";
  std::uint64_t hash = 1469598103934665603ull;
  if (status.st_size <= WholeDigestLimit) {
    Mix(hash, fd, 0, status.st_size);
  } else {
    Mix(hash, fd, 0, EdgeBytes);
    Mix(hash, fd, status.st_size - static_cast<off_t>(EdgeBytes), EdgeBytes);
  }
  close(fd);
  std::ostringstream text;
  text << std::hex << hash;
  // The suffix sets an edge digest apart from a whole one. A write in the middle that allocates no
  // block leaves this text the same; Entry's Modified has to show it.
  if (status.st_size > WholeDigestLimit) text << "/edges/" << std::dec << status.st_blocks;
  return text.str();
}

char KindOf(mode_t mode) {
  if (S_ISREG(mode)) return 'f';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISBLK(mode)) return 'b';
  if (S_ISSOCK(mode)) return 's';
  return '?';
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Entry& entry) {
  // The mode prints in octal, 0644 as 644; std::dec must follow, or the size and the other numbers
  // would come out octal too.
  return out << entry.Kind << " mode " << std::oct << entry.Mode << std::dec << " size "
             << entry.Size << " inode " << entry.Inode << " owner " << entry.Owner << " mtime "
             << entry.Modified << " [" << entry.Digest << "]";
}

State StateOf(const std::string& directory, bool withContent) {
  State state;
  DIR* stream = opendir(directory.c_str());
  // A directory that can't be opened gives the same empty state as an empty one.
  if (stream == nullptr) return state;
  while (const dirent* item = readdir(stream)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = directory + "/" + name;
    struct stat status {};
    // An entry deleted between readdir and lstat is left out.
    if (lstat(path.c_str(), &status) != 0) continue;
    Entry entry;
    entry.Kind = KindOf(status.st_mode);
    // The mask keeps the set-user-ID, set-group-ID and sticky bits beside the nine permission
    // bits, and drops the file type, which Kind holds.
    entry.Mode = status.st_mode & 07777;
    entry.Size = status.st_size;
    entry.Inode = status.st_ino;
    entry.Owner = status.st_uid;
    // Seconds and nanoseconds in one number: 2 s and 5 ns become 2000000005, so two writes within
    // one second can still differ.
    entry.Modified =
        static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
    if (entry.Kind == 'f' && withContent) entry.Digest = DigestOf(path, status);
    if (entry.Kind == 'l') {
      std::array<char, 4096> target{};
      const ssize_t length = readlink(path.c_str(), target.data(), target.size());
      // readlink adds no terminating null, so the length it returns bounds the target.
      if (length > 0) entry.Digest.assign(target.data(), static_cast<std::size_t>(length));
    }
    state[name] = entry;
  }
  closedir(stream);
  return state;
}

State WithoutContent(State state) {
  for (auto& [name, entry] : state) {
    // Links keep their digest, since StateOf records a link's target even without content.
    if (entry.Kind == 'f') entry.Digest.clear();
  }
  return state;
}

State Renamed(State state, const std::map<std::string, std::string>& renames) {
  // The renamed entries are first taken out of the state and put back afterwards, so swaps and
  // chains work: with a -> b and b -> a, both old names are free before either new one is filled.
  State moved;
  for (const auto& [from, to] : renames) {
    const auto found = state.find(from);
    if (found == state.end()) throw std::logic_error("no entry " + from + " to rename");
    moved[to] = found->second;
    state.erase(found);
  }
  for (auto& [name, entry] : moved) {
    // emplace refuses a name still held by an entry that was not renamed, so an expected state
    // can't silently lose one.
    if (!state.emplace(name, entry).second) throw std::logic_error("two entries named " + name);
  }
  return state;
}

std::string ContentFor(int index) { return "content of file " + std::to_string(index) + "\n"; }

// ------------------------------------------------------------- Background

Background::Background(const harness::RunOptions& options)
    : run_(harness::Start(options, child::Null(), child::File(scratch_ / "out"),
                          child::File(scratch_ / "err"))) {}

// Members are destroyed in reverse order of declaration, so run_ goes before scratch_, the
// directory with its output files.
Background::~Background() = default;  // the run is killed if it is still going

std::string Background::OutputSoFar() const { return harness::ReadFile(scratch_ / "out"); }

bool Background::Ended() { return run_->Ended(); }

harness::RunResult Background::Wait(int timeoutSeconds) {
  const int status = run_->WaitSeconds(timeoutSeconds);
  harness::RunResult result;
  // The wait status tells either an exit or a signal, so one of the two fields is set and the
  // other keeps its default.
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  result.Output = harness::ReadFile(scratch_ / "out");
  result.Errors = harness::ReadFile(scratch_ / "err");
  return result;
}

// ------------------------------------------------------------------ others

std::string MakeDeepDirectory(const std::string& base, std::size_t length) {
  // The first new component needs a slash and at least one byte: for a base of 6 bytes the
  // shortest length is 8.
  if (length <= base.size() + 1) throw std::logic_error("deep directory shorter than its base");
  const int start = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (start < 0) Fail("open " + base);
  int current = start;
  std::string path = base;
  while (path.size() < length) {
    const std::size_t left = length - path.size() - 1;  // after the next "/"
    // Components take up to 200 bytes, but one byte left over would have to be a slash with an
    // empty name after it. With a base of 10 bytes and length 212, left is 201: taking 150 makes
    // the path 161 long, and the next round takes 50 to reach 212.
    const std::size_t take = left > 200 && left - 200 < 2 ? 150 : std::min<std::size_t>(left, 200);
    const std::string name(take, 'd');
    // Working relative to the parent's descriptor passes the kernel a single short name, which is
    // what gets past PATH_MAX. A component that already exists is reused.
    if (mkdirat(current, name.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdirat");
    const int next = openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) Fail("openat");
    close(current);
    current = next;
    path += "/" + name;
  }
  close(current);
  return path;
}

SmallTmpfs::SmallTmpfs(const std::string& directory, std::size_t bytes) : directory_(directory) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (mount("tmpfs", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    Fail("mount tmpfs on " + directory + " (the test runs as root)");
  }
}

// A lazy unmount takes the tmpfs out of the tree even while files on it are still open.
SmallTmpfs::~SmallTmpfs() { umount2(directory_.c_str(), MNT_DETACH); }

std::size_t SmallTmpfs::Free() const {
  struct statvfs status {};
  if (statvfs(directory_.c_str(), &status) != 0) return 0;
  // f_bavail counts blocks of f_frsize bytes: 256 blocks of 4096 are 1048576 bytes free.
  return static_cast<std::size_t>(status.f_bavail) * status.f_frsize;
}

Watch::Watch(const std::vector<std::string>& paths) {
  // Non-blocking, because Events reads until the queue is empty and would otherwise wait there for
  // the next event.
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) Fail("inotify_init1");
  for (const std::string& path : paths) {
    const int watch = inotify_add_watch(fd_, path.c_str(), IN_ALL_EVENTS | IN_DONT_FOLLOW);
    if (watch < 0) Fail("inotify_add_watch " + path);
    // inotify gives one descriptor per inode, so of two paths to the same file the later one names
    // its events.
    names_[watch] = path;
  }
}

Watch::~Watch() {
  if (fd_ >= 0) close(fd_);
}

// Drains the queue: a second call returns just what happened since the first.
std::vector<std::string> Watch::Events() {
  static const std::pair<std::uint32_t, const char*> kinds[] = {
      {IN_ACCESS, "IN_ACCESS"},
      {IN_MODIFY, "IN_MODIFY"},
      {IN_ATTRIB, "IN_ATTRIB"},
      {IN_CLOSE_WRITE, "IN_CLOSE_WRITE"},
      {IN_CLOSE_NOWRITE, "IN_CLOSE_NOWRITE"},
      {IN_OPEN, "IN_OPEN"},
      {IN_MOVE_SELF, "IN_MOVE_SELF"},
      {IN_DELETE_SELF, "IN_DELETE_SELF"},
      {IN_MOVED_FROM, "IN_MOVED_FROM"},
      {IN_MOVED_TO, "IN_MOVED_TO"},
      {IN_CREATE, "IN_CREATE"},
      {IN_DELETE, "IN_DELETE"},
  };
  std::vector<std::string> events;
  alignas(inotify_event) std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = read(fd_, buffer.data(), buffer.size());
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      for (const auto& [mask, name] : kinds) {
        // The mask can carry extra flags such as IN_ISDIR, hence the bit test; records with no
        // listed kind, such as IN_IGNORED, add nothing.
        if ((event->mask & mask) != 0) {
          std::string text = std::string(name) + " " + names_[event->wd];
          if (event->len > 0) text += std::string("/") + event->name;
          events.push_back(text);
        }
      }
      // Records vary in size: len counts the name with its null padding, and is 0 when the event
      // concerns the watched path itself.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return events;
}

harness::RunOptions AsNobody(const harness::RunOptions& options) {
  harness::RunOptions changed = options;
  changed.Binary = "/usr/bin/setpriv";
  // setpriv takes its own options first, then the program and that program's arguments. Clearing
  // the groups drops the supplementary ones that a run started by root would keep.
  changed.Arguments = {"--reuid=" + std::to_string(Nobody), "--regid=" + std::to_string(Nobody),
                       "--clear-groups", options.Binary.empty() ? TOLVANIX_BINARY : options.Binary};
  changed.Arguments.insert(changed.Arguments.end(), options.Arguments.begin(),
                           options.Arguments.end());
  return changed;
}

}  // namespace hostile

namespace hostile {

bool WaitsForALock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, arrow, kind, advisory, access, holder;
    fields >> number >> arrow >> kind >> advisory >> access >> holder;
    // A waiter's line has "->" as its second field, which puts the pid sixth; in a holder's line
    // that field is the lock kind, so it can't match. Comparing whole fields keeps pid 42 from
    // matching 4242.
    if (arrow == "->" && holder == std::to_string(pid)) return true;
  }
  return false;
}

}  // namespace hostile
