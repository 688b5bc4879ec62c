// The ways of renaming without replacing, through the real binary. Where a
// file system refuses the no-replace rename (as FUSE file systems without
// it do), a hard link under the new name and the old name removed; where it
// refuses hard links too, a check for the target and a plain rename. Each
// way is learned once, so the refused call is made once per run, not once
// per file. The test-only interposer provokes the refusals on an ordinary
// directory and counts the calls; taken targets are never replaced in any
// way.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/harness.h"
#include "tests/support/hostile.h"
#include "tests/support/shim.h"

namespace {

using harness::Sandbox;
using harness::WriteFile;

struct WayCase {
  const char* Fault;  // what the interposer refuses
  unsigned long RenamesRefused;
  unsigned long LinksMade;
  unsigned long LinksRefused;
  unsigned long PlainRenames;
  unsigned long OwnRenames;  // old names moved to an own name after their link
};

TEST(RenameWays, EachWayIsLearnedOnceAndNeverReplaces) {
  constexpr int Free = 10;  // FOUND.000 ... FOUND.009, targets free
  // Every listed file but the two whose targets are taken is renamed, the
  // read-only one included.
  constexpr unsigned long Renamed = Free + 1;
  const WayCase cases[] = {
      {"", 0, 0, 0, 0, 0},
      {"nonoreplace", 1, Renamed, 0, 0, Renamed},
      {"nolinks", 1, 0, 1, Renamed, 0},
  };
  for (const WayCase& test : cases) {
    Sandbox sandbox;
    const harness::TempDir scratch;
    std::map<std::string, std::string> renames;
    for (int i = 0; i < Free; ++i) {
      const std::string number = "00" + std::to_string(i);
      WriteFile(sandbox.Work / ("FOUND." + number), hostile::ContentFor(i));
      renames["FOUND." + number] = number;
    }
    WriteFile(sandbox.Work / "FOUND.010", hostile::ContentFor(10));
    WriteFile(sandbox.Work / "010", "taken by a file");
    WriteFile(sandbox.Work / "FOUND.011", hostile::ContentFor(11));
    ASSERT_EQ(mkdir((sandbox.Work / "011").c_str(), 0755), 0);
    WriteFile(sandbox.Work / "011/inside", "taken by a directory");
    WriteFile(sandbox.Work / "FOUND.012", hostile::ContentFor(12), 0444);
    renames["FOUND.012"] = "012";
    const hostile::State before = hostile::StateOf(sandbox.Work.Path());
    const hostile::State inside = hostile::StateOf(sandbox.Work / "011");

    harness::RunOptions options = harness::OptionsFor(sandbox, {"/q"});
    options.Environment = shim::Environment(test.Fault, scratch / "calls");
    options.Environment.emplace_back("HOME", sandbox.State.Path());
    const harness::RunResult result = harness::Run(options);
    EXPECT_EQ(result.ExitCode, 0) << test.Fault << " signal " << result.Signal << result.Errors;
    EXPECT_EQ(result.Output,
              " TOLVANIX is working...\r\n ReadOnly file(s) found...1Attr. changed.\r\n Done\r\n")
        << test.Fault;

    hostile::State expected = hostile::Renamed(before, renames);
    expected["012"].Mode = 0644;
    EXPECT_EQ(hostile::StateOf(sandbox.Work.Path()), expected) << test.Fault;
    EXPECT_EQ(hostile::StateOf(sandbox.Work / "011"), inside) << test.Fault;
    EXPECT_TRUE(hostile::StateOf(sandbox.DriveC()).empty()) << test.Fault << ": lists erased";

    const std::map<std::string, shim::Counted> counts = shim::ReadCounts(scratch / "calls");
    const shim::Counted& renameat2 = counts.at("renameat2");
    const shim::Counted& linkat = counts.at("linkat");
    const shim::Counted& renameat = counts.at("renameat");
    EXPECT_EQ(renameat2.Refused, test.RenamesRefused) << test.Fault;
    EXPECT_EQ(linkat.Calls - linkat.Failed, test.LinksMade) << test.Fault;
    EXPECT_EQ(linkat.Refused, test.LinksRefused) << test.Fault;
    EXPECT_EQ(renameat.Calls, test.PlainRenames) << test.Fault;
    EXPECT_EQ(renameat.Failed, 0u) << test.Fault;
    EXPECT_EQ(counts.at("renameat-own").Calls, test.OwnRenames) << test.Fault;
    if (test.Fault[0] == '\0') {
      EXPECT_EQ(renameat2.Calls - renameat2.Failed, Renamed);
      EXPECT_EQ(linkat.Calls, 0u) << "no other way is tried where the first works";
    }
  }
}

}  // namespace

