// The rename run through the real binary: what it renames, what it leaves,
// what it writes to standard output, and the screen in a real terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/harness.h"
#include "tests/support/hostile.h"

namespace {

using harness::Exists;
using harness::Mode;
using harness::ReadFile;
using harness::RunIn;
using harness::Sandbox;
using harness::Snapshot;
using harness::WriteFile;

const std::string& Stars = harness::StarLine;
const std::string& Banner = harness::BannerLine;
const std::string& TypeHelp = harness::TypeHelpLine;
const std::string& TypeQuiet = harness::TypeQuietLine;
const std::string& Header = harness::FullDisplayHeader;

using harness::Row;

void MakeTypicalDirectory(const Sandbox& sandbox) {
  WriteFile(sandbox.Work / "FOUND.000", std::string(2048, 'a'), 0444);
  WriteFile(sandbox.Work / "FOUND.001", std::string(512, 'b'));
  mkdir((sandbox.Work / "FOUND.002").c_str(), 0755);
}

void ExpectTypicalResult(const Sandbox& sandbox, time_t modified) {
  EXPECT_EQ(Snapshot(sandbox.Work.Path()),
            (std::map<std::string, std::string>{{"000", "f:" + std::string(2048, 'a')},
                                                {"001", "f:" + std::string(512, 'b')},
                                                {"FOUND.002", "d"}}));
  EXPECT_NE(Mode(sandbox.Work / "000") & S_IWUSR, 0u) << "writable now";
  struct stat status {};
  ASSERT_EQ(stat((sandbox.Work / "000").c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, modified) << "modification time kept";
  EXPECT_FALSE(Exists(sandbox.ProtocolList()));
  EXPECT_FALSE(Exists(sandbox.ReadOnlyList()));
}

time_t ModifiedTime(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_mtime;
}

TEST(RenameRun, TypicalRunOnARealTerminal) {
  Sandbox sandbox;
  MakeTypicalDirectory(sandbox);
  const time_t modified = ModifiedTime(sandbox.Work / "FOUND.000");
  harness::Terminal terminal(sandbox.Work.Path(), sandbox.State.Path());
  terminal.Start("");
  ASSERT_EQ(terminal.WaitForExit(), 0);
  ASSERT_TRUE(terminal.WaitFor("$"));

  const std::vector<std::string> expected = {
      Row(Stars),     Row(Banner),    Row(Stars),
      Row(TypeHelp),  Row(TypeQuiet), Row(Stars),
      Row(""),        Row(""),        Row(" Files to modify ...", "2"),
      Row(" ReadOnly file(s) found...", "1", "Attr. changed."),
      Row(" Processing loop 1/1 ...", "2", "Done"),
      Row("$"),
  };
  const std::vector<std::string> screen = terminal.Screen();
  ASSERT_GE(screen.size(), expected.size());
  for (std::size_t row = 0; row < expected.size(); ++row) {
    EXPECT_EQ(screen[row], expected[row]) << "row " << row + 1;
  }
  ExpectTypicalResult(sandbox, modified);
}

TEST(RenameRun, RedirectedOutputHoldsTheTextsAndLineEndsOnly) {
  const std::string expected = Header + " Files to modify ...2\r\n" +
                               " ReadOnly file(s) found...1Attr. changed.\r\n" +
                               " Processing loop 1/1 ...12Done\r\n";
  {
    Sandbox sandbox;
    MakeTypicalDirectory(sandbox);
    const time_t modified = ModifiedTime(sandbox.Work / "FOUND.000");
    const harness::RunResult result = RunIn(sandbox);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Output, expected) << "without a terminal";
    ExpectTypicalResult(sandbox, modified);
  }
  {
    Sandbox sandbox;
    MakeTypicalDirectory(sandbox);
    harness::Terminal terminal(sandbox.Work.Path(), sandbox.State.Path());
    terminal.Start("> " + harness::ShellQuote(sandbox.State / "out"));
    ASSERT_EQ(terminal.WaitForExit(), 0);
    EXPECT_EQ(ReadFile(sandbox.State / "out"), expected) << "in a terminal";
  }
}

struct ModeCase {
  std::vector<std::string> Arguments;
  bool WithFiles;
  std::string Expected;
};

TEST(RenameRun, QuietAndFullDisplay) {
  const std::string full = Header + " Files to modify ...1\r\n Processing loop 1/1 ...1Done\r\n";
  const std::string fullEmpty =
      Header + " Files to modify ...0\r\n Processing loop 1/1 ...   No \"FOUNDxxx\"-file found!Done\r\n";
  const ModeCase cases[] = {
      {{"/q"}, true, " TOLVANIX is working...\r\n Done\r\n"},
      {{"/Q"}, true, " TOLVANIX is working...\r\n Done\r\n"},
      {{"/q"}, false, " TOLVANIX is working...\r\n   No \"FOUNDxxx\"-file found! Done\r\n"},
      {{"/q", "/?"}, false, " TOLVANIX is working...\r\n   No \"FOUNDxxx\"-file found! Done\r\n"},
      {{}, true, full},
      {{"/x"}, true, full},
      {{"q"}, true, full},
      {{"-q"}, true, full},
      {{"/quiet"}, true, full},
      {{"/?x"}, true, full},
      {{"/?\t"}, true, full},
      {{"/? x"}, true, full},
      {{}, false, fullEmpty},
  };
  for (const ModeCase& test : cases) {
    Sandbox sandbox;
    if (test.WithFiles) WriteFile(sandbox.Work / "FOUND.7", "x");
    const harness::RunResult result = RunIn(sandbox, test.Arguments);
    std::string shown;
    for (const std::string& argument : test.Arguments) shown += "[" + argument + "]";
    EXPECT_EQ(result.ExitCode, 0) << shown;
    EXPECT_EQ(result.Output, test.Expected) << shown;
    if (test.WithFiles) {
      EXPECT_TRUE(Exists(sandbox.Work / "7")) << shown;
    }
  }
}

TEST(RenameRun, QuietModeShowsTheReadOnlyRow) {
  Sandbox sandbox;
  WriteFile(sandbox.Work / "FOUND.1", "x", 0444);
  const harness::RunResult result = RunIn(sandbox, {"/q"});
  EXPECT_EQ(result.Output,
            " TOLVANIX is working...\r\n ReadOnly file(s) found...1Attr. changed.\r\n Done\r\n");
  EXPECT_TRUE(Exists(sandbox.Work / "1"));
}

TEST(RenameRun, NeverReplacesAndListsOnlyNonEmptyFoundFiles) {
  Sandbox sandbox;
  WriteFile(sandbox.Work / "FOUND.000", "new");
  WriteFile(sandbox.Work / "000", "old");
  WriteFile(sandbox.Work / "found.001", "small letters");
  mkdir((sandbox.Work / "FOUND.DIR").c_str(), 0755);
  WriteFile(sandbox.Work / "FOUND.003", "");
  WriteFile(sandbox.Work / "FOUNDX", "no dot");
  WriteFile(sandbox.Work / "FOUNDX.005", "x");
  WriteFile(sandbox.Work / "FOUND.A.B", "a.b");
  WriteFile(sandbox.Work / "FOUND.", "empty new name");
  const auto before = Snapshot(sandbox.Work.Path());

  const harness::RunResult result = RunIn(sandbox, {});
  EXPECT_EQ(result.ExitCode, 0);
  // FOUND.000, found.001, FOUNDX, FOUNDX.005, FOUND.A.B and FOUND. are
  // listed; the counter counts each, renamed or not.
  EXPECT_NE(result.Output.find(" Files to modify ...6\r\n"), std::string::npos) << result.Output;
  EXPECT_NE(result.Output.find(" Processing loop 1/1 ...123456Done\r\n"), std::string::npos);

  auto expected = before;
  expected.erase("FOUNDX.005");
  expected["005"] = "f:x";
  expected.erase("FOUND.A.B");
  expected["A.B"] = "f:a.b";
  EXPECT_EQ(Snapshot(sandbox.Work.Path()), expected);
  EXPECT_FALSE(Exists(sandbox.ProtocolList()));
  EXPECT_FALSE(Exists(sandbox.ReadOnlyList()));
}

void MakeFiles(const std::string& directory, int count) {
  for (int index = 0; index < count; ++index) {
    char name[32];
    std::snprintf(name, sizeof name, "FOUND.%06d", index);
    WriteFile(directory + "/" + name, "x");
  }
}

TEST(RenameRun, RunsThrough99999NamesAndStopsAbove) {
  {
    Sandbox sandbox;
    MakeFiles(sandbox.Work.Path(), 99999);
    const harness::RunResult result = RunIn(sandbox, {"/q"});
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Output, " TOLVANIX is working...\r\n Done\r\n");
    EXPECT_TRUE(Exists(sandbox.Work / "000000"));
    EXPECT_TRUE(Exists(sandbox.Work / "099998"));
    EXPECT_EQ(Snapshot(sandbox.Work.Path()).size(), 99999u);
    EXPECT_FALSE(Exists(sandbox.Work / "FOUND.099998"));
  }
  {
    Sandbox sandbox;
    MakeFiles(sandbox.Work.Path(), 100000);
    // One of them read-only: its list is kept too, holding its name.
    ASSERT_EQ(chmod((sandbox.Work / "FOUND.054321").c_str(), 0444), 0);
    const harness::RunResult result = RunIn(sandbox, {});
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Output, Header + " Files to modify ...100000\r\n\r\n" +
                                 "More than 99999 files found in this directory. PROGRAM STOPPED!\r\n");
    const auto entries = Snapshot(sandbox.Work.Path());
    EXPECT_EQ(entries.size(), 100000u);
    EXPECT_TRUE(entries.count("FOUND.000000") == 1 && entries.count("FOUND.099999") == 1);
    EXPECT_EQ(entries.count("000000"), 0u) << "nothing renamed";
    // One line per name, in the order the directory delivered them.
    const std::string list = ReadFile(sandbox.ProtocolList());
    ASSERT_EQ(list.size(), 100000u * 14);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < list.size(); at += 14) {
      EXPECT_EQ(list.substr(at + 12, 2), "\r\n");
      lines.push_back(list.substr(at, 12));
    }
    std::sort(lines.begin(), lines.end());
    char name[32];
    for (int index = 0; index < 100000; ++index) {
      std::snprintf(name, sizeof name, "FOUND.%06d", index);
      if (lines[static_cast<std::size_t>(index)] != name) {
        ADD_FAILURE() << "list misses " << name;
        break;
      }
    }
    EXPECT_EQ(ReadFile(sandbox.ReadOnlyList()), "FOUND.054321\r\n");
    EXPECT_EQ(Mode(sandbox.Work / "FOUND.054321"), 0444u) << "not repaired";
  }
}

