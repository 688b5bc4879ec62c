// Names longer than 255 bytes, which NTFS (through ntfs-3g) gives where a
// name of 255 UTF-16 units takes more bytes in UTF-8: the search passes
// over them, so no list ever holds one, cut or whole. A small NTFS image is
// made and mounted in a temporary directory and unmounted whatever happens.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/hostile.h"
#include "tests/support/mounts.h"

namespace {

using hostile::Renamed;
using hostile::State;
using hostile::StateOf;

// "ä" repeated: two bytes in UTF-8, one unit in UTF-16.
std::string Umlauts(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\xC3\xA4";
  return text;
}

TEST(HostileNames, NamesOver255BytesOnNtfsAreNeverListed) {
  const mounts::NtfsVolume ntfs;
  harness::TempDir state;
  const std::string& work = ntfs.Root();

  const std::string longest = "FOUND." + Umlauts(124) + "x";  // 255 bytes: carried
  const std::string over = "FOUND." + Umlauts(125);           // 256 bytes
  const std::string far = "FOUND." + Umlauts(200);            // 406 bytes
  ASSERT_EQ(longest.size(), 255u);
  harness::WriteFile(work + "/FOUND.1", "one");
  harness::WriteFile(work + "/" + longest, "longest");
  harness::WriteFile(work + "/" + over, "over");
  harness::WriteFile(work + "/" + far, "far");
  // Empty, so never listed itself: renamed only if the 406-byte name were
  // listed as what a one-byte length field keeps of it (406 - 256 bytes).
  const std::string farCut = far.substr(0, 406 - 256);
  harness::WriteFile(work + "/" + farCut, "");
  const State before = StateOf(work);
  ASSERT_EQ(before.size(), 5u) << "the file system kept every name whole";

  harness::RunOptions options;
  options.WorkDir = work;
  options.StateHome = state.Path();
  const harness::RunResult result = harness::Run(options);
  EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
  // FOUND.1 and the 255-byte name are listed; the latter's path would be
  // cut, so only FOUND.1 is renamed, and the line before "Done" says so.
  EXPECT_EQ(result.Output, harness::FullDisplayHeader + " Files to modify ...2\r\n" +
                               " Processing loop 1/1 ...12\r\n" +
                               " 1 file(s) not renamed.Done\r\n");
  EXPECT_EQ(StateOf(work), Renamed(before, {{"FOUND.1", "1"}}));
  EXPECT_TRUE(StateOf(state / "tolvanix/C").empty());
}

}  // namespace

namespace {

// Whether the process has ended (gone, or a zombie not yet reaped).
bool Ended(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  const std::string stat = harness::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The program the pane's shell started, once it runs.
pid_t ProgramOf(int shell) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (DIR* proc = opendir("/proc")) {
      pid_t found = -1;
      while (const struct dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string stat = harness::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &parent);
        if (parent == shell && stat.substr(open + 1, close - open - 1) == "tolvanix") found = pid;
      }
      closedir(proc);
      if (found > 0) return found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// An editor that saves its files continuously, as editors do: the new
// content written to a file of its own, then renamed over the name. Each
// save has a content of its own; a save is gone rightly only when the
// editor's next save of that name replaced it (the name still held it just
// before that rename).
class Editor {
 public:
  Editor(std::string work, int names) : work_(std::move(work)), names_(names) {
    current_.resize(static_cast<std::size_t>(names));
    thread_ = std::thread([this] { Save(); });
  }
  ~Editor() { Stop(); }
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  static std::string NameOf(int index) { return "FOUND.s" + std::to_string(index); }
  static std::string ContentOf(long save) { return "save " + std::to_string(save); }
  long Saves() const { return saves_; }
  // Whether a save was replaced by the editor's own next save of its name.
  bool Replaced(long save) const { return replaced_.count(save) == 1; }

 private:
  struct Current {
    long Save = -1;
    ino_t Inode = 0;
  };
  void Save() {
    const std::string scratch = work_ + "/.editor-save";
    for (long save = 0; !stop_; ++save) {
      const int index = static_cast<int>(save % names_);
      const std::string name = work_ + "/" + NameOf(index);
      const std::string content = ContentOf(save);
      const int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) continue;
      struct stat written {};
      const bool ok = write(fd, content.data(), content.size()) ==
                          static_cast<ssize_t>(content.size()) &&
                      fstat(fd, &written) == 0;
      close(fd);
      if (!ok) continue;
      struct stat seen {};
      const bool held = lstat(name.c_str(), &seen) == 0;
      if (rename(scratch.c_str(), name.c_str()) != 0) continue;
      Current& now = current_[static_cast<std::size_t>(index)];
      if (held && now.Save >= 0 && seen.st_ino == now.Inode) replaced_.insert(now.Save);
      now = {save, written.st_ino};
      saves_ = save + 1;
    }
  }
  std::string work_;
  int names_;
  std::vector<Current> current_;
  std::set<long> replaced_;
  std::atomic<bool> stop_{false};
  std::atomic<long> saves_{0};
  std::thread thread_;
};

}  // namespace