namespace {

// The number of names of a file (0 when the name is not there).
nlink_t Links(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 ? status.st_nlink : 0;
}

// Every file of a directory by name and content; a name of the host's own
// ("$$move.<process>.<counter>$$<old name>") as "own:<old name>".
std::map<std::string, std::string> Named(const std::string& directory) {
  std::map<std::string, std::string> named;
  for (const auto& [name, kind] : harness::Snapshot(directory)) {
    std::string key = name;
    static const std::regex own(R"(\$\$move\.[0-9a-f]+\.[0-9a-f]+\$\$(.+))");
    if (std::smatch parts; std::regex_match(name, parts, own)) key = "own:" + parts[1].str();
    named[key] = kind.starts_with("f:") ? kind.substr(2) : kind;
  }
  return named;
}

// The three files of the cases below, by name and content.
std::map<std::string, std::string> Files(const std::vector<std::string>& names,
                                         const std::string& content = "") {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 3; ++i) {
    for (const std::string& name : names) {
      const std::string number = "00" + std::to_string(i);
      std::string key = name;
      key.replace(key.find('#'), 1, number);
      files[key] = content.empty() ? hostile::ContentFor(i) : content;
    }
  }
  return files;
}

std::map<std::string, std::string> Joined(std::map<std::string, std::string> one,
                                          const std::map<std::string, std::string>& other) {
  one.insert(other.begin(), other.end());
  return one;
}

const char* const Done = " TOLVANIX is working...\r\n Done\r\n";
const char* const NotRenamed = " TOLVANIX is working...\r\n 3 file(s) not renamed.\r\n Done\r\n";

struct LinkThenUnlinkCase {
  const char* What;
  const char* Fault;
  bool SameFileBefore;  // 000 is a second link of FOUND.000 before the run
  std::map<std::string, std::string> After;  // name -> content
  nlink_t LinksEach;                          // of every name after the run
  const char* Output;
  // A second run without the fault: what it says and leaves ("" for none).
  const char* NextOutput;
  std::map<std::string, std::string> AfterNext;
};

