/*
 * Sets up mounts tied to an object's lifetime, and reads and writes the NTFS attribute word.
 * NtfsVolume prepares an image if given none, starts ntfs-3g on it and polls with IsFuseMount
 * until the mount shows; its destructor unmounts first and then waits for the daemon.
 * ReadOnlyMount covers a directory with itself. AttributeWord and SetAttributeWord convert between
 * a number and the four big-endian bytes of the extended attribute.
 */
#include "tests/support/mounts.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mounts {
namespace {

constexpr const char* WordName = "system.ntfs_attrib_be";
constexpr long FuseMagic = 0x65735546;

void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// A program's options with its output thrown away.
child::Options Quiet(std::vector<std::string> arguments, int timeoutSeconds) {
  child::Options options;
  options.Arguments = std::move(arguments);
  options.Out = child::Null();
  options.Err = child::Null();
  options.TimeoutSeconds = timeoutSeconds;
  return options;
}

// Before the mount, statfs reports the file system that holds the empty directory; the type
// changes once ntfs-3g has mounted over it.
bool IsFuseMount(const std::string& path) {
  struct statfs status {};
  return statfs(path.c_str(), &status) == 0 && status.f_type == FuseMagic;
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
    // The image is a regular file, not a block device, so mkntfs needs -F to accept it.
    if (child::Run(Quiet({"mkntfs", "-F", "-f", "-q", image_}, 120)).ExitCode != 0) {
      throw std::runtime_error("mkntfs failed (Debian package ntfs-3g)");
    }
  }
  if (mkdir(root_.c_str(), 0755) != 0) Fail("mkdir " + root_);
  std::vector<std::string> argv = {"ntfs-3g", "-o", "no_detach"};
  // The extra options join the same -o value: "permissions" gives "no_detach,permissions".
  if (!options.empty()) argv.back() += "," + options;
  argv.push_back(image_);
  argv.push_back(root_);
  // Ended with the volume; the limit is for the test's whole use of it.
  daemon_ = std::make_unique<child::Process>(Quiet(argv, 3600));
  // Polls up to 200 times at 25 ms, about 5 seconds, and gives up early if the daemon ends.
  for (int i = 0; i < 200 && !IsFuseMount(root_); ++i) {
    if (daemon_->Ended()) {
      daemon_.reset();
      throw std::runtime_error("ntfs-3g ended without mounting " + image_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!IsFuseMount(root_)) {
    daemon_.reset();  // killed
    throw std::runtime_error("ntfs-3g did not mount " + image_);
  }
}

NtfsVolume::~NtfsVolume() {
  if (IsFuseMount(root_) && umount2(root_.c_str(), 0) != 0) {
    // A user's mount (ntfs-3g may be set-user-ID root): the daemon itself
    // unmounts at SIGTERM, which its real user may send.
    if (errno == EPERM && daemon_) {
      daemon_->Signal(SIGTERM);
      for (int i = 0; i < 200 && IsFuseMount(root_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
    // The plain unmount fails while something on the volume is in use; detaching then still clears
    // it from the tree.
    if (IsFuseMount(root_)) umount2(root_.c_str(), MNT_DETACH);
  }
  // The daemon ends by itself once unmounted; killed after a few seconds.
  if (daemon_) daemon_->WaitSeconds(5);
}

ReadOnlyMount::ReadOnlyMount(const std::string& directory) : directory_(directory) {
  // Linux ignores MS_RDONLY on the call that creates a bind mount, so a second call remounts it
  // read-only. Both must succeed for Mounted() to be true.
  mounted_ =
      mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
      mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

ReadOnlyMount::~ReadOnlyMount() { umount2(directory_.c_str(), MNT_DETACH); }

std::uint32_t AttributeWord(const std::string& path) {
  std::array<unsigned char, 4> bytes{};
  // Exactly four bytes are required; a shorter value would leave zeros in the word.
  if (lgetxattr(path.c_str(), WordName, bytes.data(), bytes.size()) != 4) Fail("attribute word of " + path);
  // Most significant byte first: 00 00 01 02 gives 0x102, which SetAttributeWord splits into the
  // same bytes.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

void SetAttributeWord(const std::string& path, std::uint32_t word) {
  const std::array<unsigned char, 4> bytes = {
      static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
      static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
  if (lsetxattr(path.c_str(), WordName, bytes.data(), bytes.size(), 0) != 0) {
    Fail("set the attribute word of " + path);
  }
}

}  // namespace mounts
