// The OS/2 path translation over arbitrary path texts, drive C: in a
// private state directory of this process.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/hostpath.h"
#include "host/paths.h"
#include "tests/fuzz/targets.h"

namespace {

// The process's current directory, noted for the translation as
// DosQueryCurrentDir notes it.
std::string& CurrentDir() {
  // Empty until UsePrivateStateHome fills it; the returned reference lets that function assign
  // through it.
  static std::string current;
  return current;
}

// XDG_STATE_HOME of this process: a fresh directory, set once; and the
// current directory noted.
void UsePrivateStateHome() {
  // A fuzzer calls the target many times in one process; the flag keeps the directory and the exit
  // handler from being made again at each call.
  static bool done = false;
  if (done) return;
  done = true;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) std::abort();
  CurrentDir() = cwd;
  host::NoteCurrentDir(CurrentDir());
  // Static, so that the captureless handler below can name it. It is constructed before atexit is
  // called, so the handler runs before its destructor.
  static std::string state = FuzzTempDir("state");
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  atexit([] {
    const std::string& base = state;
    // Innermost first, since rmdir removes only empty directories; a failure, as when no input
    // made the directory, is ignored.
    rmdir((base + "/tolvanix/C").c_str());
    rmdir((base + "/tolvanix").c_str());
    rmdir(base.c_str());
  });
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The components of a path text, runs of separators as one.
std::vector<std::string> Components(std::string_view text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (IsSeparator(c)) {
      // The empty part before a leading separator is dropped too, so `\a` and `a` both give one
      // component; a caller to whom the difference matters must look at the first character
      // itself.
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string Joined(const std::vector<std::string>& parts, std::string path) {
  for (const std::string& part : parts) {
    // A start of "/" gets no second slash: "/" with a and b gives "/a/b", "" gives "a/b".
    if (!path.empty() && path.back() != '/') path += '/';
    path += part;
  }
  return path.empty() ? "." : path;
}

// The lowest free descriptor number, to see that none is left open.
int LowestFreeDescriptor() {
  // POSIX open returns the lowest unused number, so a descriptor leaked there makes the next probe
  // return a higher one.
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd;
}

}  // namespace

// A leading byte 0x01 stands for the current directory as an OS/2 path
// (Z: and the host path with `\`), so that paths inside it are tried.
int FuzzPathTranslation(const std::uint8_t* data, std::size_t size) {
  UsePrivateStateHome();
  std::string input(reinterpret_cast<const char*>(data), size);
  if (!input.empty() && input[0] == '\x01') {
    std::string current = "Z:" + CurrentDir();
    for (char& c : current) {
      if (c == '/') c = '\\';
    }
    input.replace(0, 1, current);
  }
  const std::string_view text = input;
  // Probed after the set-up, so that whatever it keeps open is not counted; the block below ends
  // the life of `out` before the second probe.
  const int freeBefore = LowestFreeDescriptor();
  {
    host::HostPath out;
    const APIRET rc = host::TranslatePath(text, out);

    char drive = 'Z';
    std::string_view rest = text;
    // Clearing bit 0x20 makes a letter upper case: 'c' (0x63) becomes 'C' (0x43). No other
    // character lands in A to Z.
    const char letter = rest.empty() ? '\0' : static_cast<char>(rest[0] & ~0x20);
    if (rest.size() >= 2 && rest[1] == ':' && letter >= 'A' && letter <= 'Z') {
      drive = letter;
      rest.remove_prefix(2);
    }
    // The order matters: 300 bytes with a NUL among them must fail for their length. The length
    // counts the drive prefix and the current directory put in for 0x01.
    if (text.size() > 255) {
      FUZZ_CHECK(rc == ERROR_FILENAME_EXCED_RANGE, "a name over 255 bytes is refused");
    } else if (text.find('\0') != std::string_view::npos) {
      FUZZ_CHECK(rc == ERROR_INVALID_NAME, "a name holding a NUL is refused");
    } else if (text.empty()) {
      FUZZ_CHECK(rc == ERROR_FILE_NOT_FOUND, "an empty name is not found");
    } else if (drive == 'C') {
      FUZZ_CHECK(rc == NO_ERROR, "drive C: is usable");
      FUZZ_CHECK(out.Dir == out.DriveDir.Get() && out.Dir >= 0, "relative to drive C:'s directory");
      std::vector<std::string> kept;
      for (const std::string& part : Components(rest)) {
        if (part == ".") continue;
        if (part == "..") {
          // At the top there is nothing to drop: `C:\a\..\..\b` leaves just "b".
          if (!kept.empty()) kept.pop_back();
          continue;
        }
        kept.push_back(part);
      }
      FUZZ_CHECK(out.Path == Joined(kept, ""), "the components under drive C:, never above it");
      FUZZ_CHECK(out.Path[0] != '/', "never an absolute path on drive C:");
    } else if (drive == 'Z') {
      FUZZ_CHECK(rc == NO_ERROR, "drive Z: is usable");
      // `Z:\a` becomes "/a", but `Z:a` stays the relative "a". Unlike on C:, "." and ".." are kept
      // as components.
      const std::string start = !rest.empty() && IsSeparator(rest[0]) ? "/" : "";
      const std::string full = Joined(Components(rest), start);
      const std::string& current = CurrentDir();
      // The slash is part of the comparison, so with "/tmp/x" current, "/tmp/xy" is outside and
      // "/tmp/x/a" gives "a". The current directory itself has nothing behind the slash and takes
      // the other branch.
      if (current.size() > 1 && full.size() > current.size() + 1 &&
          full.compare(0, current.size() + 1, current + "/") == 0) {
        FUZZ_CHECK(out.Dir >= 0 && out.Path == full.substr(current.size() + 1),
                   "inside the current directory: relative to its descriptor");
      } else {
        FUZZ_CHECK(out.Dir == AT_FDCWD && out.Path == full, "the components, `\\` and `/` alike");
      }
      FUZZ_CHECK(out.DriveDir.Get() < 0, "no drive C: descriptor");
    } else {
      FUZZ_CHECK(rc == ERROR_INVALID_DRIVE, "other drive letters are missing drives");
    }
    if (rc == NO_ERROR) {
      FUZZ_CHECK(out.Drive == drive, "the drive the name is on");
      FUZZ_CHECK(!out.Path.empty(), "never an empty path");
      FUZZ_CHECK(out.Path.find('\\') == std::string::npos, "no backslash is left");
      FUZZ_CHECK(out.Path.find("//") == std::string::npos, "no empty component");
      std::string directory;
      std::string last;
      host::SplitLast(out.Path, directory, last);
      if (out.Path.find('/') == std::string::npos) {
        FUZZ_CHECK(directory == "." && last == out.Path, "a bare name lies in \".\"");
      } else {
        // A directory of "/" counts as empty here, otherwise "/a" would be put together as "//a".
        FUZZ_CHECK((directory == "/" ? "" : directory) + "/" + last == out.Path,
                   "split into directory and last component");
      }
    }
  }
  FUZZ_CHECK(LowestFreeDescriptor() == freeBefore, "no descriptor left open");
  return 0;
}
