// Where drive C: lies and what a run does when it cannot be used, through
// the real binary. Without HOME the home directory is the password
// database's, shown with users made for the test (useradd, a temporary
// home, removed again whatever happens); never the real home. A drive C:
// that cannot be used gives one line naming the directory and the reason,
// and nothing in the working directory or on drive C: changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/harness.h"
#include "tests/support/mounts.h"
#include "tests/support/hostile.h"
#include "tests/support/shim.h"

namespace {

using harness::Sandbox;
using harness::TempDir;
using harness::WriteFile;
using hostile::State;
using hostile::StateOf;

const std::string& Header = harness::FullDisplayHeader;
const std::string Working = " TOLVANIX is working...\r\n";

// Runs a command, again a few times while another process holds the
// password files' lock (useradd and userdel answer 1 or 10 then).
bool Retried(const std::vector<std::string>& command) {
  child::Options options;
  options.Arguments = command;
  options.Out = child::Null();
  options.Err = child::Null();
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (child::Run(options).ExitCode == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Gives the entry and everything below it (links not followed) to the
// user and the group of the same number; the paths it could not change.
std::vector<std::string> ChownTree(const std::string& top, uid_t user) {
  std::vector<std::string> failed;
  std::vector<std::string> paths = {top};
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top, error)) {
    paths.push_back(entry.path());
  }
  if (error) failed.push_back(top + ": " + error.message());
  for (const std::string& path : paths) {
    if (lchown(path.c_str(), user, user) != 0) failed.push_back(path);
  }
  return failed;
}

// The entry and everything below it that the user does not own.
std::vector<std::string> NotOwnedBy(const std::string& top, uid_t user) {
  std::vector<std::string> paths = {top};
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top, error)) {
    paths.push_back(entry.path());
  }
  std::vector<std::string> others;
  if (error) others.push_back(top + ": " + error.message());
  for (const std::string& path : paths) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || status.st_uid != user) others.push_back(path);
  }
  return others;
}

// A user in the password database for one test, with the given home,
// deleted again at the end.
class TestUser {
 public:
  explicit TestUser(const std::string& home) {
    static int counter = 0;
    name_ = "tolvanix" + std::to_string(getpid()) + "x" + std::to_string(++counter);
    made_ = Retried({"useradd", "--no-create-home", "--no-user-group", "--shell",
                     "/usr/sbin/nologin", "--home-dir", home, name_});
    if (const passwd* entry = getpwnam(name_.c_str()); made_ && entry != nullptr) {
      uid_ = entry->pw_uid;
      gid_ = entry->pw_gid;
    }
  }
  ~TestUser() {
    if (made_) Retried({"userdel", name_});
  }
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;
  bool Made() const { return made_ && uid_ != 0; }
  uid_t Uid() const { return uid_; }
  gid_t Gid() const { return gid_; }

 private:
  std::string name_;
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// The binary and its console library copied where any user may run them.
class SharedBinary {
 public:
  SharedBinary() {
    chmod(folder_.Path().c_str(), 0755);
    WriteFile(folder_ / "tolvanix", harness::ReadFile(TOLVANIX_BINARY), 0755);
    WriteFile(folder_ / "KBDVIO32.so", harness::ReadFile(TOLVANIX_CONSOLE_LIBRARY), 0644);
  }
  std::string Path() const { return folder_ / "tolvanix"; }

 private:
  TempDir folder_;
};

// The run as the given user, with nothing in its environment but what is
// given (env -i): no HOME, no XDG_STATE_HOME.
harness::RunOptions BareRun(const SharedBinary& binary, const std::string& work, uid_t uid,
                            gid_t gid, const std::vector<std::string>& environment) {
  harness::RunOptions options;
  options.WorkDir = work;
  options.TimeoutSeconds = 20;
  options.Binary = "/usr/bin/setpriv";
  options.Arguments = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                       "--clear-groups", "/usr/bin/env", "-i"};
  options.Arguments.insert(options.Arguments.end(), environment.begin(), environment.end());
  options.Arguments.push_back(binary.Path());
  options.Arguments.push_back("/q");
  return options;
}