// Moves by link then unlink where something goes wrong between the link and
// the end of the move, and a move that an earlier one cut short left as two
// names of one file. No file is lost or replaced, no name that another
// program wrote is removed, work not done is said, and the next run mends
// what is left.
TEST(RenameWays, LinkThenUnlinkNeverLeavesTwoNamesOfOneFileNorRemovesAnother) {
  const auto renamed = Files({"#"});
  const LinkThenUnlinkCase cases[] = {
      // Two names for one file from a run killed between link and unlink:
      // the FOUND name goes, the file keeps its new name.
      {"same file, no-replace rename", "", true, renamed, 1, Done, "", {}},
      {"same file, link then unlink", "nonoreplace", true, renamed, 1, Done, "", {}},
      // A file saved under the old name right after each link stays.
      {"old name replaced after the link", "nonoreplace,linkswap", false,
       Joined(renamed, Files({"FOUND.#"}, "saved meanwhile")), 1, Done, "", {}},
      // ... and when the old name is saved again before that file can go
      // back, it stays under the run's own name, counted, and every later
      // run leaves it there while its name is taken.
      {"old name saved again before the put-back", "nonoreplace,linkswap,putbacktaken", false,
       Joined(Joined(renamed, Files({"FOUND.#"}, "saved again")),
              Files({"own:FOUND.#"}, "saved meanwhile")),
       1, NotRenamed, NotRenamed,
       Joined(Joined(renamed, Files({"FOUND.#"}, "saved again")),
              Files({"own:FOUND.#"}, "saved meanwhile"))},
      // The FOUND name is never removed, only moved aside: a refused
      // removal of it changes nothing.
      {"old name cannot be removed", "nonoreplace,nounlink", false, renamed, 1, Done, "", {}},
      // The own name is found gone at its removal: the file has its new
      // name, the move is done.
      {"own name gone at its removal", "nonoreplace,owngone", false, renamed, 1, Done, "", {}},
      // The own name cannot be removed: the file keeps both names, counted;
      // the next run gives it back its FOUND name and finishes the move.
      {"own name cannot be removed", "nonoreplace,ownstays", false,
       Joined(renamed, Files({"own:FOUND.#"})), 2, NotRenamed, Done, renamed},
      // The old name cannot be moved aside: nothing is removed, the file
      // keeps both names, counted; the next run finishes the move.
      {"old name cannot be moved aside", "nonoreplace,ownrefused", false,
       Joined(renamed, Files({"FOUND.#"})), 2, NotRenamed, Done, renamed},
      // Links refused for the file (protected hard links): the move fails,
      // no check-then-rename with its race is made instead.
      {"link refused with EPERM", "nonoreplace,linkperm", false, Files({"FOUND.#"}), 1,
       NotRenamed, "", {}},
  };
  for (const LinkThenUnlinkCase& test : cases) {
    SCOPED_TRACE(test.What);
    Sandbox sandbox;
    for (int i = 0; i < 3; ++i) {
      WriteFile(sandbox.Work / ("FOUND.00" + std::to_string(i)), hostile::ContentFor(i));
    }
    if (test.SameFileBefore) {
      ASSERT_EQ(link((sandbox.Work / "FOUND.000").c_str(), (sandbox.Work / "000").c_str()), 0);
    }
    const hostile::State before = hostile::StateOf(sandbox.Work.Path());

    harness::RunOptions options = harness::OptionsFor(sandbox, {"/q"}, 20);
    options.Environment = shim::Environment(test.Fault, "");
    options.Environment.emplace_back("HOME", sandbox.State.Path());
    const harness::RunResult result = harness::Run(options);
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal << result.Errors;
    EXPECT_EQ(result.Output, test.Output);
    EXPECT_EQ(Named(sandbox.Work.Path()), test.After);
    for (const auto& [name, entry] : hostile::StateOf(sandbox.Work.Path())) {
      EXPECT_EQ(Links(sandbox.Work / name), test.LinksEach) << name;
      // Each file is the very one it was: the same inode, whatever its name.
      if (entry.Digest == before.at("FOUND.000").Digest) {
        EXPECT_EQ(entry.Inode, before.at("FOUND.000").Inode) << name;
      }
    }
    EXPECT_TRUE(hostile::StateOf(sandbox.DriveC()).empty());

    if (test.NextOutput[0] == '\0') continue;
    harness::RunOptions next = harness::OptionsFor(sandbox, {"/q"}, 20);
    next.Environment = {{"HOME", sandbox.State.Path()}};
    const harness::RunResult again = harness::Run(next);
    EXPECT_EQ(again.Output, test.NextOutput) << "the next run";
    EXPECT_EQ(Named(sandbox.Work.Path()), test.AfterNext) << "the next run";
    for (const auto& [name, entry] : hostile::StateOf(sandbox.Work.Path())) {
      EXPECT_EQ(Links(sandbox.Work / name), 1u) << name << " after the next run";
    }
  }
}

