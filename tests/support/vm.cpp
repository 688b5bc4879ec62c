#include "tests/support/vm.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/support/harness.h"

namespace vm {
namespace {

// The shared cache, used only while no one but its user (or root) can
// change it.
constexpr const char* SharedCache = "/var/tmp/tolvanix-test-kernel";
// The packages that may name the kernel, in this order: the release's own
// kernel (Debian 13: 6.12), then the 6.12 kernel that Debian 12 has from
// bookworm-security. The first whose kernel is 6.12 or later is taken.
constexpr const char* KernelPackage = "linux-image-amd64 linux-image-6.12-amd64";
// The modules loaded in the guest, in this order (each after what it
// needs; the fetch checks modules.dep for anything else they need).
constexpr const char* Modules =
    "virtio_blk nls_cp437 nls_ascii nls_utf8 nls_iso8859-1 fat vfat msdos exfat ntfs3";

// Runs a shell script, its output and errors into `outPath`; the exit
// code, or -1 when it was killed at the time limit (with whatever it
// started in its group) or by a signal.
int RunScript(const std::string& script, const std::string& outPath, int timeoutSeconds) {
  child::Options options = child::Shell(script);
  options.Out = child::File(outPath);
  options.Err = child::Output();
  options.TimeoutSeconds = timeoutSeconds;
  child::Process process(options);
  const int status = process.Wait();
  return !process.TimedOut() && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Whether a kernel release's name ("6.12.48+deb13-amd64") is 6.12 or later.
bool RecentEnough(const std::string& release) {
  unsigned major = 0;
  unsigned minor = 0;
  char dot = 0;
  if (std::sscanf(release.c_str(), "%u.%u%c", &major, &minor, &dot) != 3 || dot != '.') {
    return false;
  }
  return major > 6 || (major == 6 && minor >= 12);
}

// Whether no one but the running user and root can change the entry:
// owned by one of them and writable by no one else.
bool OwnedAndClosed(const struct stat& status) {
  return (status.st_uid == geteuid() || status.st_uid == 0) &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether the tree below a directory (itself included) holds only
// directories, files and links that no one else can change (a link's own
// mode means nothing; it is not followed).
bool TreeClosed(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return false;
  if (S_ISLNK(status.st_mode)) return status.st_uid == geteuid() || status.st_uid == 0;
  if (!OwnedAndClosed(status)) return false;
  if (S_ISREG(status.st_mode)) return true;
  if (!S_ISDIR(status.st_mode)) return false;
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) return false;
  bool closed = true;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!TreeClosed(path + "/" + name)) {
      closed = false;
      break;
    }
  }
  closedir(directory);
  return closed;
}

// Whether the folders above a path can only be changed by the running
// user or root: a folder others may write to counts only when it is
// root's and sticky (/var/tmp, /tmp), so that no one can move what lies
// in it.
bool AncestorsClosed(const std::string& path) {
  std::string above = path;
  while (above.size() > 1) {
    const std::size_t slash = above.rfind('/');
    above = slash == 0 ? "/" : above.substr(0, slash);
    struct stat status {};
    if (lstat(above.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    if (OwnedAndClosed(status)) continue;
    const bool stickyRoot = status.st_uid == 0 && (status.st_mode & S_ISVTX) != 0;
    if (!stickyRoot) return false;
  }
  return true;
}

// A fresh folder of this process's own under /var/tmp for a kernel it
// fetches, removed at its end.
class PrivateCache {
 public:
  PrivateCache() {
    std::string pattern = std::string(SharedCache) + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
  }
  ~PrivateCache() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateCache(const PrivateCache&) = delete;
  PrivateCache& operator=(const PrivateCache&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string CacheAsked = SharedCache;

// The newest complete kernel in the cache, empty when there is none.
std::string Cached(const std::string& cache) {
  std::vector<std::string> found;
  if (DIR* directory = opendir(cache.c_str())) {
    while (const dirent* entry = readdir(directory)) {
      const std::string name = entry->d_name;
      const std::string path = cache + "/" + name;
      if (RecentEnough(name) && IsFile(path + "/vmlinuz") && IsFile(path + "/modules/order")) {
        found.push_back(name);
      }
    }
    closedir(directory);
  }
  if (found.empty()) return "";
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return strverscmp(a.c_str(), b.c_str()) < 0;
  });
  return found.back();
}

// Fetches the kernel package, keeps its kernel and the modules the guest
// loads (decompressed, with what modules.dep says they need, in load
// order), and moves the result into the cache in one rename.
const char* const FetchScript = R"SH(set -eu
umask 022
cache=$1 metas=$2 modules=$3
exec 9>"$cache/.lock"
flock 9
package=
for meta in $metas; do
  candidate=$(apt-cache depends "$meta" 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1)
  version=${candidate#linux-image-}
  case $version in
    6.1[2-9].*|6.[2-9][0-9].*|[7-9].*|[1-9][0-9].*) package=$candidate; break ;;
  esac
done
[ -n "$package" ] || { echo "apt knows no 6.12 or later kernel behind $metas (Debian 12: from bookworm-security)" >&2; exit 1; }
work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get download "$package"
dpkg-deb -x ./*.deb unpacked
# Debian 13 keeps the modules in /usr/lib/modules, Debian 12 in /lib/modules.
top=unpacked
[ -d unpacked/usr/lib/modules ] && top=unpacked/usr
release=$(ls "$top/lib/modules")
base=$top/lib/modules/$release
[ -e "$cache/$release/modules/order" ] && exit 0
busybox depmod -b "$top" "$release"
mkdir -p kernel/modules
cp "unpacked/boot/vmlinuz-$release" kernel/vmlinuz
: > kernel/modules/order
for name in $modules; do
  line=$(grep -E "/$name\.ko(\.xz)?:" "$base/modules.dep")
  [ -n "$line" ] || { echo "no module $name in $package" >&2; exit 1; }
  module=${line%%:*}
  needs=${line#*:}
  for file in $needs $module; do
    short=$(basename "$file" .xz)
    grep -qx "$short" kernel/modules/order && continue
    case $file in
      *.xz) busybox xzcat "$base/$file" > "kernel/modules/$short" ;;
      *) cp "$base/$file" "kernel/modules/$short" ;;
    esac
    echo "$short" >> kernel/modules/order
  done
done
chmod -R a+rX kernel
mv kernel "$cache/$release"
)SH";

std::string Quoted(const std::string& text) { return harness::ShellQuote(text); }

// Builds the initramfs: busybox, the binary and its console library, the
// programs asked for, every library they link, the modules, the script and
// the init that runs it.
const char* const InitramfsScript = R"SH(set -eu
root=$1 kernel=$2 binary=$3 library=$4 script=$5 out=$6
shift 6
mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys" "$root/tmp" "$root/mnt" \
  "$root/etc" "$root/opt/tolvanix" "$root/modules" "$root/home/nobody" "$root/root"
cp /bin/busybox "$root/bin/busybox"
cp "$binary" "$root/opt/tolvanix/tolvanix"
cp "$library" "$root/opt/tolvanix/KBDVIO32.so"
cp "$kernel/modules/"* "$root/modules/"
cp "$script" "$root/script"
echo 'root:x:0:0:root:/root:/bin/sh' > "$root/etc/passwd"
echo 'nobody:x:65534:65534:nobody:/home/nobody:/bin/sh' >> "$root/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' > "$root/etc/group"
for program in "$@"; do
  mkdir -p "$root$(dirname "$program")"
  cp "$program" "$root$program"
done
for file in "$binary" "$library" "$@"; do
  ldd "$file" | sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) .*/\1/p'
done | sort -u | while read -r needed; do
  mkdir -p "$root$(dirname "$needed")"
  cp -L "$needed" "$root$needed"
done
cat > "$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
# Every file root's, as on a real system, whoever packed them (the tests
# run as an ordinary user too): a run as root finds its home its own.
chown -R 0:0 /
export PATH=/bin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
chown 65534:65534 /home/nobody
chmod 1777 /tmp
stty -F /dev/ttyS1 raw -echo
for module in $(cat /modules/order); do
  insmod "/modules/$module" || echo "insmod $module failed" > /dev/ttyS1
done
sh /script > /dev/ttyS1 2>&1
echo "==== script ended: $?" > /dev/ttyS1
sync
poweroff -f
INIT
chmod 755 "$root/init"
cd "$root"
find . | busybox cpio -o -H newc 2>/dev/null | busybox gzip -1 > "$out"
)SH";

}  // namespace

void UseKernelCache(const std::string& path) { CacheAsked = path.empty() ? SharedCache : path; }

std::string KernelCache() {
  // Made here when missing, so that it is the running user's.
  if (mkdir(CacheAsked.c_str(), 0755) != 0 && errno != EEXIST) {
    throw std::runtime_error("mkdir " + CacheAsked + ": " + std::strerror(errno));
  }
  if (AncestorsClosed(CacheAsked) && TreeClosed(CacheAsked)) return CacheAsked;
  // Someone else could have put a kernel there, or could change one.
  static std::map<std::string, std::unique_ptr<PrivateCache>> instead;
  std::unique_ptr<PrivateCache>& own = instead[CacheAsked];
  if (!own) own = std::make_unique<PrivateCache>();
  return own->Path();
}

std::string KernelRelease() {
  const std::string cache = KernelCache();
  std::string release = Cached(cache);
  if (!release.empty()) return release;
  const harness::TempDir scratch;
  const std::string log = scratch / "fetch.log";
  const std::string arguments =
      "set -- " + Quoted(cache) + " " + Quoted(KernelPackage) + " " + Quoted(Modules) + "\n";
  RunScript(arguments + FetchScript, log, 900);
  release = Cached(cache);
  if (release.empty()) {
    throw std::runtime_error("fetching the test kernel failed: " + harness::ReadFile(log));
  }
  return release;
}

BootResult Boot(const BootOptions& options) {
  const std::string release = KernelRelease();
  const std::string kernel = KernelCache() + "/" + release;
  const harness::TempDir scratch;
  harness::WriteFile(scratch / "script", options.Script);
  std::string build = "set -- " + Quoted(scratch / "root") + " " + Quoted(kernel) + " " +
                      Quoted(TOLVANIX_BINARY) + " " + Quoted(TOLVANIX_CONSOLE_LIBRARY) + " " +
                      Quoted(scratch / "script") + " " + Quoted(scratch / "initrd.gz");
  for (const std::string& program : options.Programs) {
    build += ' ';  // appended piece by piece: g++ 12 -O3 warns falsely (-Wrestrict)
    build += Quoted(program);
  }
  if (RunScript(build + "\n" + InitramfsScript, scratch / "build.log", 120) != 0) {
    throw std::runtime_error("making the initramfs failed: " +
                             harness::ReadFile(scratch / "build.log"));
  }
  std::string qemu = "exec qemu-system-x86_64 -accel tcg -m 768 -smp 1 -nodefaults"
                     " -display none -no-reboot -kernel " +
                     Quoted(kernel + "/vmlinuz") + " -initrd " + Quoted(scratch / "initrd.gz") +
                     " -append 'console=ttyS0 quiet loglevel=3 panic=-1'" +
                     " -serial file:" + Quoted(scratch / "console") +
                     " -serial file:" + Quoted(scratch / "output");
  for (std::size_t index = 0; index < options.Disks.size(); ++index) {
    const std::string& disk = options.Disks[index];
    if (index < options.Blkdebug.size() && !options.Blkdebug[index].empty()) {
      qemu += " -drive " + Quoted("if=virtio,format=raw,file.driver=blkdebug,file.config=" +
                                  options.Blkdebug[index] + ",file.image.filename=" + disk);
    } else {
      qemu += " -drive file=" + Quoted(disk) + ",format=raw,if=virtio";
    }
  }
  BootResult result;
  const int code = RunScript(qemu, scratch / "qemu.log", options.TimeoutSeconds);
  result.PoweredOff = code == 0;
  result.Output = harness::Exists(scratch / "output") ? harness::ReadFile(scratch / "output") : "";
  result.Console = harness::ReadFile(scratch / "qemu.log");
  if (harness::Exists(scratch / "console")) result.Console += harness::ReadFile(scratch / "console");
  return result;
}

std::string HostOutput(const std::string& command) {
  child::Options options = child::Shell("MTOOLS_SKIP_CHECK=1 " + command);
  options.Out = child::Pipe();
  options.Err = child::Output();
  const child::Result result = child::Run(options);
  EXPECT_TRUE(result.ExitCode == 0 && !result.TimedOut) << command << ": " << result.Output;
  return result.Output;
}

}  // namespace vm
