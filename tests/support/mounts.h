// Small NTFS volumes for the tests: an image made with mkntfs in a fresh
// temporary directory, mounted there with ntfs-3g (plainly, or with mount
// options such as "permissions"), and unmounted and removed at the end of
// its scope, also when an assertion fails on the way. The tests run as
// root; ntfs-3g comes from the Debian package ntfs-3g.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/support/harness.h"

namespace mounts {

class NtfsVolume {
 public:
  // `options` as for ntfs-3g -o, empty for none.
  explicit NtfsVolume(const std::string& options = "");
  ~NtfsVolume();
  NtfsVolume(const NtfsVolume&) = delete;
  NtfsVolume& operator=(const NtfsVolume&) = delete;
  // The volume's root directory.
  const std::string& Root() const { return root_; }
  std::string operator/(const std::string& name) const { return root_ + "/" + name; }

 private:
  harness::TempDir scratch_;
  std::string image_;
  std::string root_;
  pid_t daemon_ = -1;  // ntfs-3g, kept in the foreground
};

// The DOS attribute word of an entry (not following a last link), from
// system.ntfs_attrib_be; setting it replaces the whole word.
std::uint32_t Word(const std::string& path);
void SetWord(const std::string& path, std::uint32_t word);

}  // namespace mounts