// FOUND.1 (read-only) and FOUND.2 of the given owner in the directory,
// which becomes that owner's too.
void MakeTwoFiles(const std::string& work, uid_t owner) {
  WriteFile(work + "/FOUND.1", hostile::ContentFor(1), 0444);
  WriteFile(work + "/FOUND.2", hostile::ContentFor(2));
  for (const std::string& path : {work + "/FOUND.1", work + "/FOUND.2", work}) {
    if (owner == geteuid()) break;  // made by that owner already
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << "another owner needs root";
  }
  ASSERT_EQ(chmod(work.c_str(), 0755), 0);
}

const std::string Listed = Working + " ReadOnly file(s) found...1Attr. changed.\r\n Done\r\n";

// With HOME unset or empty the lists are made under the home directory
// that the password database gives, and the run does its work.
TEST(DriveCFound, HomeFromThePasswordDatabase) {
  if (!harness::RunsAsRoot()) GTEST_SKIP() << "needs root: users made with useradd, runs as them";
  const std::vector<std::vector<std::string>> environments = {{}, {"HOME="}};
  const SharedBinary binary;
  for (const std::vector<std::string>& environment : environments) {
    SCOPED_TRACE(environment.empty() ? "HOME unset" : "HOME empty");
    TempDir home;
    TempDir work;
    const TestUser user(home.Path());
    ASSERT_TRUE(user.Made()) << "useradd (the test runs as root)";
    ASSERT_EQ(chown(home.Path().c_str(), user.Uid(), user.Gid()), 0);
    MakeTwoFiles(work.Path(), user.Uid());
    const State before = StateOf(work.Path());

    const harness::RunResult result =
        harness::Run(BareRun(binary, work.Path(), user.Uid(), user.Gid(), environment));
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal << " " << result.Errors;
    EXPECT_EQ(result.Output, Listed);
    State expected = hostile::Renamed(before, {{"FOUND.1", "1"}, {"FOUND.2", "2"}});
    expected["1"].Mode = 0644;
    EXPECT_EQ(StateOf(work.Path()), expected);
    // Drive C: made in that home, private, and empty again.
    const std::string driveC = home / ".local/state/tolvanix/C";
    const State made = StateOf(home / ".local/state/tolvanix");
    ASSERT_EQ(made.count("C"), 1u) << "drive C: in the password database's home";
    EXPECT_EQ(made.at("C").Mode, 0700u);
    EXPECT_EQ(made.at("C").Owner, user.Uid());
    EXPECT_TRUE(StateOf(driveC).empty()) << "both lists erased";
    EXPECT_EQ(StateOf(home.Path()).size(), 1u) << "nothing but .local";
  }
}

// Where the password database cannot help, the run says so in its line and
// touches nothing.
TEST(DriveCFound, SaidWhereItCannotBeFound) {
  if (!harness::RunsAsRoot()) GTEST_SKIP() << "needs root: users made with useradd, runs as them";
  const SharedBinary binary;
  {
    SCOPED_TRACE("a home that cannot be made");
    const std::string home = "/nonexistent-tolvanix-" + std::to_string(getpid());
    TempDir work;
    const TestUser user(home);
    ASSERT_TRUE(user.Made()) << "useradd (the test runs as root)";
    MakeTwoFiles(work.Path(), user.Uid());
    const State before = StateOf(work.Path());
    const harness::RunResult result =
        harness::Run(BareRun(binary, work.Path(), user.Uid(), user.Gid(), {}));
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal << " " << result.Errors;
    EXPECT_EQ(result.Output, Working + " TOLVANIX cannot use drive C: (" + home +
                                 "/.local/state/tolvanix/C): it cannot be created (Permission "
                                 "denied).\r\n");
    EXPECT_EQ(StateOf(work.Path()), before);
    EXPECT_FALSE(harness::Exists(home));
  }
  {
    SCOPED_TRACE("a user without an entry");
    uid_t uid = 2000000000u + static_cast<uid_t>(getpid() % 100000);
    while (getpwuid(uid) != nullptr) ++uid;
    TempDir work;
    MakeTwoFiles(work.Path(), uid);
    const State before = StateOf(work.Path());
    const harness::RunResult result = harness::Run(BareRun(binary, work.Path(), uid, uid, {}));
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal << " " << result.Errors;
    EXPECT_EQ(result.Output, Working +
                                 " TOLVANIX cannot use drive C: (no directory known): HOME is not "
                                 "set and the user has no entry in the password database.\r\n");
    EXPECT_EQ(StateOf(work.Path()), before);
  }
}