// Runs on an NTFS volume (ntfs-3g: no no-replace rename, so every move is a
// link and the old name moved aside) while an editor saves every FOUND
// file continuously; each run is suspended with Ctrl-Z and resumed with fg,
// and stopped with SIGSTOP and continued with SIGCONT, in a real terminal.
// Every save survives: it is found afterwards under its FOUND name, its new
// name or (mended by the next run) the run's own name, unless the editor's
// own next save replaced it.
TEST(HostileFaults, EverySaveOfAnEditorSurvivesRunsOnNtfs) {
  const mounts::NtfsVolume ntfs;
  const harness::TempDir state;
  const std::string work = ntfs / "work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  constexpr int Names = 200;
  constexpr int Runs = 6;
  std::set<std::string> seen;  // contents found under the new names
  auto collect = [&] {
    for (const auto& [name, kind] : harness::Snapshot(work)) {
      if (name.starts_with("FOUND.") || name.starts_with(".editor")) continue;
      seen.insert(kind.substr(2));
      // Made free again for the next run's moves.
      EXPECT_EQ(unlink((work + "/" + name).c_str()), 0) << name;
    }
  };
  {
    Editor editor(work, Names);
    while (editor.Saves() < Names) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const harness::Terminal terminal(work, state.Path());
    for (int run = 0; run < Runs; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      terminal.Type(TOLVANIX_BINARY);
      const pid_t program = ProgramOf(terminal.ShellPid());
      ASSERT_GT(program, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(40 + 30 * run));
      terminal.SendKeys({"C-z"});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      terminal.Type("fg");
      std::this_thread::sleep_for(std::chrono::milliseconds(30 + 20 * run));
      kill(program, SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(program, SIGCONT);
      bool ended = false;
      for (int attempt = 0; attempt < 6000 && !ended; ++attempt) {
        ended = Ended(program);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!ended) kill(program, SIGKILL);
      ASSERT_TRUE(ended) << "the run ends";
      collect();
    }
    editor.Stop();
    // A last run, undisturbed, mends what a run may have left under its own
    // names and renames what is left.
    harness::RunOptions options;
    options.WorkDir = work;
    options.StateHome = state.Path();
    options.Arguments = {"/q"};
    const harness::RunResult result = harness::Run(options);
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
    for (const auto& [name, kind] : harness::Snapshot(work)) {
      if (!name.starts_with(".editor")) seen.insert(kind.substr(2));
    }
    long lost = 0;
    for (long save = 0; save < editor.Saves(); ++save) {
      if (seen.count(Editor::ContentOf(save)) == 1 || editor.Replaced(save)) continue;
      ++lost;
      ADD_FAILURE() << "save " << save << " of " << Editor::NameOf(static_cast<int>(save % Names))
                    << " is lost";
      if (lost > 10) break;
    }
    std::cout << "  " << editor.Saves() << " saves, " << Runs << " disturbed runs, " << lost
              << " lost\n";
  }
  for (const auto& [name, kind] : harness::Snapshot(work)) {
    EXPECT_FALSE(name.starts_with("FOUND.")) << name << " is left";
  }
}
