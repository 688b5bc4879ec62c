// Attacks on drive C: and its scratch lists, a full drive C:, working
// directories the user may not change or read, and working directories
// too deep to name, through the real binary. Each case checks the whole
// working directory and the drive C: directory afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/child.h"
#include "tests/support/harness.h"
#include "tests/support/mounts.h"
#include "tests/support/hostile.h"

namespace {

using harness::Sandbox;
using harness::WriteFile;
using hostile::Renamed;
using hostile::State;
using hostile::StateOf;

const std::string& Header = harness::FullDisplayHeader;

// These runs are short: 20 seconds mean a hang.
harness::RunOptions ShortRunFor(const Sandbox& sandbox, std::vector<std::string> arguments = {}) {
  return harness::OptionsFor(sandbox, std::move(arguments), 20);
}

// FOUND.1 (read-only) and FOUND.2 in the working directory.
void MakeTwoFiles(const Sandbox& sandbox) {
  WriteFile(sandbox.Work / "FOUND.1", hostile::ContentFor(1), 0444);
  WriteFile(sandbox.Work / "FOUND.2", hostile::ContentFor(2));
}

void MakeDriveC(const Sandbox& sandbox) {
  ASSERT_EQ(mkdir((sandbox.State.Path() + "/tolvanix").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(sandbox.DriveC().c_str(), 0700), 0);
}

// What a run prints when drive C: cannot hold the lists: one line in place
// of the status rows, naming drive C:'s directory and the reason.
std::string Refused(const Sandbox& sandbox, const std::string& reason) {
  return Header + " TOLVANIX cannot use drive C: (" + sandbox.DriveC() + "): " + reason + ".\r\n";
}

// Drive C: that is not the user's own private directory counts as missing:
// nothing is created, read, truncated or erased in it, and as nothing can
// be listed, nothing in the working directory changes. Lists an attacker
// planted there, naming a file of the working directory, stay unread.
TEST(HostileDriveC, ADirectoryOthersCouldChangeIsNeverUsed) {
  struct Case {
    const char* What;
    mode_t Mode;
    bool OtherOwner;  // made with chown, as root
    const char* Reason;
  };
  const Case cases[] = {
      {"group-writable", 0770, false, "others may write to it"},
      {"world-writable", 0777, false, "others may write to it"},
      {"world-writable and sticky", 01777, false, "others may write to it"},
      {"owned by another user", 0700, true, "it belongs to another user"},
  };
  harness::RootParts root;
  for (const Case& test : cases) {
    if (test.OtherOwner && !root.Allowed(std::string("drive C: ") + test.What)) continue;
    SCOPED_TRACE(test.What);
    Sandbox sandbox;
    MakeTwoFiles(sandbox);
    MakeDriveC(sandbox);
    WriteFile(sandbox.ProtocolList(), "FOUND.2\r\nFOUND.1\r\n", 0666);
    WriteFile(sandbox.ReadOnlyList(), "FOUND.1\r\n", 0666);
    ASSERT_EQ(chmod(sandbox.DriveC().c_str(), test.Mode), 0);
    if (test.OtherOwner) {
      ASSERT_EQ(chown(sandbox.DriveC().c_str(), hostile::Nobody, hostile::Nobody), 0);
    }
    const State work = StateOf(sandbox.Work.Path());
    const State drive = StateOf(sandbox.DriveC());

    const harness::RunResult result = harness::Run(ShortRunFor(sandbox));
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
    EXPECT_EQ(result.Output, Refused(sandbox, test.Reason));
    EXPECT_EQ(StateOf(sandbox.Work.Path()), work);
    EXPECT_EQ(StateOf(sandbox.DriveC()), drive);
  }
  root.Report();
}

// Drive C: replaced by a link to a directory where the list names are
// taken by files of someone else's: the link is not followed.
TEST(HostileDriveC, ALinkInPlaceOfTheDirectoryIsNotFollowed) {
  Sandbox sandbox;
  harness::TempDir elsewhere;
  MakeTwoFiles(sandbox);
  ASSERT_EQ(mkdir((sandbox.State.Path() + "/tolvanix").c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.Path().c_str(), sandbox.DriveC().c_str()), 0);
  WriteFile(elsewhere / "$$prot$$.txt", "FOUND.2\r\n", 0600);
  WriteFile(elsewhere / "$$read$$.txt", "victim\n", 0600);
  const State work = StateOf(sandbox.Work.Path());
  const State before = StateOf(elsewhere.Path());
  hostile::Watch watch({elsewhere / "$$prot$$.txt", elsewhere / "$$read$$.txt"});

  const harness::RunResult result = harness::Run(ShortRunFor(sandbox));
  EXPECT_TRUE(watch.Events().empty());
  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
  EXPECT_EQ(result.Output, Refused(sandbox, "it is a symbolic link"));
  EXPECT_EQ(StateOf(sandbox.Work.Path()), work);
  EXPECT_EQ(StateOf(elsewhere.Path()), before);
}

// The list names taken beforehand by a link to a victim file, a FIFO, a
// link to a FIFO or a directory: no list can be made, so the run stops
// before its scan and says why; the victim is never opened, written or
// truncated, a FIFO never blocks the run, and what was planted stays.
TEST(HostileDriveC, PlantedListsAreNeverOpenedThrough) {
  struct Case {
    const char* What;
    char Kind;  // l link to the victim, p FIFO, q link to a FIFO, d directory
    const char* Reason;
  };
  const Case cases[] = {
      {"links to a victim file", 'l', "$$prot$$.txt in it is a symbolic link"},
      {"FIFOs", 'p', "$$prot$$.txt in it is a FIFO"},
      {"links to a FIFO", 'q', "$$prot$$.txt in it is a symbolic link"},
      {"directories", 'd', "$$prot$$.txt in it is a directory"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    Sandbox sandbox;
    harness::TempDir outside;
    const std::string victim = outside / "victim";
    const std::string fifo = outside / "fifo";
    WriteFile(victim, "FOUND.2\r\nFOUND.1\r\n");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    MakeTwoFiles(sandbox);
    MakeDriveC(sandbox);
    for (const std::string& list : {sandbox.ProtocolList(), sandbox.ReadOnlyList()}) {
      switch (test.Kind) {
        case 'l':
          ASSERT_EQ(symlink(victim.c_str(), list.c_str()), 0);
          break;
        case 'p':
          ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
          break;
        case 'q':
          ASSERT_EQ(symlink(fifo.c_str(), list.c_str()), 0);
          break;
        default:
          ASSERT_EQ(mkdir(list.c_str(), 0700), 0);
      }
    }
    const State work = StateOf(sandbox.Work.Path());
    const State drive = StateOf(sandbox.DriveC());
    const State beyond = StateOf(outside.Path());
    hostile::Watch watch({victim, fifo});

    const harness::RunResult result = harness::Run(ShortRunFor(sandbox));
    EXPECT_TRUE(watch.Events().empty()) << "the victim and the FIFO are never opened";
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
    EXPECT_EQ(result.Output, Refused(sandbox, test.Reason));
    EXPECT_EQ(StateOf(sandbox.Work.Path()), work);
    EXPECT_EQ(StateOf(sandbox.DriveC()), drive);
    EXPECT_EQ(StateOf(outside.Path()), beyond);
  }
}

// A list name taken beforehand by a hard link to a file of the user's
// elsewhere (notes.txt): the list is a regular file of the user's, but
// emptied and written it would be notes.txt. No list with more than one
// link is written; the run stops before its scan and says why, and
// notes.txt keeps its content and its time. With only the read-only list
// linked, the protocol list made a moment before goes again.
TEST(HostileDriveC, AListWithMoreThanOneLinkIsNeverWritten) {
  struct Case {
    const char* What;
    bool ProtocolListToo;
    const char* Reason;
  };
  const Case cases[] = {
      {"both lists", true, "$$prot$$.txt in it has more than one link"},
      {"the read-only list", false, "$$read$$.txt in it has more than one link"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    Sandbox sandbox;
    harness::TempDir outside;
    const std::string notes = outside / "notes.txt";
    WriteFile(notes, "my notes\nFOUND.2\n");
    MakeTwoFiles(sandbox);
    MakeDriveC(sandbox);
    ASSERT_EQ(link(notes.c_str(), sandbox.ReadOnlyList().c_str()), 0);
    if (test.ProtocolListToo) {
      ASSERT_EQ(link(notes.c_str(), sandbox.ProtocolList().c_str()), 0);
    }
    const State work = StateOf(sandbox.Work.Path());
    const State drive = StateOf(sandbox.DriveC());
    const State beyond = StateOf(outside.Path());

    const harness::RunResult result = harness::Run(ShortRunFor(sandbox));
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
    EXPECT_EQ(result.Output, Refused(sandbox, test.Reason));
    EXPECT_EQ(harness::ReadFile(notes), "my notes\nFOUND.2\n");
    EXPECT_EQ(StateOf(outside.Path()), beyond);
    EXPECT_EQ(StateOf(sandbox.Work.Path()), work);
    EXPECT_EQ(StateOf(sandbox.DriveC()), drive);
  }
}

// Drive C: so full that the lists overflow. The run stops after its scan
// and says so: a list that lost names is never worked from, so nothing is
// repaired or renamed, and both lists are erased. A list buffer whose
// write fails part-way is taken back whole besides, so no torn name is
// ever stored. Every proper prefix of every name is there as an empty
// read-only decoy (never listed, being empty): a torn line, read back,
// would name one and rename it or change its mode.
TEST(HostileDriveC, AFullDriveNeverYieldsATornName) {
  if (!harness::RunsAsRoot()) GTEST_SKIP() << "drive C: is a small tmpfs, and a mount needs root";
  constexpr int Files = 3000;
  // 31 bytes with the number, 33 a line: no multiple of it ends a page.
  const std::string stem = "FOUND." + std::string(21, 'n');
  auto nameOf = [&](int index) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", index);
    return stem + digits;
  };
  // Free bytes on drive C: before the run: none; room for the protocol
  // list's last part only (99,000 bytes in all, written in buffers of 992
  // whole lines); room for that and the read-only list (9,900 bytes); room
  // for the first buffer only; room for everything.
  for (const std::size_t free : {std::size_t{0}, std::size_t{8} << 10, std::size_t{16} << 10,
                                 std::size_t{32} << 10, std::size_t{120} << 10}) {
    SCOPED_TRACE("free bytes " + std::to_string(free));
    Sandbox sandbox;
    std::map<std::string, std::string> renames;
    for (int index = 0; index < Files; ++index) {
      const std::string name = nameOf(index);
      WriteFile(sandbox.Work / name, hostile::ContentFor(index), index % 10 == 0 ? 0444 : 0644);
      renames[name] = name.substr(6);
    }
    for (int index = 0; index < Files; ++index) {
      const std::string name = nameOf(index);
      for (std::size_t length = 6; length < name.size(); ++length) {
        const std::string decoy = sandbox.Work / name.substr(0, length);
        if (!harness::Exists(decoy)) WriteFile(decoy, "", 0444);
      }
    }
    MakeDriveC(sandbox);
    const std::size_t size = 256 << 10;
    hostile::SmallTmpfs drive(sandbox.DriveC(), size);
    if (free < size) WriteFile(sandbox.DriveC() + "/filler", std::string(size - free, 'F'), 0600);
    const State work = StateOf(sandbox.Work.Path());
    const State driveBefore = StateOf(sandbox.DriveC());

    const harness::RunResult result = harness::Run(ShortRunFor(sandbox, {"/q"}));
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
    EXPECT_EQ(StateOf(sandbox.DriveC()), driveBefore) << "the filler only, both lists erased";
    const bool room = free >= (std::size_t{120} << 10);
    EXPECT_EQ(result.Output,
              room ? " TOLVANIX is working...\r\n ReadOnly file(s) found...300Attr. changed.\r\n"
                     " Done\r\n"
                   : " TOLVANIX is working...\r\n TOLVANIX cannot use drive C: (" +
                         sandbox.DriveC() + "): it is full.\r\n");

    const State after = StateOf(sandbox.Work.Path());
    EXPECT_EQ(after.size(), work.size()) << "nothing lost, nothing added";
    int renamed = 0;
    int repaired = 0;
    for (const auto& [name, entry] : work) {
      const auto newName = renames.find(name);
      if (newName == renames.end()) {
        EXPECT_EQ(after.count(name) ? after.at(name) : hostile::Entry{}, entry) << "decoy " << name;
        continue;
      }
      const bool moved = after.count(newName->second) == 1;
      const hostile::Entry seen = moved ? after.at(newName->second) : after.at(name);
      hostile::Entry expected = entry;
      if (entry.Mode == 0444 && seen.Mode == 0644) {
        expected.Mode = 0644;
        ++repaired;
      }
      EXPECT_EQ(seen, expected) << name;
      renamed += moved ? 1 : 0;
    }
    const std::string counts =
        "renamed " + std::to_string(renamed) + ", repaired " + std::to_string(repaired);
    if (room) {
      EXPECT_TRUE(renamed == Files && repaired == Files / 10) << counts;
    } else {
      EXPECT_TRUE(renamed == 0 && repaired == 0) << counts;
    }
  }
}

// A file-size limit (ulimit -f) that the protocol list reaches during the
// scan: the write fails as on a full drive (the limit's signal is ignored)
// and the run stops after its scan as there, with exit code 0, nothing
// repaired or renamed and both lists erased. Before, SIGXFSZ ended the run
// in its scan.
TEST(HostileDriveC, AFileSizeLimitStopsTheRunLikeAFullDrive) {
  Sandbox sandbox;
  for (int index = 0; index < 3000; ++index) {
    char name[32];
    std::snprintf(name, sizeof name, "FOUND.%05d", index);
    WriteFile(sandbox.Work / name, hostile::ContentFor(index), index % 10 == 0 ? 0444 : 0644);
  }
  const State before = StateOf(sandbox.Work.Path());
  harness::RunOptions options = ShortRunFor(sandbox, {"/q"});
  options.Binary = "/usr/bin/prlimit";
  options.Arguments = {"--fsize=16384", TOLVANIX_BINARY, "/q"};
  const harness::RunResult result = harness::Run(options);
  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
  EXPECT_EQ(result.Output, " TOLVANIX is working...\r\n TOLVANIX cannot use drive C: (" +
                               sandbox.DriveC() + "): it is full.\r\n");
  EXPECT_EQ(StateOf(sandbox.Work.Path()), before);
  EXPECT_TRUE(StateOf(sandbox.DriveC()).empty()) << "both lists erased";
}

// ----------------------------------------------------- working directory

// The binary and its console library copied where any user may run them.
class SharedBinary {
 public:
  SharedBinary() {
    chmod(folder_.Path().c_str(), 0755);
    Copy(TOLVANIX_BINARY, folder_ / "tolvanix", 0755);
    Copy(TOLVANIX_CONSOLE_LIBRARY, folder_ / "KBDVIO32.so", 0644);
  }
  std::string Path() const { return folder_ / "tolvanix"; }

 private:
  static void Copy(const std::string& from, const std::string& to, mode_t mode) {
    WriteFile(to, harness::ReadFile(from), mode);
  }
  harness::TempDir folder_;
};

// As an unprivileged user (as root: the user Nobody, to whom the working
// directory, the files and drive C: are given; otherwise the user running
// the suite), in a working directory with the given mode, holding FOUND.1
// (read-only) and FOUND.2. Another user's directory or files are made with
// chown, as root.
struct PermissionCase {
  const char* What;
  mode_t DirMode;
  bool OthersDirectory;
  bool OthersFiles;
  bool Renamed;
  bool Repaired;
  std::string Output;
};

TEST(HostileWorkDir, WhatTheUserMayNotChangeStaysAsItWas) {
  const std::string listed = " TOLVANIX is working...\r\n ReadOnly file(s) found...1Attr. changed.\r\n";
  const std::string unread =
      " TOLVANIX is working...\r\n TOLVANIX cannot read this directory: access denied.\r\n";
  const PermissionCase cases[] = {
      {"writable, the user's", 0755, false, false, true, true, listed + " Done\r\n"},
      {"read-only", 0555, false, false, false, true,
       listed + " 2 file(s) not renamed.\r\n Done\r\n"},
      {"not readable", 0333, false, false, false, false, unread},
      {"not searchable", 0666, false, false, false, false, unread},
      {"writable, files of another user", 0755, false, true, true, false,
       listed + " 1 file(s) still read-only.\r\n Done\r\n"},
      {"sticky, another user's", 01777, true, true, false, false,
       listed + " 2 file(s) not renamed, 1 still read-only.\r\n Done\r\n"},
  };
  const bool asRoot = harness::RunsAsRoot();
  const uid_t user = asRoot ? hostile::Nobody : geteuid();
  const uid_t other = 0;
  SharedBinary binary;
  harness::RootParts root;
  for (const PermissionCase& test : cases) {
    if ((test.OthersDirectory || test.OthersFiles) && !root.Allowed(test.What)) continue;
    SCOPED_TRACE(test.What);
    Sandbox sandbox;
    const std::string work = sandbox.Work / "work";
    ASSERT_EQ(chmod(sandbox.Work.Path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    WriteFile(work + "/FOUND.1", hostile::ContentFor(1), 0444);
    WriteFile(work + "/FOUND.2", hostile::ContentFor(2));
    if (asRoot) {
      const uid_t files = test.OthersFiles ? other : user;
      for (const char* name : {"FOUND.1", "FOUND.2"}) {
        ASSERT_EQ(chown((work + "/" + name).c_str(), files, files), 0);
      }
      const uid_t directory = test.OthersDirectory ? other : user;
      ASSERT_EQ(chown(work.c_str(), directory, directory), 0);
      ASSERT_EQ(chown(sandbox.State.Path().c_str(), user, user), 0);
    }
    const State before = StateOf(work);

    harness::RunOptions options = ShortRunFor(sandbox, {"/q"});
    options.Binary = binary.Path();
    if (asRoot) options = hostile::AsNobody(options);
    // The run's shell enters the directory, then gives it its mode (a user
    // could not enter one it may not search), then becomes the run.
    harness::RunOptions run = options;
    run.WorkDir = work;
    run.Binary = "/bin/sh";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", test.DirMode);
    run.Arguments = {"-c", "chmod \"$0\" . && exec \"$@\"", mode, options.Binary};
    run.Arguments.insert(run.Arguments.end(), options.Arguments.begin(), options.Arguments.end());
    const harness::RunResult result = harness::Run(run);
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal << " " << result.Errors;
    EXPECT_EQ(result.Output, test.Output);

    ASSERT_EQ(harness::Mode(work), test.DirMode);
    chmod(work.c_str(), 0755);
    State expected = test.Renamed ? Renamed(before, {{"FOUND.1", "1"}, {"FOUND.2", "2"}}) : before;
    if (test.Repaired) expected[test.Renamed ? "1" : "FOUND.1"].Mode = 0644;
    EXPECT_EQ(StateOf(work), expected);
    EXPECT_TRUE(StateOf(sandbox.DriveC()).empty());
  }
  root.Report();
}

// The working directory or drive C: on a read-only file system: nothing
// can change, nothing is lost, and the run says what it could not do.
TEST(HostileWorkDir, ReadOnlyFileSystems) {
  if (!harness::RunsAsRoot()) GTEST_SKIP() << "read-only bind mounts, and a mount needs root";
  {
    SCOPED_TRACE("working directory");
    Sandbox sandbox;
    MakeTwoFiles(sandbox);
    const State before = StateOf(sandbox.Work.Path());
    const mounts::ReadOnlyMount readOnly(sandbox.Work.Path());
    ASSERT_TRUE(readOnly.Mounted()) << "a bind mount (the test runs as root)";
    const harness::RunResult result = harness::Run(ShortRunFor(sandbox, {"/q"}));
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
    EXPECT_EQ(result.Output,
              " TOLVANIX is working...\r\n ReadOnly file(s) found...1Attr. changed.\r\n"
              " 2 file(s) not renamed, 1 still read-only.\r\n Done\r\n");
    EXPECT_EQ(StateOf(sandbox.Work.Path()), before);
    EXPECT_TRUE(StateOf(sandbox.DriveC()).empty());
  }
  {
    SCOPED_TRACE("drive C:");
    Sandbox sandbox;
    MakeTwoFiles(sandbox);
    MakeDriveC(sandbox);
    const State before = StateOf(sandbox.Work.Path());
    const mounts::ReadOnlyMount readOnly(sandbox.DriveC());
    ASSERT_TRUE(readOnly.Mounted()) << "a bind mount (the test runs as root)";
    const harness::RunResult result = harness::Run(ShortRunFor(sandbox));
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
    EXPECT_EQ(result.Output, Refused(sandbox, "it is on a read-only file system"));
    EXPECT_EQ(StateOf(sandbox.Work.Path()), before);
  }
}

// The working directory removed before the run starts: the run touches
// nothing and says that it no longer exists.
TEST(HostileWorkDir, RemovedWorkingDirectory) {
  Sandbox sandbox;
  const std::string gone = sandbox.Work / "gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  harness::RunOptions options = ShortRunFor(sandbox, {"/q"});
  options.Binary = "/bin/sh";
  options.Arguments = {"-c", "cd \"$0\" && rmdir \"$0\" && exec \"$1\" /q", gone, TOLVANIX_BINARY};
  const harness::RunResult result = harness::Run(options);
  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
  EXPECT_EQ(result.Output,
            " TOLVANIX is working...\r\n"
            " TOLVANIX cannot work in this directory: it no longer exists.\r\n");
  EXPECT_TRUE(StateOf(sandbox.Work.Path()).empty());
  EXPECT_TRUE(StateOf(sandbox.DriveC()).empty());
}

// Working directories whose OS/2 path (Z: and the host path with `\`)
// reaches the limits: at most 255 bytes for WorkDir\FOUND* and for
// WorkDir\name, at most 249 for the current directory itself. Past them the
// run touches nothing and says why in one line; up to them it works, and
// a name whose path would be cut is left. The host path's length is given.
TEST(HostileWorkDir, DeepDirectoriesAtAndPastTheLimits) {
  const std::string refused =
      " TOLVANIX is working...\r\n"
      " TOLVANIX cannot work in this directory: its path is too long or unusual.\r\n";
  struct Case {
    std::size_t Length;
    bool OneRenamed;  // FOUND.1 renamed (FOUND.12 never: its path is cut)
    std::string Output;
  };
  const Case cases[] = {
      {245, true,
       " TOLVANIX is working...\r\n ReadOnly file(s) found...1Attr. changed.\r\n"
       " 1 file(s) not renamed.\r\n Done\r\n"},
      {246, false,
       " TOLVANIX is working...\r\n ReadOnly file(s) found...1Attr. changed.\r\n"
       " 2 file(s) not renamed, 1 still read-only.\r\n Done\r\n"},
      {247, false, refused},
      {250, false, refused},
      {251, false, refused},
      {5000, false, refused},  // longer than the host's own path limit
  };
  for (const Case& test : cases) {
    SCOPED_TRACE("path length " + std::to_string(test.Length));
    Sandbox sandbox;
    const std::string deep = hostile::MakeDeepDirectory(sandbox.Work.Path(), test.Length);
    ASSERT_EQ(deep.size(), test.Length);
    // A path past the host's limit is reached through a link to a part of
    // it; the current directory is the long one all the same.
    std::string near = deep;
    if (deep.size() > 4000) {
      const std::size_t cut = deep.find('/', deep.size() - 3000);
      const std::string link = sandbox.State / "deep";
      ASSERT_EQ(symlink(deep.substr(0, cut).c_str(), link.c_str()), 0);
      near = link + deep.substr(cut);
    }
    WriteFile(near + "/FOUND.1", hostile::ContentFor(1), 0444);
    WriteFile(near + "/FOUND.12", hostile::ContentFor(12));
    const State before = StateOf(near);

    harness::RunOptions options = ShortRunFor(sandbox, {"/q"});
    options.WorkDir = near;
    const harness::RunResult result = harness::Run(options);
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
    EXPECT_EQ(result.Output, test.Output);
    State expected = before;
    // At 246 bytes FOUND.1 is listed, but WorkDir\FOUND.1 would be cut:
    // it is neither repaired nor renamed, and the line before " Done" says
    // so, though the repair's row says "Attr. changed.".
    if (test.OneRenamed) {
      expected["FOUND.1"].Mode = 0644;
      expected = Renamed(expected, {{"FOUND.1", "1"}});
    }
    EXPECT_EQ(StateOf(near), expected);
    EXPECT_TRUE(StateOf(sandbox.DriveC()).empty());
    // Past the host's path limit only rm can take the tree apart.
    const child::Result removed =
        child::Run(child::Shell("rm -rf " + harness::ShellQuote(sandbox.Work.Path()) + "/d*"));
    ASSERT_EQ(removed.ExitCode, 0) << "signal " << removed.Signal;
  }
}

}  // namespace