// Root with the HOME of a user (sudo -E, su -m) makes nothing in that
// user's home: drive C: there is missing, and its deepest existing
// directory is the user's, so root's drive C: lies in root's own home from
// the password database (a tmpfs over it in a mount namespace of the run's
// own, so the real one is never touched). Where the user's drive C: is made
// already, it is refused as another user's. Either way nothing of root's
// appears in the home, and the user's next run works. Before, root made
// ~/.local, ~/.local/state, tolvanix and C there, root's and private, and
// the user's runs were refused from then on.
TEST(DriveCFound, RootWithTheHomeOfAUserMakesNothingThere) {
  if (!harness::RunsAsRoot()) GTEST_SKIP() << "needs root: a run as root in a user's home";
  const passwd* rootEntry = getpwuid(0);
  ASSERT_NE(rootEntry, nullptr);
  const std::string rootHome = rootEntry->pw_dir;
  ASSERT_TRUE(rootHome.size() > 1 && rootHome[0] == '/') << rootHome;
  const uid_t user = hostile::Nobody;
  struct Case {
    const char* What;
    const char* Made;  // below the home, the user's, before root's run
    const char* RootSees;
  };
  const Case cases[] = {
      {"a fresh home", "", "Listed"},
      {"a home with ~/.local/state", ".local/state", "Listed"},
      {"a home with its drive C:", ".local/state/tolvanix/C", "it belongs to another user"},
  };
  const SharedBinary binary;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    TempDir home;
    TempDir rootWork;
    TempDir userWork;
    ASSERT_EQ(chmod(home.Path().c_str(), 0755), 0);
    if (test.Made[0] != '\0') {
      harness::MakeDirectories(home / test.Made, 0700);
      ASSERT_EQ(ChownTree(home / ".local", user), std::vector<std::string>{});
    }
    ASSERT_EQ(chown(home.Path().c_str(), user, user), 0);
    MakeTwoFiles(rootWork.Path(), 0);
    MakeTwoFiles(userWork.Path(), user);
    const State rootBefore = StateOf(rootWork.Path());
    const State userBefore = StateOf(userWork.Path());
    const State homeBefore = StateOf(home.Path());

    harness::RunOptions asRoot;
    asRoot.WorkDir = rootWork.Path();
    asRoot.TimeoutSeconds = 20;
    asRoot.Binary = "/usr/bin/unshare";
    asRoot.Arguments = {"--mount", "--propagation", "private", "/bin/sh", "-c",
                        "mount -t tmpfs -o mode=0700 tolvanix-test \"$1\" && "
                        "exec /usr/bin/env -i HOME=\"$2\" \"$3\" /q",
                        "sh", rootHome, home.Path(), binary.Path()};
    const harness::RunResult byRoot = harness::Run(asRoot);
    EXPECT_EQ(byRoot.ExitCode, 0) << "signal " << byRoot.Signal << " " << byRoot.Errors;
    const std::string rootSees = test.RootSees;
    if (rootSees == "Listed") {
      EXPECT_EQ(byRoot.Output, Listed);
      State expected = hostile::Renamed(rootBefore, {{"FOUND.1", "1"}, {"FOUND.2", "2"}});
      expected["1"].Mode = 0644;
      EXPECT_EQ(StateOf(rootWork.Path()), expected);
    } else {
      EXPECT_EQ(byRoot.Output, Working + " TOLVANIX cannot use drive C: (" + home.Path() +
                                   "/.local/state/tolvanix/C): " + rootSees + ".\r\n");
      EXPECT_EQ(StateOf(rootWork.Path()), rootBefore);
    }
    EXPECT_EQ(NotOwnedBy(home.Path(), user), std::vector<std::string>{})
        << "nothing of root's in the home";
    EXPECT_EQ(StateOf(home.Path()), homeBefore);

    const harness::RunResult byUser =
        harness::Run(BareRun(binary, userWork.Path(), user, user, {"HOME=" + home.Path()}));
    EXPECT_EQ(byUser.ExitCode, 0) << "signal " << byUser.Signal << " " << byUser.Errors;
    EXPECT_EQ(byUser.Output, Listed);
    State expected = hostile::Renamed(userBefore, {{"FOUND.1", "1"}, {"FOUND.2", "2"}});
    expected["1"].Mode = 0644;
    EXPECT_EQ(StateOf(userWork.Path()), expected);
    const State made = StateOf(home / ".local/state/tolvanix");
    ASSERT_EQ(made.count("C"), 1u);
    EXPECT_EQ(made.at("C").Owner, user);
    EXPECT_TRUE(StateOf(home / ".local/state/tolvanix/C").empty()) << "both lists erased";
  }
}

