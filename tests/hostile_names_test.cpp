// Hostile names, entry kinds and taken targets, through the real binary on
// real directories. Every case checks the whole working directory
// afterwards: each entry's name, kind, mode, size, inode, owner,
// modification time and content checksum, and that nothing else is there;
// and drive C:, which holds nothing after a finished run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/hostile.h"

namespace {

using harness::Sandbox;
using harness::WriteFile;
using hostile::Renamed;
using hostile::State;
using hostile::StateOf;

// The working directory as an OS/2 path: drive Z: and the host path.
std::size_t WorkDirLength(const Sandbox& sandbox) { return 2 + sandbox.Work.Path().size(); }

harness::RunResult RunQuietly(const Sandbox& sandbox, int timeoutSeconds = 60) {
  return harness::Run(harness::OptionsFor(sandbox, {"/q"}, timeoutSeconds));
}

void ExpectCleanEnd(const Sandbox& sandbox, const harness::RunResult& result) {
  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
  EXPECT_TRUE(StateOf(sandbox.DriveC()).empty()) << "both lists erased";
}

struct NameCase {
  std::string Name;
  std::string NewName;  // empty: left as it is
  mode_t Mode = 0644;
};

// Names a host allows. Those an OS/2 path or a list line can carry are
// renamed like any other, tab, ESC and other control bytes included; those
// it cannot (CR, LF, Ctrl-Z, a `\`) are never listed or touched, and count
// as not renamed. Empty FOUND files are never
// listed, so one renamed or changed can only come from a listed name read
// back as another: a list line split at a CR, LF or Ctrl-Z, a `\` taken
// as a separator, or a path cut at 255 bytes.
TEST(HostileNames, CarriedNamesAreRenamedAndOthersNeverTouched) {
  Sandbox sandbox;
  const std::size_t fitting = 255 - WorkDirLength(sandbox) - 1;  // WorkDir\name is 255 bytes
  const std::string fits = "FOUND." + std::string(fitting - 6, 'f');
  const std::string tooLong = "FOUND." + std::string(fitting - 5, 'g');
  const std::string longest = "FOUND." + std::string(249, 'h');  // 255 bytes
  const NameCase cases[] = {
      {"FOUND.a b", "a b"},
      {"FOUND. lead", " lead"},
      {"FOUND.trail ", "trail "},
      {"FOUND.\"q\"", "\"q\""},
      {"FOUND.\"", "\""},
      {"FOUND.\xC3\xA4\xC3\xB6\xE2\x82\xAC", "\xC3\xA4\xC3\xB6\xE2\x82\xAC"},  // äö€
      {"FOUND.\xFF\xFE", "\xFF\xFE"},                                          // not UTF-8 at all
      {"FOUND.*", "*"},
      {"FOUND.?", "?"},
      {"FOUND.[x]", "[x]"},
      {"FOUND.%s%n", "%s%n"},
      {"FOUND.*?[%", "*?[%", 0444},
      {"FOUND.del\x7F", "del\x7F"},
      {"FOUND.a b \"c\"", "a b \"c\"", 0444},
      {fits, fits.substr(6), 0444},
      // Control bytes a list line carries: listed and renamed like any other.
      {"FOUND.tab\tx", "tab\tx"},
      {"FOUND.ro\ttab", "ro\ttab", 0444},
      {"FOUND.ctl\x01", "ctl\x01"},
      {"FOUND.ctl\x1F", "ctl\x1F"},
      {"FOUND.esc\x1B[2J\x1B]0;title\x07", "esc\x1B[2J\x1B]0;title\x07"},
      // Left as they are.
      {" FOUND.lead", ""},  // not FOUND in front
      {tooLong, "", 0444},  // WorkDir\name would be cut
      {longest, "", 0444},  // 255 bytes
      {"FOUND..", ""},      // the new name "." is refused
      {"FOUND...", ""},     // and so is ".."
      {"FOUND.cr\r", ""},
      {"FOUND.\rcr", ""},
      {"FOUND.z\x1A", ""},
      {"FOUND.e1\nFOUND.e2", ""},
      {"FOUND.e3\rFOUND.e4", ""},
      {"FOUND.e5\r\nFOUND.e6", ""},
      {"FOUND.e7\032FOUND.e8", ""},  // \032 is Ctrl-Z
      {"FOUND.r1\nFOUND.r2", "", 0444},
      {"FOUND.bs\\y", ""},
      {"FOUND.bs\\..\\..\\escape", ""},
  };
  std::map<std::string, std::string> renames;
  int index = 0;
  for (const NameCase& test : cases) {
    WriteFile(sandbox.Work / test.Name, hostile::ContentFor(index++), test.Mode);
    if (!test.NewName.empty()) renames[test.Name] = test.NewName;
  }
  // The names a split or a `\` would yield: empty, never listed themselves.
  for (const char* decoy : {"FOUND.cr", "FOUND.z", "FOUND.e1", "FOUND.e2", "FOUND.e3", "FOUND.e4",
                            "FOUND.e5", "FOUND.e6", "FOUND.e7", "FOUND.e8", "FOUND.ctl"}) {
    WriteFile(sandbox.Work / decoy, "");
  }
  WriteFile(sandbox.Work / "FOUND.r1", "", 0444);
  WriteFile(sandbox.Work / "FOUND.r2", "", 0444);
  // The names that WorkDir\tooLong and WorkDir\longest, cut at 255 bytes,
  // would reach: read-only and empty, they would lose the bit, and the
  // first would be renamed, if a cut path were used.
  for (const std::string& cut : {tooLong.substr(0, fitting), longest.substr(0, fitting)}) {
    WriteFile(sandbox.Work / cut, "", 0444);
  }
  // FOUND.bs\y taken as a path would be the file y in the directory
  // FOUND.bs, renamed to y in the directory bs.
  ASSERT_EQ(mkdir((sandbox.Work / "FOUND.bs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((sandbox.Work / "bs").c_str(), 0755), 0);
  WriteFile(sandbox.Work / "FOUND.bs/y", "inside");
  const State before = StateOf(sandbox.Work.Path());
  const State inside = StateOf(sandbox.Work / "FOUND.bs");

  const harness::RunResult result = RunQuietly(sandbox);
  ExpectCleanEnd(sandbox, result);
  // Listed: 20 renamed ones, the two too long, FOUND.. and FOUND... ; of
  // them 6 read-only. Not renamed: the two too long and the 10 no list
  // can carry.
  EXPECT_EQ(result.Output,
            " TOLVANIX is working...\r\n ReadOnly file(s) found...6Attr. changed.\r\n"
            " 12 file(s) not renamed, 2 still read-only.\r\n Done\r\n");

  State expected = Renamed(before, renames);
  for (const NameCase& test : cases) {
    if (!test.NewName.empty() && test.Mode == 0444) expected[test.NewName].Mode = 0644;
  }
  EXPECT_EQ(StateOf(sandbox.Work.Path()), expected);
  EXPECT_EQ(StateOf(sandbox.Work / "FOUND.bs"), inside);
  EXPECT_TRUE(StateOf(sandbox.Work / "bs").empty());
  EXPECT_TRUE(StateOf(sandbox.State.Path() + "/tolvanix").size() == 1) << "only C: itself";
}

// Names with an escape sequence (clearing the screen, setting the title),
// a tab and a carriage return: no name is ever written, so the terminal's
// screen and the redirected output hold the status rows only, in full
// display as in quiet mode. The two a list carries are renamed; the third
// is counted in the line before "Done".
TEST(HostileNames, ControlBytesInNamesNeverReachTheScreen) {
  const std::string escape = "FOUND.esc\x1B[2J\x1B]0;title\x07";
  const std::string tab = "FOUND.tab\there";
  const std::string cr = "FOUND.cr\rthere";
  auto makeFiles = [&](const Sandbox& sandbox) {
    WriteFile(sandbox.Work / escape, hostile::ContentFor(1), 0444);
    WriteFile(sandbox.Work / tab, hostile::ContentFor(2));
    WriteFile(sandbox.Work / cr, hostile::ContentFor(3));
    return StateOf(sandbox.Work.Path());
  };
  auto expectRenamed = [&](const Sandbox& sandbox, const State& before) {
    State expected = Renamed(before, {{escape, escape.substr(6)}, {tab, tab.substr(6)}});
    expected[escape.substr(6)].Mode = 0644;
    EXPECT_EQ(StateOf(sandbox.Work.Path()), expected);
  };
  {
    SCOPED_TRACE("redirected");
    Sandbox sandbox;
    const State before = makeFiles(sandbox);
    const harness::RunResult result = harness::Run(harness::OptionsFor(sandbox, {}, 60));
    ExpectCleanEnd(sandbox, result);
    EXPECT_EQ(result.Output, harness::FullDisplayHeader +
                                 " Files to modify ...2\r\n"
                                 " ReadOnly file(s) found...1Attr. changed.\r\n"
                                 " Processing loop 1/1 ...12\r\n 1 file(s) not renamed.Done\r\n");
    expectRenamed(sandbox, before);
  }
  {
    SCOPED_TRACE("in a terminal");
    Sandbox sandbox;
    const State before = makeFiles(sandbox);
    harness::Terminal terminal(sandbox.Work.Path(), sandbox.State.Path());
    terminal.Start("");
    ASSERT_EQ(terminal.WaitForExit(), 0);
    ASSERT_TRUE(terminal.WaitFor("$"));
    using harness::Row;
    const std::vector<std::string> expected = {
        Row(harness::StarLine),     Row(harness::BannerLine),    Row(harness::StarLine),
        Row(harness::TypeHelpLine), Row(harness::TypeQuietLine), Row(harness::StarLine),
        Row(""),                    Row(""),                     Row(" Files to modify ...", "2"),
        Row(" ReadOnly file(s) found...", "1", "Attr. changed."),
        Row(" Processing loop 1/1 ...", "2"),
        Row(" 1 file(s) not renamed.", "", "Done"),
        Row("$"),
    };
    const std::vector<std::string> screen = terminal.Screen();
    ASSERT_GE(screen.size(), expected.size());
    for (std::size_t row = 0; row < expected.size(); ++row) {
      EXPECT_EQ(screen[row], expected[row]) << "row " << row + 1;
    }
    expectRenamed(sandbox, before);
    EXPECT_TRUE(StateOf(sandbox.DriveC()).empty()) << "both lists erased";
  }
}

// A name behind the dot that looks like a drive is a name in the working
// directory all the same: FOUND.C:x stays in the working directory (on
// drive C: it would land in the program's own state directory, beside
// the lists, out of the user's sight).
TEST(HostileNames, DriveLikeNewNamesStayInTheWorkingDirectory) {
  Sandbox sandbox;
  const NameCase cases[] = {
      {"FOUND.C:x", "C:x"},   {"FOUND.c:$$read$$.txt", "c:$$read$$.txt"},
      {"FOUND.C:..", "C:.."}, {"FOUND.Z:y", "Z:y"},
      {"FOUND.Q:q", "Q:q"},   {"FOUND.C:", "C:"},
  };
  std::map<std::string, std::string> renames;
  int index = 0;
  for (const NameCase& test : cases) {
    WriteFile(sandbox.Work / test.Name, hostile::ContentFor(index++), test.Mode);
    renames[test.Name] = test.NewName;
  }
  const State before = StateOf(sandbox.Work.Path());
  const harness::RunResult result = RunQuietly(sandbox);
  ExpectCleanEnd(sandbox, result);
  EXPECT_EQ(result.Output, " TOLVANIX is working...\r\n Done\r\n");
  EXPECT_EQ(StateOf(sandbox.Work.Path()), Renamed(before, renames));
}

// Entries named FOUND... of every kind. A symbolic link is listed by its
// own size (the length of its target text) and renamed itself; nothing
// behind it is opened or changed. FIFOs, devices, directories and empty
// files have size 0 and are passed over; a FIFO never blocks the run.
// Sparse files of 2 GiB and more count as non-empty: listed and renamed.
TEST(HostileEntryKinds, EveryKindIsListedByItsOwnSizeAndNothingBehindALinkIsTouched) {
  Sandbox sandbox;
  harness::TempDir outside;
  WriteFile(outside / "victim", "the victim's content\n", 0444);
  ASSERT_EQ(mkdir((outside / "dir").c_str(), 0755), 0);
  WriteFile(outside / "dir/inner", "inner");
  const std::string victim = outside / "victim";
  ASSERT_EQ(symlink(victim.c_str(), (sandbox.Work / "FOUND.lfile").c_str()), 0);
  ASSERT_EQ(symlink((outside / "dir").c_str(), (sandbox.Work / "FOUND.ldir").c_str()), 0);
  ASSERT_EQ(symlink((outside / "nothing").c_str(), (sandbox.Work / "FOUND.ldangle").c_str()), 0);
  ASSERT_EQ(symlink("FOUND.lself", (sandbox.Work / "FOUND.lself").c_str()), 0);
  ASSERT_EQ(mkfifo((outside / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink((outside / "fifo").c_str(), (sandbox.Work / "FOUND.lfifo").c_str()), 0);
  ASSERT_EQ(mkfifo((sandbox.Work / "FOUND.fifo").c_str(), 0644), 0);
  harness::RootParts root;
  if (root.Allowed("a device node FOUND.null (mknod)")) {
    ASSERT_EQ(mknod((sandbox.Work / "FOUND.null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  ASSERT_EQ(mkdir((sandbox.Work / "FOUND.dir").c_str(), 0755), 0);
  WriteFile(sandbox.Work / "FOUND.dir/FOUND.7", "in a subdirectory");
  WriteFile(sandbox.Work / "FOUND.empty", "");
  WriteFile(sandbox.Work / "FOUND.emptyro", "", 0444);
  struct SparseCase {
    const char* Name;
    off_t Size;
    mode_t Mode;
  };
  const SparseCase sparse[] = {
      {"FOUND.2g", off_t{1} << 31, 0644},
      {"FOUND.3g", off_t{3} << 30, 0444},
      {"FOUND.4g", off_t{1} << 32, 0644},
      {"FOUND.4g1", (off_t{1} << 32) + 1, 0644},
  };
  for (const SparseCase& file : sparse) {
    // Some content at both ends, a hole between.
    const std::string path = sandbox.Work / file.Name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    const std::string head = std::string("head of ") + file.Name;
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(pwrite(fd, "tail", 4, file.Size - 4), 4);
    fchmod(fd, file.Mode);
    close(fd);
  }
  const State before = StateOf(sandbox.Work.Path());
  const State beforeOutside = StateOf(outside.Path());
  const State beforeDir = StateOf(outside / "dir");
  const State beforeSub = StateOf(sandbox.Work / "FOUND.dir");
  hostile::Watch watch({victim, outside / "dir", outside / "dir/inner", outside / "fifo"});

  const harness::RunResult result = RunQuietly(sandbox, 20);
  EXPECT_TRUE(watch.Events().empty()) << "nothing behind a link is opened";
  ExpectCleanEnd(sandbox, result);
  EXPECT_EQ(result.Output,
            " TOLVANIX is working...\r\n ReadOnly file(s) found...1Attr. changed.\r\n Done\r\n");

  State expected = Renamed(before, {{"FOUND.lfile", "lfile"},
                                    {"FOUND.ldir", "ldir"},
                                    {"FOUND.ldangle", "ldangle"},
                                    {"FOUND.lself", "lself"},
                                    {"FOUND.lfifo", "lfifo"},
                                    {"FOUND.2g", "2g"},
                                    {"FOUND.3g", "3g"},
                                    {"FOUND.4g", "4g"},
                                    {"FOUND.4g1", "4g1"}});
  expected["3g"].Mode = 0644;
  EXPECT_EQ(StateOf(sandbox.Work.Path()), expected);
  EXPECT_EQ(StateOf(outside.Path()), beforeOutside);
  EXPECT_EQ(StateOf(outside / "dir"), beforeDir);
  EXPECT_EQ(StateOf(sandbox.Work / "FOUND.dir"), beforeSub) << "no search below";
  root.Report();
}

// The new name is taken by an entry of any kind: nothing is replaced, the
// FOUND file stays, and nothing behind a link is touched.
TEST(HostileTargets, NoTakenNameIsEverReplaced) {
  Sandbox sandbox;
  harness::TempDir outside;
  const std::string victim = outside / "victim";
  WriteFile(victim, "victim", 0444);
  WriteFile(sandbox.Work / "1", "an existing file");
  ASSERT_EQ(mkdir((sandbox.Work / "2").c_str(), 0755), 0);
  WriteFile(sandbox.Work / "2/inside", "inside");
  ASSERT_EQ(mkdir((sandbox.Work / "3").c_str(), 0755), 0);  // an empty directory
  ASSERT_EQ(symlink(victim.c_str(), (sandbox.Work / "4").c_str()), 0);
  ASSERT_EQ(symlink((outside / "nothing").c_str(), (sandbox.Work / "5").c_str()), 0);
  ASSERT_EQ(mkfifo((sandbox.Work / "6").c_str(), 0644), 0);
  for (int index = 1; index <= 6; ++index) {
    WriteFile(sandbox.Work / ("FOUND." + std::to_string(index)), hostile::ContentFor(index),
              index % 2 == 0 ? 0444 : 0644);
  }
  WriteFile(sandbox.Work / "FOUND.7", hostile::ContentFor(7));
  const State before = StateOf(sandbox.Work.Path());
  const State inside = StateOf(sandbox.Work / "2");
  hostile::Watch watch({victim});

  const harness::RunResult result = RunQuietly(sandbox, 20);
  EXPECT_TRUE(watch.Events().empty());
  ExpectCleanEnd(sandbox, result);
  State expected = Renamed(before, {{"FOUND.7", "7"}});
  for (const char* name : {"FOUND.2", "FOUND.4", "FOUND.6"}) expected[name].Mode = 0644;
  EXPECT_EQ(StateOf(sandbox.Work.Path()), expected);
  EXPECT_EQ(StateOf(sandbox.Work / "2"), inside);
  EXPECT_TRUE(StateOf(sandbox.Work / "3").empty());
  EXPECT_EQ(harness::ReadFile(victim), "victim");
  EXPECT_EQ(harness::Mode(victim), 0444u);
}

}  // namespace