// The run's own names that a killed run left, mended by the next run
// before its scan: a file whose FOUND name is free gets it back and is
// renamed by that run; one that already has its FOUND name too (killed
// during a put-back) loses only the own name; one whose FOUND name is
// another file's now stays and is counted; a name of a process that lives
// is left to it.
TEST(RenameWays, TheNextRunMendsWhatAKilledMoveLeft) {
  Sandbox sandbox;
  // Process ids that no process has now: a child that has ended.
  child::Process ended({}, [] { return 0; });
  ended.Wait();
  const pid_t gone = ended.Pid();
  ASSERT_GT(gone, 0);
  char hex[32];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(gone));
  const std::string dead = "$$move." + std::string(hex) + ".";
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(getpid()));
  const std::string alive = "$$move." + std::string(hex) + ".0$$FOUND.live";

  WriteFile(sandbox.Work / (dead + "0$$FOUND.free"), "free");
  WriteFile(sandbox.Work / (dead + "1$$FOUND.back"), "back");
  ASSERT_EQ(link((sandbox.Work / (dead + "1$$FOUND.back")).c_str(),
                 (sandbox.Work / "FOUND.back").c_str()), 0);
  WriteFile(sandbox.Work / (dead + "2$$FOUND.taken"), "aside");
  WriteFile(sandbox.Work / "FOUND.taken", "taken");
  WriteFile(sandbox.Work / "taken", "target taken");
  WriteFile(sandbox.Work / alive, "another run's");
  // Not of that form: left alone.
  WriteFile(sandbox.Work / "$$move.zz.0$$FOUND.odd", "odd");

  harness::RunOptions options = harness::OptionsFor(sandbox, {"/q"}, 20);
  options.Environment = {{"HOME", sandbox.State.Path()}};
  const harness::RunResult result = harness::Run(options);
  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
  EXPECT_EQ(result.Output, " TOLVANIX is working...\r\n 1 file(s) not renamed.\r\n Done\r\n");
  const std::map<std::string, std::string> expected = {
      {"free", "free"},
      {"back", "back"},
      {"own:FOUND.taken", "aside"},
      {"FOUND.taken", "taken"},
      {"taken", "target taken"},
      {"own:FOUND.live", "another run's"},
      {"$$move.zz.0$$FOUND.odd", "odd"},
  };
  EXPECT_EQ(Named(sandbox.Work.Path()), expected);
  EXPECT_TRUE(harness::Exists(sandbox.Work / alive));
  for (const auto& [name, kind] : harness::Snapshot(sandbox.Work.Path())) {
    EXPECT_EQ(Links(sandbox.Work / name), 1u) << name;
  }
}

// A break (SIGINT) that comes between the link and the removal of the old
// name is held back until the move is whole, then ends the run as ever:
// every file is under exactly one of its names.
TEST(RenameWays, ABreakBetweenLinkAndUnlinkWaitsForTheMove) {
  Sandbox sandbox;
  std::map<std::string, std::string> renames;
  for (int i = 0; i < 5; ++i) {
    const std::string number = "00" + std::to_string(i);
    WriteFile(sandbox.Work / ("FOUND." + number), hostile::ContentFor(i));
    renames["FOUND." + number] = number;
  }
  const hostile::State before = hostile::StateOf(sandbox.Work.Path());
  harness::RunOptions options = harness::OptionsFor(sandbox, {"/q"}, 20);
  options.Environment = shim::Environment("nonoreplace,linkint", "");
  options.Environment.emplace_back("HOME", sandbox.State.Path());
  const harness::RunResult result = harness::Run(options);
  EXPECT_EQ(result.Signal, SIGINT) << "the break ends the run";

  const hostile::State after = hostile::StateOf(sandbox.Work.Path());
  EXPECT_EQ(after.size(), before.size());
  int moved = 0;
  for (const auto& [oldName, newName] : renames) {
    const bool atOld = after.count(oldName) == 1;
    const bool atNew = after.count(newName) == 1;
    EXPECT_NE(atOld, atNew) << oldName << ": exactly one of its names";
    if (atNew) {
      EXPECT_EQ(after.at(newName), before.at(oldName)) << newName;
      ++moved;
    } else if (atOld) {
      EXPECT_EQ(after.at(oldName), before.at(oldName)) << oldName;
    }
  }
  EXPECT_GE(moved, 1) << "the move the break came in is finished";
  for (const auto& [name, entry] : after) EXPECT_EQ(Links(sandbox.Work / name), 1u) << name;
}

