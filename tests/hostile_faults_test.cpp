// Faults and attacks while a run works, through the real binary: a run
// killed in each of its phases and started again, other processes that
// change the directory meanwhile, and a listed file swapped for a link
// between the scan and the read-only repair.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/hostile.h"

namespace {

using harness::Sandbox;
using harness::WriteFile;
using hostile::Renamed;
using hostile::State;
using hostile::StateOf;

using harness::OptionsFor;

std::string FoundName(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "FOUND.%06d", index);
  return name;
}

off_t SizeOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// How far a run got when it was killed: every file is there exactly once,
// under its old name or its new one, the same file with the same content;
// its mode is its own or, for a read-only one, writable now.
struct Progress {
  int Renamed = 0;
  int Repaired = 0;
};

Progress ExpectEachFileOnce(const State& before, const State& after) {
  Progress progress;
  EXPECT_EQ(after.size(), before.size()) << "nothing lost, nothing added";
  for (const auto& [name, entry] : before) {
    const std::string newName = name.substr(6);
    const bool renamed = after.count(newName) == 1;
    if (!renamed && after.count(name) == 0) {
      ADD_FAILURE() << name << " is gone";
      continue;
    }
    EXPECT_FALSE(renamed && after.count(name) == 1) << name << " twice";
    const hostile::Entry& seen = after.at(renamed ? newName : name);
    hostile::Entry expected = entry;
    if (entry.Mode == 0444 && seen.Mode == 0644) {
      expected.Mode = 0644;
      ++progress.Repaired;
    }
    EXPECT_EQ(seen, expected) << name;
    progress.Renamed += renamed ? 1 : 0;
  }
  return progress;
}

