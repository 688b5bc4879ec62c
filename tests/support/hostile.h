// What the hostile cases share: the whole state of a directory (every
// entry's kind, mode, size, inode, owner, modification time and a checksum
// of its content), the expected state after renames, a run of the binary
// that can be watched and killed, a deep directory, a small tmpfs, and an
// inotify watch that tells whether a file was touched at all.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace hostile {

// One directory entry, seen without following a symbolic link.
struct Entry {
  char Kind = '?';  // f file, d directory, l link, p FIFO, c/b device, s socket
  mode_t Mode = 0;  // permission bits
  off_t Size = 0;
  ino_t Inode = 0;
  uid_t Owner = 0;
  long long Modified = 0;  // nanoseconds
  std::string Digest;      // files: a checksum of the content; links: the target
  bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Entry& entry);

using State = std::map<std::string, Entry>;

// Every entry of the directory (not recursive). Files up to 64 MiB are
// checksummed whole; of a bigger file, its first and last MiB, its size
// and its allocated blocks (so a sparse file is never read through).
// Without content, files get no checksum: a quicker look, for states in
// between, where the modification time and size tell of any write.
State StateOf(const std::string& directory, bool withContent = true);
// The state with the files' checksums left out, as StateOf without content.
State WithoutContent(State state);

// The state after the renames given as old name -> new name: the entry
// moves to its new name and stays the same in every other way.
State Renamed(State state, const std::map<std::string, std::string>& renames);

// The bytes of a FOUND file's content for index i, distinct for each i.
std::string ContentFor(int index);

// A run of the binary in the background; standard output goes to a file
// that can be read while it runs.
class Background {
 public:
  explicit Background(const harness::RunOptions& options);
  ~Background();  // kills the run if it is still going
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  pid_t Pid() const { return run_->Pid(); }
  std::string OutputSoFar() const;
  // Whether the run has ended (it is then reaped; Wait gives its result).
  bool Ended();
  // Waits for the end; a run still going after the timeout is killed and
  // counts as killed by SIGKILL.
  harness::RunResult Wait(int timeoutSeconds = 120);

 private:
  harness::TempDir scratch_;
  std::unique_ptr<child::Process> run_;
};

// Creates a directory chain below `base` whose absolute path is `length`
// bytes long (its last component padded to fit); works past PATH_MAX.
std::string MakeDeepDirectory(const std::string& base, std::size_t length);

// A tmpfs of the given size mounted on an existing directory (mode 0700),
// unmounted again at the end.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& directory, std::size_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  // Free bytes on it now.
  std::size_t Free() const;

 private:
  std::string directory_;
};

// Whether the process waits for a lock, as /proc/locks shows the waiters
// ("1: -> FLOCK  ADVISORY  WRITE <pid> ...").
bool WaitsForALock(pid_t pid);

// An inotify watch on files (not following a last symbolic link): every
// event that reached them, opens and reads included.
class Watch {
 public:
  explicit Watch(const std::vector<std::string>& paths);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  // Names of the events seen so far ("IN_OPEN victim", ...).
  std::vector<std::string> Events();

 private:
  int fd_ = -1;
  std::map<int, std::string> names_;
};

// The user id tests take for "another user" and for unprivileged runs.
inline constexpr uid_t Nobody = 65534;

// Options that run the binary (options.Binary, or the built one) as Nobody
// through setpriv.
harness::RunOptions AsNobody(const harness::RunOptions& options);

}  // namespace hostile
