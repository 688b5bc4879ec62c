#include "tests/support/mounts.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mounts {
namespace {

constexpr const char* WordName = "system.ntfs_attrib_be";
constexpr long FuseMagic = 0x65735546;

void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Starts a program with its output thrown away; its process id.
pid_t Spawn(const std::vector<std::string>& argv) {
  const pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return child;
}

int Wait(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) Fail("waitpid");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool IsFuseMount(const std::string& path) {
  struct statfs status {};
  return statfs(path.c_str(), &status) == 0 && status.f_type == FuseMagic;
}

// Waits for the daemon to end, killing it after a few seconds.
void Reap(pid_t daemon) {
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    const pid_t done = waitpid(daemon, &status, WNOHANG);
    if (done == daemon || (done < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(daemon, SIGKILL);
  int status = 0;
  waitpid(daemon, &status, 0);
}

}  // namespace

NtfsVolume::NtfsVolume(const std::string& options, const std::string& image)
    : image_(image.empty() ? scratch_ / "volume.img" : image), root_(scratch_ / "volume") {
  if (image.empty()) {
    const int fd = open(image_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) Fail("create " + image_);
    const int sized = ftruncate(fd, 16 << 20);
    close(fd);
    if (sized != 0) Fail("size " + image_);
    if (Wait(Spawn({"mkntfs", "-F", "-f", "-q", image_})) != 0) {
      throw std::runtime_error("mkntfs failed (Debian package ntfs-3g)");
    }
  }
  if (mkdir(root_.c_str(), 0755) != 0) Fail("mkdir " + root_);
  std::vector<std::string> argv = {"ntfs-3g", "-o", "no_detach"};
  if (!options.empty()) argv.back() += "," + options;
  argv.push_back(image_);
  argv.push_back(root_);
  daemon_ = Spawn(argv);
  for (int i = 0; i < 200 && !IsFuseMount(root_); ++i) {
    int status = 0;
    if (waitpid(daemon_, &status, WNOHANG) == daemon_) {
      daemon_ = -1;
      throw std::runtime_error("ntfs-3g ended without mounting " + image_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!IsFuseMount(root_)) {
    kill(daemon_, SIGKILL);
    Reap(daemon_);
    daemon_ = -1;
    throw std::runtime_error("ntfs-3g did not mount " + image_);
  }
}

NtfsVolume::~NtfsVolume() {
  if (IsFuseMount(root_) && umount2(root_.c_str(), 0) != 0) {
    // A user's mount (ntfs-3g may be set-user-ID root): the daemon itself
    // unmounts at SIGTERM, which its real user may send.
    if (errno == EPERM && daemon_ > 0) {
      kill(daemon_, SIGTERM);
      for (int i = 0; i < 200 && IsFuseMount(root_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
    if (IsFuseMount(root_)) umount2(root_.c_str(), MNT_DETACH);
  }
  if (daemon_ > 0) Reap(daemon_);
}

ReadOnlyMount::ReadOnlyMount(const std::string& directory) : directory_(directory) {
  mounted_ =
      mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
      mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

ReadOnlyMount::~ReadOnlyMount() { umount2(directory_.c_str(), MNT_DETACH); }

std::uint32_t Word(const std::string& path) {
  std::array<unsigned char, 4> bytes{};
  if (lgetxattr(path.c_str(), WordName, bytes.data(), bytes.size()) != 4) Fail("word of " + path);
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

void SetWord(const std::string& path, std::uint32_t word) {
  const std::array<unsigned char, 4> bytes = {
      static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
      static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
  if (lsetxattr(path.c_str(), WordName, bytes.data(), bytes.size(), 0) != 0) {
    Fail("set the word of " + path);
  }
}

}  // namespace mounts
