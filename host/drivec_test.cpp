// Drive C:'s directory: made private on first use, used only while it
// passes its checks; and why it cannot be used: each case spoils it in one
// way and asks for the host directory and the reason that the refusal line
// shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/drivec.h"
#include "host/hostpath.h"
#include "host/os2.h"
#include "host/paths.h"
#include "host/test_sandbox.h"
#include "host/uniquefd.h"
#include "tests/support/mounts.h"

namespace {

using testing_files::Sandbox;

// One row of the table below: the loop opens drive C: so that its directory exists, lets Spoil
// change it, passes Name and Code to ExplainDriveC and compares both strings that come back.
struct ReasonCase {
  const char* What;
  // Spoils drive C: (made already, private) under the sandbox's root; may
  // point XDG_STATE_HOME or HOME elsewhere.
  void (*Spoil)(const Sandbox& sandbox);
  const char* Name;  // the OS/2 name whose operation failed, or ""
  // Decides the reason only when the checks of the directory and of the name find nothing wrong;
  // the rows that spoil the directory itself would read the same with another code.
  APIRET Code;
  const char* Directory;  // behind the sandbox's root; nullptr: none known
  const char* Reason;
  // A row with this set is skipped when root.Allowed refuses it.
  bool NeedsRoot = false;  // chown to another user
};

TEST(DriveC, IsCreatedPrivateOnFirstUse) {
  Sandbox sandbox;
  host::UniqueFd drive;
  ASSERT_EQ(host::OpenDriveC(drive), NO_ERROR);
  // MakeDirectories passes 0700 to mkdir, and a umask can only take bits away, so group and others
  // get no access under any umask.
  EXPECT_EQ(harness::Mode(sandbox.DriveC()), 0700u);
  EXPECT_EQ(harness::Mode(sandbox.State() + "/tolvanix"), 0700u);

  // XDG_STATE_HOME not absolute: the home directory's state directory.
  ASSERT_EQ(setenv("XDG_STATE_HOME", "relative/state", 1), 0);
  // With /home missing, the climb in MakeDirectories fails with ENOENT for C, tolvanix, state and
  // .local, makes home, then creates those four on the way down. Each level comes from a mkdir of
  // its own, so the loop below looks at all five.
  ASSERT_EQ(setenv("HOME", (sandbox.Root() + "/home").c_str(), 1), 0);
  ASSERT_EQ(host::OpenDriveC(drive), NO_ERROR);
  for (const char* made : {"/home", "/home/.local", "/home/.local/state",
                           "/home/.local/state/tolvanix", "/home/.local/state/tolvanix/C"}) {
    EXPECT_EQ(harness::Mode(sandbox.Root() + made), 0700u) << made;
  }

  // Neither variable usable: no drive C:. (An unset HOME would be taken
  // from the password database: the real home, never used in a test.)
  ASSERT_EQ(unsetenv("XDG_STATE_HOME"), 0);
  ASSERT_EQ(setenv("HOME", "relative/home", 1), 0);
  // The refusal leaves the descriptor of the earlier open in `drive`, because CheckDriveC assigns
  // `out` only after its last check.
  EXPECT_EQ(host::OpenDriveC(drive), ERROR_INVALID_DRIVE);
  host::HostPath path;
  EXPECT_EQ(host::TranslatePath("C:\\x", path), ERROR_INVALID_DRIVE);
}

// Each case spoils drive C:'s directory in one way; the drive is then
// missing for every operation, and usable again once put right.
TEST(DriveC, IsUsedOnlyWhileARealPrivateDirectoryOfTheUser) {
  struct SpoilCase {
    const char* What;
    void (*Spoil)(const std::string& driveC, const std::string& root);
    bool NeedsRoot = false;
  };
  const SpoilCase cases[] = {
      {"symbolic link to a private directory",
       [](const std::string& driveC, const std::string& root) {
         // The target is private and the user's own, so its mode and owner would pass; the refusal
         // has to come from the link itself, through O_NOFOLLOW.
         ASSERT_EQ(mkdir((root + "/elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(rmdir(driveC.c_str()), 0);
         ASSERT_EQ(symlink((root + "/elsewhere").c_str(), driveC.c_str()), 0);
       }},
      {"group-writable", [](const std::string& driveC,
                            const std::string&) { ASSERT_EQ(chmod(driveC.c_str(), 0770), 0); }},
      {"writable by others", [](const std::string& driveC,
                                const std::string&) { ASSERT_EQ(chmod(driveC.c_str(), 0703), 0); }},
      {"a regular file",
       [](const std::string& driveC, const std::string&) {
         ASSERT_EQ(rmdir(driveC.c_str()), 0);
         // O_DIRECTORY makes the open fail with ENOTDIR. Only ENOENT leads to creation, so the
         // file is not replaced.
         harness::WriteFile(driveC, "x", 0600);
       }},
      // Another owner is made with chown, as root.
      {"owned by another user",
       [](const std::string& driveC, const std::string&) {
         // The offset gives an owner that differs from the effective user: run as root, 0 + 12345.
         // A group of -1 leaves the group as it is, and the mode stays 0700, so ownership alone is
         // at fault.
         ASSERT_EQ(chown(driveC.c_str(), geteuid() + 12345, static_cast<gid_t>(-1)), 0);
       },
       true},
  };
  harness::RootParts root;
  for (const SpoilCase& test : cases) {
    if (test.NeedsRoot && !root.Allowed(std::string("drive C: ") + test.What)) continue;
    Sandbox sandbox;
    host::UniqueFd drive;
    ASSERT_EQ(host::OpenDriveC(drive), NO_ERROR) << test.What;
    drive.Reset();
    // An ASSERT that fails inside Spoil returns from that function only; the checks below still
    // run for the case.
    test.Spoil(sandbox.DriveC(), sandbox.Root());
    EXPECT_EQ(host::OpenDriveC(drive), ERROR_INVALID_DRIVE) << test.What;
    HFILE handle = 0;
    ULONG action = 0;
    EXPECT_EQ(DosOpen("C:\\$$prot$$.txt", &handle, &action, 0, FILE_ARCHIVED, 0x12, 0x42, nullptr),
              ERROR_INVALID_DRIVE)
        << test.What;
    EXPECT_EQ(DosDelete("C:\\x"), ERROR_INVALID_DRIVE) << test.What;
    // A file here would mean that the open went through the link. Only the first case makes this
    // directory; for the others the check holds anyway.
    EXPECT_FALSE(harness::Exists(sandbox.Root() + "/elsewhere/$$prot$$.txt")) << test.What;
  }

  // Read access by group and others is no reason to refuse.
  Sandbox sandbox;
  host::UniqueFd drive;
  ASSERT_EQ(host::OpenDriveC(drive), NO_ERROR);
  // The check masks the mode with 0022, the write bits of group and others: 0755 leaves 0 and
  // passes, 0775 leaves 0020 and is refused. Going back to 0700 shows that no earlier refusal is
  // remembered.
  ASSERT_EQ(chmod(sandbox.DriveC().c_str(), 0755), 0);
  EXPECT_EQ(host::OpenDriveC(drive), NO_ERROR);
  ASSERT_EQ(chmod(sandbox.DriveC().c_str(), 0775), 0);
  EXPECT_EQ(host::OpenDriveC(drive), ERROR_INVALID_DRIVE);
  ASSERT_EQ(chmod(sandbox.DriveC().c_str(), 0700), 0);
  EXPECT_EQ(host::OpenDriveC(drive), NO_ERROR);
  root.Report();
}

// ASSERT_EQ needs a function that returns void; this one keeps the rows that only change a mode on
// one line.
void Chmod(const std::string& path, mode_t mode) { ASSERT_EQ(chmod(path.c_str(), mode), 0); }

TEST(ExplainDriveC, NamesTheDirectoryAndTheReason) {
  const ReasonCase cases[] = {
      {"group-writable", [](const Sandbox& s) { Chmod(s.DriveC(), 0770); }, "", 15,
       "/state/tolvanix/C", "others may write to it"},
      {"writable by others", [](const Sandbox& s) { Chmod(s.DriveC(), 0707); }, "", 15,
       "/state/tolvanix/C", "others may write to it"},
      {"another user's",
       [](const Sandbox& s) {
         ASSERT_EQ(chown(s.DriveC().c_str(), 65534, 65534), 0) << "needs root";
       },
       "", 15, "/state/tolvanix/C", "it belongs to another user", true},
      {"a symbolic link",
       [](const Sandbox& s) {
         ASSERT_EQ(rmdir(s.DriveC().c_str()), 0);
         // The open fails with ENOTDIR here too. OpenFailure asks lstat about the last component
         // before it looks at the errno, else the reason would blame a part of the path.
         ASSERT_EQ(symlink(s.Work().c_str(), s.DriveC().c_str()), 0);
       },
       "", 15, "/state/tolvanix/C", "it is a symbolic link"},
      {"a regular file",
       [](const Sandbox& s) {
         ASSERT_EQ(rmdir(s.DriveC().c_str()), 0);
         harness::WriteFile(s.DriveC(), "x", 0600);
       },
       "", 15, "/state/tolvanix/C", "it is not a directory"},
      {"a file on its way",
       [](const Sandbox& s) {
         harness::WriteFile(s.Root() + "/file", "x", 0600);
         // lstat fails as well, since the path runs through a regular file, so the reason comes
         // from ENOTDIR alone.
         ASSERT_EQ(setenv("XDG_STATE_HOME", (s.Root() + "/file").c_str(), 1), 0);
       },
       "", 15, "/file/tolvanix/C", "a part of its path is not a directory"},
      {"HOME not absolute, XDG_STATE_HOME unset",
       [](const Sandbox&) {
         ASSERT_EQ(unsetenv("XDG_STATE_HOME"), 0);
         ASSERT_EQ(setenv("HOME", "home", 1), 0);
       },
       "", 15, nullptr, "HOME is not an absolute path"},
      {"HOME not absolute, XDG_STATE_HOME not either",
       [](const Sandbox&) {
         // A relative XDG_STATE_HOME is passed over as if unset, so the reason speaks of HOME.
         ASSERT_EQ(setenv("XDG_STATE_HOME", "state", 1), 0);
         ASSERT_EQ(setenv("HOME", "home", 1), 0);
       },
       "", 15, nullptr, "HOME is not an absolute path"},
      {"its list name taken by a directory",
       [](const Sandbox& s) { ASSERT_EQ(mkdir((s.DriveC() + "/$$prot$$.txt").c_str(), 0700), 0); },
       "C:\\$$prot$$.txt", 5, "/state/tolvanix/C", "$$prot$$.txt in it is a directory"},
      {"its list name taken by a FIFO",
       [](const Sandbox& s) { ASSERT_EQ(mkfifo((s.DriveC() + "/$$read$$.txt").c_str(), 0600), 0); },
       "C:\\$$read$$.txt", 5, "/state/tolvanix/C", "$$read$$.txt in it is a FIFO"},
      {"its list name taken by a link",
       [](const Sandbox& s) {
         // The name is looked up with AT_SYMLINK_NOFOLLOW, so the link is reported and not the
         // device it leads to.
         ASSERT_EQ(symlink("/dev/null", (s.DriveC() + "/$$read$$.txt").c_str()), 0);
       },
       "C:\\$$read$$.txt", 5, "/state/tolvanix/C", "$$read$$.txt in it is a symbolic link"},
      {"full", [](const Sandbox&) {}, "C:\\$$prot$$.txt", ERROR_DISK_FULL, "/state/tolvanix/C",
       "it is full"},
      {"a list refused, nothing to see", [](const Sandbox&) {}, "C:\\$$read$$.txt",
       ERROR_ACCESS_DENIED, "/state/tolvanix/C", "$$read$$.txt cannot be created in it (access denied)"},
      {"the drive refused, nothing to see", [](const Sandbox&) {}, "", ERROR_GEN_FAILURE,
       "/state/tolvanix/C", "it cannot be used (error 31)"},
  };
  harness::RootParts root;
  for (const ReasonCase& test : cases) {
    if (test.NeedsRoot && !root.Allowed(test.What)) continue;
    SCOPED_TRACE(test.What);
    Sandbox sandbox;
    host::UniqueFd drive;
    ASSERT_EQ(host::OpenDriveC(drive), NO_ERROR);
    test.Spoil(sandbox);
    // Preset so that a string left unwritten shows up; the rows without a directory expect it to
    // be emptied.
    std::string directory = "unchanged";
    std::string reason = "unchanged";
    host::ExplainDriveC(test.Name, test.Code, directory, reason);
    EXPECT_EQ(directory, test.Directory != nullptr ? sandbox.Root() + test.Directory : "");
    EXPECT_EQ(reason, test.Reason);
  }
  root.Report();
}

// Drive C: where it cannot be made or written: read-only, too long a path.
TEST(ExplainDriveC, WhereItCannotBeMadeOrWritten) {
  harness::RootParts root;  // the read-only file systems are bind mounts
  if (root.Allowed("on a read-only file system")) {
    SCOPED_TRACE("on a read-only file system");
    Sandbox sandbox;
    host::UniqueFd drive;
    // The directory has to exist before the mount, which would stop its creation. Owner and mode
    // still pass afterwards, so the reason comes from the ST_RDONLY flag, ahead of the code passed
    // in.
    ASSERT_EQ(host::OpenDriveC(drive), NO_ERROR);
    const mounts::ReadOnlyMount readOnly(sandbox.DriveC());
    ASSERT_TRUE(readOnly.Mounted()) << "a bind mount (the test runs as root)";
    std::string directory;
    std::string reason;
    host::ExplainDriveC("C:\\$$prot$$.txt", ERROR_ACCESS_DENIED, directory, reason);
    EXPECT_EQ(directory, sandbox.DriveC());
    EXPECT_EQ(reason, "it is on a read-only file system");
  }
  if (root.Allowed("missing under a read-only file system")) {
    SCOPED_TRACE("missing under a read-only directory");
    Sandbox sandbox;
    // Drive C: is not opened first, so it is still missing: mkdir of C gives ENOENT, then mkdir of
    // tolvanix gives EROFS, which MakeDirectories returns.
    const mounts::ReadOnlyMount readOnly(sandbox.State());
    ASSERT_TRUE(readOnly.Mounted()) << "a bind mount (the test runs as root)";
    std::string directory;
    std::string reason;
    host::ExplainDriveC("", ERROR_INVALID_DRIVE, directory, reason);
    EXPECT_EQ(directory, sandbox.DriveC());
    EXPECT_EQ(reason, "it cannot be created (Read-only file system)");
    EXPECT_FALSE(harness::Exists(sandbox.State() + "/tolvanix"));
  }
  {
    SCOPED_TRACE("a path past the host's limit");
    Sandbox sandbox;
    // Longer than PATH_MAX (4096 on Linux), so CheckDriveC refuses by length before any open, yet
    // still hands back the whole path. This needs no mount and runs without root.
    const std::string deep = sandbox.Root() + "/" + std::string(5000, 'd');
    ASSERT_EQ(setenv("XDG_STATE_HOME", deep.c_str(), 1), 0);
    std::string directory;
    std::string reason;
    host::ExplainDriveC("", ERROR_INVALID_DRIVE, directory, reason);
    EXPECT_EQ(directory, deep + "/tolvanix/C");
    EXPECT_EQ(reason, "its path is too long");
  }
  root.Report();
}

}  // namespace
