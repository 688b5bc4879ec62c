// Mounts for the tests, each undone at the end of its scope, also when an
// assertion fails on the way. Small NTFS volumes: an image made with mkntfs
// in a fresh temporary directory, mounted there with ntfs-3g (plainly, or
// with mount options such as "permissions"; the Debian package ntfs-3g).
// Read-only bind mounts of a directory onto itself (as root).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/child.h"
#include "tests/support/harness.h"

namespace mounts {

class NtfsVolume {
 public:
  // `options` as for ntfs-3g -o, empty for none; a fresh volume, or the
  // NTFS image `image` as it is.
  explicit NtfsVolume(const std::string& options = "", const std::string& image = "");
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
  std::unique_ptr<child::Process> daemon_;  // ntfs-3g, kept in the foreground
};

// A directory made read-only by a bind mount onto itself, which holds for
// root too; undone at the end of the scope. Mounting needs root: Mounted()
// tells whether it took.
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(const std::string& directory);
  ~ReadOnlyMount();
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string directory_;
  bool mounted_ = false;
};

// The DOS attribute word of an entry (not following a last link), from
// system.ntfs_attrib_be; setting it replaces the whole attribute word.
std::uint32_t AttributeWord(const std::string& path);
void SetAttributeWord(const std::string& path, std::uint32_t word);

}  // namespace mounts