// Lists left by a stopped run, longer than this run's own, naming empty
// read-only FOUND files (never listed themselves): each list is emptied
// before the run writes to it, so nothing of the old lines is read back.
// Left in place behind the new lines, the old read-only list would have the
// repair clear the bits of the files it names, and the old protocol list,
// read past this run's count, would have them renamed; taken instead of
// the new lists, FOUND.N1 and FOUND.N2 would keep their names and bits.
TEST(RenameRun, ScratchListsLeftByAStoppedRunAreEmptiedFirst) {
  Sandbox sandbox;
  mkdir((sandbox.State.Path() + "/tolvanix").c_str(), 0700);
  mkdir(sandbox.DriveC().c_str(), 0700);
  // Lines of the same length as the new ones: the old ones from the third
  // on stand whole behind this run's two.
  std::string stale;
  for (const char* name : {"FOUND.S1", "FOUND.S2", "FOUND.S3", "FOUND.S4", "FOUND.S5"}) {
    WriteFile(sandbox.Work / name, "", 0444);
    stale += std::string(name) + "\r\n";
  }
  WriteFile(sandbox.ProtocolList(), stale, 0600);
  WriteFile(sandbox.ReadOnlyList(), stale.substr(0, 30), 0600);
  WriteFile(sandbox.Work / "FOUND.N1", "new, read-only", 0444);
  WriteFile(sandbox.Work / "FOUND.N2", "new");
  const hostile::State before = hostile::StateOf(sandbox.Work.Path());

  const harness::RunResult result = RunIn(sandbox, {"/q"});
  EXPECT_EQ(result.Output,
            " TOLVANIX is working...\r\n ReadOnly file(s) found...1Attr. changed.\r\n Done\r\n");
  hostile::State expected = hostile::Renamed(before, {{"FOUND.N1", "N1"}, {"FOUND.N2", "N2"}});
  expected["N1"].Mode = 0644;
  EXPECT_EQ(hostile::StateOf(sandbox.Work.Path()), expected);
  EXPECT_FALSE(Exists(sandbox.ProtocolList()));
  EXPECT_FALSE(Exists(sandbox.ReadOnlyList()));
}