// No core file of a SIGQUIT in the working directory.
class NoCoreFiles {
 public:
  NoCoreFiles() {
    getrlimit(RLIMIT_CORE, &saved_);
    struct rlimit none = saved_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &none);
  }
  ~NoCoreFiles() { setrlimit(RLIMIT_CORE, &saved_); }
  NoCoreFiles(const NoCoreFiles&) = delete;
  NoCoreFiles& operator=(const NoCoreFiles&) = delete;

 private:
  struct rlimit saved_ {};
};

// How a run that a signal ended left its files: the number under their new
// names; every other under its FOUND name; each under exactly one name,
// its only link, with its content; no own name left.
int MovedFiles(const std::string& work, int files) {
  const std::map<std::string, std::string> after = Named(work);
  EXPECT_EQ(after.size(), static_cast<std::size_t>(files));
  int moved = 0;
  for (int i = 0; i < files; ++i) {
    const std::string number = std::to_string(100 + i);
    const bool atOld = after.count("FOUND." + number) == 1;
    const bool atNew = after.count(number) == 1;
    EXPECT_NE(atOld, atNew) << number << ": exactly one of its names";
    const std::string name = atNew ? number : "FOUND." + number;
    if (after.count(name) == 1) {
      EXPECT_EQ(after.at(name), hostile::ContentFor(i)) << name;
    }
    if (atNew) ++moved;
  }
  for (const auto& [name, kind] : harness::Snapshot(work)) {
    EXPECT_EQ(Links(work + "/" + name), 1u) << name;
  }
  return moved;
}