// Runs the binary and kills it with SIGKILL once `due` says so, polled
// every millisecond. False when the run ended before that.
template <typename Due>
bool RunAndKill(const Sandbox& sandbox, Due due) {
  hostile::Background run(OptionsFor(sandbox));
  for (;;) {
    if (due(run)) {
      kill(run.Pid(), SIGKILL);
      return run.Wait().Signal == SIGKILL;
    }
    if (run.Ended()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// 99,999 files (the most one run takes), a third of them read-only. The
// run is killed in its scan, then in its read-only repair, then in its
// rename pass; the next run completes the job, the one after finds
// nothing. Every file ends renamed exactly once, none lost, its content
// intact.
TEST(HostileFaults, KilledInEachPhaseThenRunAgain) {
  constexpr int Files = 99999;
  Sandbox sandbox;
  for (int index = 0; index < Files; ++index) {
    WriteFile(sandbox.Work / FoundName(index), hostile::ContentFor(index),
              index % 3 == 0 ? 0444 : 0644);
  }
  const State before = StateOf(sandbox.Work.Path());
  // In between, a look without the checksums: a write would show in the
  // modification time and size; the end is checked in full.
  const State meta = hostile::WithoutContent(before);
  auto lookNow = [&] { return StateOf(sandbox.Work.Path(), false); };
  const std::string list = sandbox.ProtocolList();

  // In the scan: the protocol list has grown past a few buffers.
  ASSERT_TRUE(RunAndKill(sandbox, [&](const hostile::Background&) {
    return SizeOf(list) >= 5 * 32760;
  })) << "the scan ended before the kill";
  EXPECT_EQ(lookNow(), meta) << "the scan changes nothing";

  // In the repair: its row is begun, not ended.
  ASSERT_TRUE(RunAndKill(sandbox, [&](const hostile::Background& run) {
    return run.OutputSoFar().find(" ReadOnly file(s) found...") != std::string::npos;
  })) << "the repair ended before the kill";
  Progress progress = ExpectEachFileOnce(meta, lookNow());
  EXPECT_EQ(progress.Renamed, 0);
  EXPECT_LT(progress.Repaired, Files / 3) << "killed in the middle of the repair";

  // In the rename pass: the running count has gone past 20,000.
  ASSERT_TRUE(RunAndKill(sandbox, [&](const hostile::Background& run) {
    const std::string output = run.OutputSoFar();
    const std::size_t row = output.find(" Processing loop 1/1 ...");
    // The digits of the counts 1 to 20,000 are 88,894 bytes.
    return row != std::string::npos && output.size() >= row + 24 + 88894;
  })) << "the rename pass ended before the kill";
  progress = ExpectEachFileOnce(meta, lookNow());
  EXPECT_GT(progress.Renamed, 0);
  EXPECT_LT(progress.Renamed, Files) << "killed in the middle of the rename pass";
  EXPECT_TRUE(harness::Exists(list)) << "a killed run leaves its lists";

  harness::RunResult result = harness::Run(OptionsFor(sandbox, {"/q"}));
  EXPECT_EQ(result.ExitCode, 0);
  std::map<std::string, std::string> renames;
  for (int index = 0; index < Files; ++index)
    renames[FoundName(index)] = FoundName(index).substr(6);
  State expected = Renamed(before, renames);
  for (auto& [name, entry] : expected) entry.Mode = 0644;
  EXPECT_EQ(StateOf(sandbox.Work.Path()), expected);
  EXPECT_TRUE(StateOf(sandbox.DriveC()).empty());

  result = harness::Run(OptionsFor(sandbox, {"/q"}));
  EXPECT_EQ(result.Output, " TOLVANIX is working...\r\n   No \"FOUNDxxx\"-file found! Done\r\n");
}

// While the run works, another process appends to a FOUND file and others
// create FOUND files and delete them again. The run neither crashes nor
// loses anything: the files nobody touches are renamed, the growing one
// keeps every byte written to it, and each created file is either deleted
// by its creator or renamed by the run.
TEST(HostileFaults, OthersChangeTheDirectoryWhileTheRunWorks) {
  constexpr int Files = 20000;
  Sandbox sandbox;
  std::map<std::string, std::string> renames;
  for (int index = 0; index < Files; ++index) {
    WriteFile(sandbox.Work / FoundName(index), hostile::ContentFor(index));
    renames[FoundName(index)] = FoundName(index).substr(6);
  }
  const State stable = StateOf(sandbox.Work.Path());
  WriteFile(sandbox.Work / "FOUND.grow", "start\n");

  std::atomic<bool> stop = false;
  std::string appended = "start\n";
  std::thread appender([&] {
    const int fd = open((sandbox.Work / "FOUND.grow").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    for (int round = 0; !stop; ++round) {
      const std::string line = "line " + std::to_string(round) + "\n";
      if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()))
        appended += line;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    close(fd);
  });
  std::vector<int> keptByTheRun;
  int created = 0;
  std::thread churn([&] {
    for (int round = 0; !stop; ++round) {
      const std::string name = "FOUND.c" + std::to_string(round);
      WriteFile(sandbox.Work / name, hostile::ContentFor(round));
      ++created;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      if (unlink((sandbox.Work / name).c_str()) != 0) keptByTheRun.push_back(round);
    }
  });
  const harness::RunResult result = harness::Run(OptionsFor(sandbox));
  stop = true;
  appender.join();
  churn.join();

  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
  EXPECT_GT(created, 0);
  State after = StateOf(sandbox.Work.Path());
  const std::string grown = after.count("grow") ? "grow" : "FOUND.grow";
  EXPECT_EQ(harness::ReadFile(sandbox.Work / grown), appended) << "every byte appended is kept";
  after.erase(grown);
  for (int round : keptByTheRun) {
    std::string name = "c";  // appended: g++ 12 -O3 warns falsely on "c" + string
    name += std::to_string(round);
    EXPECT_EQ(harness::ReadFile(sandbox.Work / name), hostile::ContentFor(round)) << name;
    after.erase(name);
  }
  EXPECT_EQ(after, Renamed(stable, renames));
  EXPECT_TRUE(StateOf(sandbox.DriveC()).empty());
}

// The directory's entries in the order the file system delivers them.
std::vector<std::string> DirectoryOrder(const std::string& directory) {
  std::vector<std::string> names;
  DIR* stream = opendir(directory.c_str());
  while (const dirent* entry = readdir(stream)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  closedir(stream);
  return names;
}

// A read-only FOUND file, once the scan has listed it, is swapped for a
// link to a read-only victim outside the directory. The repair and the
// rename pass then meet the link: the victim is never opened, its mode
// never changed; the link itself is renamed. The swap is made when the
// protocol list's first buffer reaches drive C:, some 2,300 names into a
// 10,000-name scan, so it always precedes the repair; the target is among
// the first names listed; the file swapped away, still read-only
// afterwards, shows that it was listed before the swap.
TEST(HostileFaults, AListedFileSwappedForALinkChangesNothingBehindIt) {
  constexpr int Files = 10000;
  Sandbox sandbox;
  harness::TempDir outside;
  const std::string victim = outside / "victim";
  WriteFile(victim, "the victim\n", 0444);
  for (int index = 0; index < Files; ++index) {
    WriteFile(sandbox.Work / FoundName(index), hostile::ContentFor(index), 0444);
  }
  const std::vector<std::string> order = DirectoryOrder(sandbox.Work.Path());
  const std::string target = order[order.size() / 20];
  ASSERT_EQ(symlink(victim.c_str(), (sandbox.Work / "held").c_str()), 0);
  const State before = StateOf(sandbox.Work.Path());
  hostile::Watch watchVictim({victim});
  harness::MakeDirectories(sandbox.DriveC(), 0700);

  const int events = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(events, 0);
  ASSERT_GE(inotify_add_watch(events, sandbox.DriveC().c_str(), IN_MODIFY), 0);
  std::atomic<bool> swapped = false;
  std::atomic<bool> ended = false;
  std::thread swapper([&] {
    alignas(inotify_event) char buffer[65536];
    while (!ended) {
      pollfd ready{events, POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) continue;
      const ssize_t got = read(events, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string(event->name) == "$$prot$$.txt") {
          swapped = renameat2(AT_FDCWD, (sandbox.Work / target).c_str(), AT_FDCWD,
                              (sandbox.Work / "held").c_str(), RENAME_EXCHANGE) == 0;
          return;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  });
  const harness::RunResult result = harness::Run(OptionsFor(sandbox, {"/q"}));
  ended = true;
  swapper.join();
  close(events);

  ASSERT_TRUE(swapped) << target << " swapped while the scan went on";
  EXPECT_TRUE(watchVictim.Events().empty()) << "the victim is never opened or changed";
  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
  std::map<std::string, std::string> renames;
  for (int index = 0; index < Files; ++index)
    renames[FoundName(index)] = FoundName(index).substr(6);
  renames.erase(target);
  State expected = Renamed(before, renames);
  for (auto& [name, entry] : expected) entry.Mode = 0644;
  // The link took the file's place and was renamed; the file, now "held",
  // is still read-only: the repair met the link, and did nothing through it.
  expected[target.substr(6)] = before.at("held");
  expected["held"] = before.at(target);
  expected.erase(target);
  EXPECT_EQ(StateOf(sandbox.Work.Path()), expected);
  EXPECT_EQ(harness::ReadFile(victim), "the victim\n");
  EXPECT_EQ(harness::Mode(victim), 0444u);
}

}  // namespace

namespace {

struct PathSwapCase {
  const char* What;
  bool ParentBecomesALink;  // else the working directory is moved away
};

// The working directory's path leads elsewhere while a run waits for drive
// C: (held by the test, so the run is stopped at a known place, after it
// took its working directory): the directory moved away, or its parent
// replaced by a symbolic link to another directory (one the user may not
// write, when root runs). The run works in the directory it started in:
// FOUND. and FOUNDX. (empty new names) stay, FOUND.1 is renamed there, and
// nothing appears at the old path or in the other directory. Before, the
// empty new name sent the old path itself to the rename, which made a
// file of FOUND. there.
TEST(HostileFaults, AWorkingDirectoryMovedWhileTheRunWaitsKeepsItsFiles) {
  const PathSwapCase cases[] = {
      {"moved away", false},
      {"parent swapped for a link", true},
  };
  for (const PathSwapCase& test : cases) {
    SCOPED_TRACE(test.What);
    Sandbox sandbox;
    const harness::TempDir elsewhere;  // where the link leads
    const std::string parent = sandbox.Work / "parent";
    const std::string work = parent + "/work";
    ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    WriteFile(work + "/FOUND.", "dot");
    WriteFile(work + "/FOUNDX.", "x dot");
    WriteFile(work + "/FOUND.1", "one");
    const State before = StateOf(work);
    const State beside = StateOf(elsewhere.Path());
    harness::MakeDirectories(sandbox.DriveC(), 0700);
    const int holder = open(sandbox.DriveC().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    harness::RunOptions options = OptionsFor(sandbox, {"/q"}, 20);
    options.WorkDir = work;
    hostile::Background run(options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!hostile::WaitsForALock(run.Pid()) && !run.Ended() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(run.Ended()) << run.OutputSoFar();
    std::string now = parent + ".moved/work";
    if (test.ParentBecomesALink) {
      ASSERT_EQ(rename(parent.c_str(), (parent + ".moved").c_str()), 0);
      ASSERT_EQ(symlink(elsewhere.Path().c_str(), parent.c_str()), 0);
    } else {
      now = parent + "/moved";
      ASSERT_EQ(rename(work.c_str(), now.c_str()), 0);
    }
    flock(holder, LOCK_UN);
    close(holder);
    const harness::RunResult result = run.Wait(20);
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
    EXPECT_EQ(result.Output, " TOLVANIX is working...\r\n TOLVANIX is waiting for another run on "
                             "drive C: (process " + std::to_string(getpid()) + ")...\r\n Done\r\n");
    EXPECT_EQ(StateOf(now), Renamed(before, {{"FOUND.1", "1"}}));
    EXPECT_EQ(StateOf(elsewhere.Path()), beside) << "nothing in the other directory";
    if (!test.ParentBecomesALink) {
      EXPECT_FALSE(harness::Exists(work)) << "nothing at the old path";
    }
    EXPECT_TRUE(StateOf(sandbox.DriveC()).empty());
  }
}

}  // namespace