// ----------------------------------------------------------- the mends

// The working directory cannot be captured: no file is touched.
TEST(RenameRunMends, UnusableWorkingDirectoryTouchesNothing) {
  for (const std::string& component :
       {std::string(120, 'd') + "/" + std::string(135, 'e'), std::string("back\\slash"),
        std::string("new\nline")}) {
    Sandbox sandbox;
    const std::string directory = sandbox.Work / component;
    ASSERT_TRUE(std::filesystem::create_directories(directory)) << directory;
    WriteFile(directory + "/FOUND.000", "x", 0444);
    harness::RunOptions options = harness::OptionsFor(sandbox, {"/q"});
    options.WorkDir = directory;
    const harness::RunResult result = harness::Run(options);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Output,
              " TOLVANIX is working...\r\n"
              " TOLVANIX cannot work in this directory: its path is too long or unusual.\r\n");
    EXPECT_EQ(Snapshot(directory), (std::map<std::string, std::string>{{"FOUND.000", "f:x"}}));
    EXPECT_EQ(Mode(directory + "/FOUND.000"), 0444u);
    EXPECT_FALSE(Exists(sandbox.ProtocolList()));
  }
}

// A path that would have to be cut at 255 characters is never used: cut,
// it would name another file, here an empty read-only one (never listed
// itself), which would lose its read-only bit and be renamed.
TEST(RenameRunMends, NameWhosePathWouldBeCutIsLeftAsItIs) {
  Sandbox sandbox;
  const std::string directory = sandbox.Work / std::string(190 - sandbox.Work.Path().size(), 'd');
  mkdir(directory.c_str(), 0755);
  // WorkDir is "Z:" and the host path with `\`.
  const std::size_t workDirLength = 2 + directory.size();
  const std::string longName = "FOUND." + std::string(60, 'L');
  ASSERT_GT(workDirLength + 1 + longName.size(), 255u);
  const std::string cutName = longName.substr(0, 255 - workDirLength - 1);
  WriteFile(directory + "/" + longName, "long", 0444);
  WriteFile(directory + "/" + cutName, "", 0444);
  WriteFile(directory + "/FOUND.1", "short", 0444);
  const hostile::State before = hostile::StateOf(directory);
  harness::RunOptions options = harness::OptionsFor(sandbox, {"/q"});
  options.WorkDir = directory;
  const harness::RunResult result = harness::Run(options);
  EXPECT_EQ(result.Output,
            " TOLVANIX is working...\r\n ReadOnly file(s) found...2Attr. changed.\r\n"
            " 1 file(s) not renamed, 1 still read-only.\r\n Done\r\n");
  hostile::State expected = hostile::Renamed(before, {{"FOUND.1", "1"}});
  expected["1"].Mode = 0644;
  EXPECT_EQ(hostile::StateOf(directory), expected) << "the long name and the cut one left as they are";
}

