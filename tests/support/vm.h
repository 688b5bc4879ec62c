// A virtual machine for the tests that need a kernel driver this machine
// lacks (vfat, msdos, exfat, ntfs3): Debian's linux-image-6.12 kernel under
// qemu-system-x86_64 with TCG, booting a busybox initramfs that holds the
// built binary, its console library, the libraries they link, the drivers'
// modules and the test's script; the volumes are raw images on virtio
// disks (/dev/vda, /dev/vdb, ... in the order given).
//
// The kernel package (Debian 13's own kernel; on Debian 12 the 6.12 kernel
// of bookworm-security) is fetched with apt-get download, by any user, and
// unpacked with dpkg-deb into a cache outside the clone,
// /var/tmp/tolvanix-test-kernel, readable by every user; only the kernel
// and the few modules the tests load are kept there. The cache is used only
// while it and everything in it belong to the running user or root and no
// one else can write to them or to a folder above (a sticky folder of
// root's, /var/tmp, is fine); otherwise the kernel is fetched into a fresh
// folder of the process's own, removed at its end. Nothing is ever
// installed.
//
// The guest runs the script with /bin/sh as root, with /proc, /sys and
// /dev mounted, the modules loaded, a user "nobody" (65534) known, and the
// binary as /opt/tolvanix/tolvanix; what the script writes to its standard
// output and error comes back as the boot's output, as far as it got. The
// machine is killed when it has not powered off within the time limit.
#pragma once

#include <string>
#include <vector>

namespace vm {

struct BootOptions {
  std::vector<std::string> Disks;  // raw images, /dev/vda onwards
  // Per disk, in the order of Disks: a rule file of qemu's blkdebug driver
  // through which the disk's requests pass (its rules inject errors, EIO
  // after so many writes, say), or empty (or missing) for a plain disk.
  std::vector<std::string> Blkdebug;
  std::string Script;              // run by /bin/sh in the guest
  // Host programs copied into the guest at the same path, with the
  // libraries they link (getfattr, say).
  std::vector<std::string> Programs;
  int TimeoutSeconds = 240;
};

struct BootResult {
  bool PoweredOff = false;  // false: killed at the time limit, or qemu failed
  std::string Output;       // the script's standard output and error
  std::string Console;      // the serial console, for a failure's message
};

// Boots the machine once and waits for it to power off; throws when the
// kernel cannot be had or the initramfs cannot be made.
BootResult Boot(const BootOptions& options);

// The kernel's release, fetching it into the cache when needed.
std::string KernelRelease();

// The folder the kernel is taken from: the cache, or the process's own
// folder in its place when the cache is not safe to boot from.
std::string KernelCache();
// Takes the kernel from another cache from now on (a test's planted one);
// an empty path: the shared cache again.
void UseKernelCache(const std::string& path);

// Runs a program of the host (mkfs, mtools) through the shell, its output;
// a failure fails the test. mtools checks no disk geometry.
std::string HostOutput(const std::string& command);

}  // namespace vm