struct UnusableCase {
  const char* What;
  const char* Reason;
  bool AsNobody;   // as root, run as an unprivileged user: root may write anywhere
  bool NeedsRoot;  // chown to another user, a bind mount
};

// Drive C: group-writable, another user's, a symbolic link, read-only: in
// both display modes, the one line in place of the status rows or of
// " Done", nothing listed, repaired, renamed or written, exit 0.
TEST(DriveCUnusable, SaysWhyAndTouchesNothing) {
  const UnusableCase cases[] = {
      {"group-writable", "others may write to it", false, false},
      {"another user's", "it belongs to another user", false, true},
      {"a symbolic link", "it is a symbolic link", false, false},
      {"on a read-only file system", "it is on a read-only file system", false, true},
      {"read-only", "it is read-only", true, false},
  };
  const SharedBinary binary;
  const bool root = harness::RunsAsRoot();
  harness::RootParts rootParts;
  for (const UnusableCase& test : cases) {
    if (test.NeedsRoot && !rootParts.Allowed(test.What)) continue;
    const bool asNobody = root && test.AsNobody;
    for (const bool quiet : {true, false}) {
      SCOPED_TRACE(std::string(test.What) + (quiet ? ", quiet" : ", full display"));
      Sandbox sandbox;
      TempDir elsewhere;
      const uid_t user = asNobody ? hostile::Nobody : geteuid();
      ASSERT_EQ(chmod(sandbox.Work.Path().c_str(), 0755), 0);
      const std::string work = sandbox.Work / "work";
      ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
      MakeTwoFiles(work, user);
      harness::MakeDirectories(sandbox.DriveC(), 0700);
      for (const std::string& path :
           {sandbox.State.Path(), sandbox.State / "tolvanix", sandbox.DriveC()}) {
        if (user != geteuid()) {
          ASSERT_EQ(chown(path.c_str(), user, user), 0);
        }
      }
      std::unique_ptr<mounts::ReadOnlyMount> readOnly;
      const std::string what = test.What;
      if (what == "group-writable") {
        ASSERT_EQ(chmod(sandbox.DriveC().c_str(), 0770), 0);
      } else if (what == "another user's") {
        ASSERT_EQ(chown(sandbox.DriveC().c_str(), hostile::Nobody, hostile::Nobody), 0);
      } else if (what == "a symbolic link") {
        ASSERT_EQ(rmdir(sandbox.DriveC().c_str()), 0);
        ASSERT_EQ(symlink(elsewhere.Path().c_str(), sandbox.DriveC().c_str()), 0);
      } else if (what == "on a read-only file system") {
        readOnly = std::make_unique<mounts::ReadOnlyMount>(sandbox.DriveC());
        ASSERT_TRUE(readOnly->Mounted()) << "a bind mount (the test runs as root)";
      } else {
        ASSERT_EQ(chmod(sandbox.DriveC().c_str(), 0500), 0);
      }
      const State workBefore = StateOf(work);
      const State stateBefore = StateOf(sandbox.State / "tolvanix");
      const State driveBefore = StateOf(sandbox.DriveC());
      const State elsewhereBefore = StateOf(elsewhere.Path());

      harness::RunOptions options = harness::OptionsFor(sandbox, {}, 20);
      options.WorkDir = work;
      options.Binary = binary.Path();
      if (quiet) options.Arguments = {"/q"};
      if (asNobody) options = hostile::AsNobody(options);
      const harness::RunResult result = harness::Run(options);
      EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal << " " << result.Errors;
      const std::string line =
          " TOLVANIX cannot use drive C: (" + sandbox.DriveC() + "): " + test.Reason + ".\r\n";
      EXPECT_EQ(result.Output, (quiet ? Working : Header) + line);
      EXPECT_EQ(StateOf(work), workBefore);
      EXPECT_EQ(StateOf(sandbox.State / "tolvanix"), stateBefore);
      EXPECT_EQ(StateOf(sandbox.DriveC()), driveBefore);
      EXPECT_EQ(StateOf(elsewhere.Path()), elsewhereBefore);
      chmod(sandbox.DriveC().c_str(), 0700);
    }
  }
  rootParts.Report();
}