// Drive C: unusable, so neither list can be created: the run stops before
// its scan and says why, and the working directory stays as it was.
TEST(RenameRunMends, ALinkInPlaceOfDriveCStopsTheRunBeforeItsScan) {
  Sandbox sandbox;
  harness::TempDir elsewhere;
  mkdir((sandbox.State.Path() + "/tolvanix").c_str(), 0700);
  ASSERT_EQ(symlink(elsewhere.Path().c_str(), sandbox.DriveC().c_str()), 0);
  WriteFile(sandbox.Work / "FOUND.000", "x", 0444);
  WriteFile(sandbox.Work / "FOUND.001", "y");
  // Read-only itself: the repair, reading no name, must not take the
  // working directory's own path for one.
  ASSERT_EQ(chmod(sandbox.Work.Path().c_str(), 0555), 0);
  const harness::RunOptions options = harness::OptionsFor(sandbox, {}, 20);
  const harness::RunResult result = harness::Run(options);
  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
  EXPECT_EQ(result.Output, Header + " TOLVANIX cannot use drive C: (" + sandbox.DriveC() +
                               "): it is a symbolic link.\r\n");
  EXPECT_EQ(Snapshot(sandbox.Work.Path()),
            (std::map<std::string, std::string>{{"FOUND.000", "f:x"}, {"FOUND.001", "f:y"}}));
  EXPECT_EQ(Mode(sandbox.Work / "FOUND.000"), 0444u) << "nothing read from a list";
  EXPECT_EQ(Mode(sandbox.Work.Path()), 0555u) << "the working directory's bits untouched";
  EXPECT_TRUE(Snapshot(elsewhere.Path()).empty()) << "nothing written through the link";
}

}  // namespace
