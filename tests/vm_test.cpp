// The test machine itself (tests/support/vm.h): a guest that never powers
// off is killed at the time limit, and what its script wrote until then
// comes back all the same; a kernel cache that someone else could have
// filled is never booted from.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/harness.h"
#include "tests/support/vm.h"

namespace {

TEST(TestMachine, KilledAtTheTimeLimit) {
  vm::BootOptions options;
  options.Script = "echo started; sync; exec sleep 100000\n";
  // The guest never ends: the limit only has to leave room for the boot
  // on a busy machine without a hardware accelerator.
  options.TimeoutSeconds = 90;
  const vm::BootResult boot = vm::Boot(options);
  EXPECT_FALSE(boot.PoweredOff);
  EXPECT_EQ(boot.Output, "started\n");
}

constexpr uid_t Nobody = 65534;

// A cache that looks complete: one kernel release with its kernel and
// module list, in a folder `cache` of the running user's.
struct Planted {
  harness::TempDir Above;
  std::string Cache = Above / "cache";
  std::string Release = Cache + "/6.12.0-test-amd64";
  Planted() {
    mkdir(Cache.c_str(), 0755);
    mkdir(Release.c_str(), 0755);
    mkdir((Release + "/modules").c_str(), 0755);
    harness::WriteFile(Release + "/vmlinuz", "not a kernel");
    harness::WriteFile(Release + "/modules/order", "planted.ko\n");
    harness::WriteFile(Release + "/modules/planted.ko", "not a module");
    chmod(Above.Path().c_str(), 0755);
  }
};

TEST(TestMachine, KernelCacheThatOthersCouldChangeIsNotBooted) {
  struct Case {
    const char* Name;
    bool NeedsRoot;  // to give an entry to user 65534
    std::function<int(const Planted&)> Change;
  };
  const Case cases[] = {
      {"the cache owned by 65534", true,
       [](const Planted& p) { return chown(p.Cache.c_str(), Nobody, Nobody); }},
      {"a release in it owned by 65534", true,
       [](const Planted& p) { return chown(p.Release.c_str(), Nobody, Nobody); }},
      {"the kernel owned by 65534", true,
       [](const Planted& p) { return chown((p.Release + "/vmlinuz").c_str(), Nobody, Nobody); }},
      {"the folder above owned by 65534", true,
       [](const Planted& p) { return chown(p.Above.Path().c_str(), Nobody, Nobody); }},
      {"the cache writable by its group", false,
       [](const Planted& p) { return chmod(p.Cache.c_str(), 0775); }},
      {"a module list writable by everyone", false,
       [](const Planted& p) { return chmod((p.Release + "/modules/order").c_str(), 0666); }},
      {"the folder above writable by everyone, not sticky", false,
       [](const Planted& p) { return chmod(p.Above.Path().c_str(), 0777); }},
      {"a symbolic link in the cache owned by 65534", true,
       [](const Planted& p) {
         const std::string link = p.Cache + "/6.99.0-linked-amd64";
         return symlink("/boot", link.c_str()) == 0 ? lchown(link.c_str(), Nobody, Nobody) : -1;
       }},
  };
  // The other tests of the process take the shared cache again.
  struct SharedAgain {
    ~SharedAgain() { vm::UseKernelCache(""); }
  } sharedAgain;
  harness::RootParts root;
  {
    const Planted untouched;
    vm::UseKernelCache(untouched.Cache);
    EXPECT_EQ(vm::KernelCache(), untouched.Cache) << "a cache of the user's own is used";
  }
  for (const Case& test : cases) {
    if (test.NeedsRoot && !root.Allowed(test.Name)) continue;
    SCOPED_TRACE(test.Name);
    const Planted planted;
    ASSERT_EQ(test.Change(planted), 0);
    vm::UseKernelCache(planted.Cache);
    const std::string used = vm::KernelCache();
    EXPECT_NE(used, planted.Cache);
    EXPECT_EQ(used.find(planted.Above.Path()), std::string::npos);
    // A fresh folder of the test's own, which the fetch fills.
    struct stat status {};
    ASSERT_EQ(lstat(used.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_TRUE(harness::Snapshot(used).empty());
    EXPECT_EQ(vm::KernelCache(), used) << "asked again, the same folder";
  }
  root.Report();
}

}  // namespace