// The number of linkat calls the interposer noted.
int LinkCalls(const std::string& notes) {
  const std::string text = harness::Exists(notes) ? harness::ReadFile(notes) : "";
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

struct SignalCase {
  int Signal;
  int Move;  // the move it comes in: right after that move's link
};

// Each signal that ends the process from outside, coming between the link
// and the rest of a move (the first, and a later one, after a move whose
// hold has been given back): delivered when that move is whole, so the run
// ends with exactly that many files under their new names and no file
// under two names; no move starts after it.
TEST(RenameWays, ASignalInsideAMoveIsDeliveredWhenTheMoveIsWhole) {
  const NoCoreFiles noCore;
  const SignalCase cases[] = {{SIGTERM, 1}, {SIGTERM, 2}, {SIGHUP, 1}, {SIGHUP, 2},
                              {SIGQUIT, 1}, {SIGQUIT, 2}, {SIGINT, 2}};
  constexpr int Files = 6;
  for (const SignalCase& test : cases) {
    SCOPED_TRACE(std::string(strsignal(test.Signal)) + " in move " + std::to_string(test.Move));
    Sandbox sandbox;
    const harness::TempDir scratch;
    for (int i = 0; i < Files; ++i) {
      WriteFile(sandbox.Work / ("FOUND." + std::to_string(100 + i)), hostile::ContentFor(i));
    }
    harness::RunOptions options = harness::OptionsFor(sandbox, {"/q"}, 20);
    options.Environment = shim::Environment("nonoreplace,linksignal:" +
                                                std::to_string(test.Signal) + ":" +
                                                std::to_string(test.Move),
                                            "");
    options.Environment.emplace_back("HOME", sandbox.State.Path());
    options.Environment.emplace_back("TOLVANIX_TEST_LINKS", scratch / "links");
    const harness::RunResult result = harness::Run(options);
    EXPECT_EQ(result.Signal, test.Signal) << "exit code " << result.ExitCode;
    EXPECT_EQ(MovedFiles(sandbox.Work.Path(), Files), test.Move);
    EXPECT_EQ(LinkCalls(scratch / "links"), test.Move) << "no move after the signal";
  }
}

struct BreakCase {
  const char* What;
  const char* Fault;
  int Moved;
};

// A break during a pass of slow links, made or refused, ends the run
// within the move it came in: no further link is tried.
TEST(RenameWays, ABreakDuringAPassOfSlowOrRefusedLinksEndsWithinOneMove) {
  const BreakCase cases[] = {
      {"slow links", "nonoreplace,linkslow:20,linksignal:2:3", 3},
      {"slow refused links", "nonoreplace,linkperm,linkslow:20,linksignal:2:3", 0},
  };
  constexpr int Files = 10;
  for (const BreakCase& test : cases) {
    SCOPED_TRACE(test.What);
    Sandbox sandbox;
    const harness::TempDir scratch;
    for (int i = 0; i < Files; ++i) {
      WriteFile(sandbox.Work / ("FOUND." + std::to_string(100 + i)), hostile::ContentFor(i));
    }
    harness::RunOptions options = harness::OptionsFor(sandbox, {"/q"}, 20);
    options.Environment = shim::Environment(test.Fault, "");
    options.Environment.emplace_back("HOME", sandbox.State.Path());
    options.Environment.emplace_back("TOLVANIX_TEST_LINKS", scratch / "links");
    const harness::RunResult result = harness::Run(options);
    EXPECT_EQ(result.Signal, SIGINT) << "exit code " << result.ExitCode;
    EXPECT_EQ(MovedFiles(sandbox.Work.Path(), Files), test.Moved);
    EXPECT_EQ(LinkCalls(scratch / "links"), 3);
  }
}

// Whether the process has ended (gone, or a zombie not yet reaped).
bool ProcessEnded(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  const std::string stat = harness::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The process id of the pane shell's child that runs the program.
pid_t ProgramUnder(int shell) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (DIR* proc = opendir("/proc")) {
      while (const struct dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string stat = harness::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        const std::size_t open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        int parent = 0;
        char state = 0;
        std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &parent);
        if (parent == shell && stat.substr(open + 1, close - open - 1) == "tolvanix") {
          closedir(proc);
          return pid;
        }
      }
      closedir(proc);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// A full run on a terminal stopped with Ctrl-S during a pass of link
// moves waits in its console write; an end request then ends it at once,
// since no move's hold is in force outside the move.
TEST(RenameWays, AnEndRequestEndsARunWhoseTerminalIsStoppedDuringLinkMoves) {
  Sandbox sandbox;
  for (int i = 0; i < 400; ++i) {
    WriteFile(sandbox.Work / ("FOUND." + std::to_string(1000 + i)), "x");
  }
  const harness::Terminal terminal(sandbox.Work.Path(), sandbox.State.Path());
  std::string exports = "export";
  for (const auto& [name, value] : shim::Environment("nonoreplace,linkslow:10", "")) {
    exports += " " + name + "=" + harness::ShellQuote(value);
  }
  terminal.Type(exports);
  terminal.Start("");
  ASSERT_TRUE(terminal.WaitFor("Processing loop 1/1"));
  const pid_t program = ProgramUnder(terminal.ShellPid());
  ASSERT_GT(program, 0);
  terminal.SendKeys({"C-s"});
  // Long enough for the next frame to meet the stopped terminal.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(kill(program, SIGTERM), 0);
  // The shell says how the program ended on the stopped terminal too, so
  // the end is seen at the process itself.
  bool ended = false;
  for (int attempt = 0; attempt < 500 && !ended; ++attempt) {
    ended = ProcessEnded(program);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended) << "ended by the request while the terminal was stopped";
  terminal.SendKeys({"C-q"});
  if (!ended) kill(program, SIGKILL);
  EXPECT_EQ(terminal.WaitForExit(30), ended ? 128 + SIGTERM : 128 + SIGKILL);
  // Every file under one of its names.
  const hostile::State after = hostile::StateOf(sandbox.Work.Path());
  EXPECT_EQ(after.size(), 400u);
  for (const auto& [name, entry] : after) {
    EXPECT_FALSE(name.starts_with("$$move.")) << name;
    EXPECT_EQ(Links(sandbox.Work / name), 1u) << name;
  }
}

}  // namespace