// A list planted read-only on drive C: (with names in it) is never opened
// for writing or emptied, by root neither, whom the mode does not stop: a
// read-only file is never written. The run says that it cannot create its
// list and changes nothing.
TEST(DriveCUnusable, AReadOnlyListIsNeverEmptied) {
  Sandbox sandbox;
  MakeTwoFiles(sandbox.Work.Path(), geteuid());
  harness::MakeDirectories(sandbox.DriveC(), 0700);
  WriteFile(sandbox.ProtocolList(), "FOUND.2\r\n", 0444);
  const State workBefore = StateOf(sandbox.Work.Path());
  const State driveBefore = StateOf(sandbox.DriveC());
  const harness::RunResult result = harness::Run(harness::OptionsFor(sandbox, {"/q"}, 20));
  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
  // The reason's check asks the mode, which does not stop root.
  const std::string reason = harness::RunsAsRoot()
                                 ? "$$prot$$.txt cannot be created in it (access denied)"
                                 : "$$prot$$.txt in it is read-only";
  EXPECT_EQ(result.Output,
            Working + " TOLVANIX cannot use drive C: (" + sandbox.DriveC() + "): " + reason + ".\r\n");
  EXPECT_EQ(StateOf(sandbox.Work.Path()), workBefore);
  EXPECT_EQ(StateOf(sandbox.DriveC()), driveBefore) << "the planted list as it was";
}

// Where drive C:'s file system keeps no locks (flock refused with ENOLCK,
// as NFS without its lock daemon answers), the run goes on without the
// lock, as it would alone: drive C: is not refused for it.
TEST(DriveCFound, UsedWithoutALockWhereItsFileSystemKeepsNone) {
  Sandbox sandbox;
  MakeTwoFiles(sandbox.Work.Path(), geteuid());
  harness::RunOptions options = harness::OptionsFor(sandbox, {"/q"}, 20);
  options.Environment = shim::Environment("noflock", "");
  options.Environment.emplace_back("HOME", sandbox.State.Path());
  const harness::RunResult result = harness::Run(options);
  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
  EXPECT_EQ(result.Output, Listed);
  EXPECT_TRUE(harness::Exists(sandbox.Work / "1") && harness::Exists(sandbox.Work / "2"));
  EXPECT_EQ(harness::Mode(sandbox.Work / "1"), 0644u);
  EXPECT_TRUE(StateOf(sandbox.DriveC()).empty());
}

}  // namespace
