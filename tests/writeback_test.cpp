// " Done" is said only for changes that are on the volume: the run writes
// its working directory back (DosResetBuffer) before it, and a volume that
// does not take the changes is said in place of it, in both modes.
//
// On the host, the fault shim fails that write-back (EIO, ENOSPC). In the
// test machine (tests/support/vm.h), FAT and exFAT sticks are pulled: right
// after a run that said " Done" (the guest reset without writing anything
// more, its own write-back of dirty pages switched off: every rename and
// cleared read-only bit must be on the stick, with every file's content),
// and with qemu's blkdebug failing the writes of the run's write-back, all
// of them or all after the first few, as a worn or loosened stick does. A
// stick whose write-back failed whole holds every file under its old name
// after a reboot with plain disks; a second run finishes the work.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/shim.h"
#include "tests/support/vm.h"

namespace {

using harness::ShellQuote;

const std::string NotWritten =
    " TOLVANIX could not write the changes to the volume: an input/output error.";

// ---------------------------------------------------------------- on the host

struct WriteBackCase {
  const char* Name;
  const char* Fault;
  std::vector<std::string> Arguments;
  std::map<std::string, std::string> Files;  // name -> content; "ro:" in front: read-only
  std::string Output;
  std::map<std::string, std::string> After;  // as harness::Snapshot gives it
};

// The renames and repairs are made all the same (they are in the system's
// cache, and may reach the volume later): only the closing word is not
// said, and the lists are erased as after every finished run.
TEST(FailedWriteBack, SaidInPlaceOfDone) {
  const std::string quiet = " TOLVANIX is working...\r\n";
  const std::string full = harness::FullDisplayHeader + " Files to modify ...2\r\n";
  const std::string repaired = " ReadOnly file(s) found...1Attr. changed.\r\n";
  const WriteBackCase cases[] = {
      {"quiet",
       "syncio",
       {"/q"},
       {{"FOUND.000", "a"}, {"FOUND.001", "ro:b"}},
       quiet + repaired + NotWritten + "\r\n",
       {{"000", "f:a"}, {"001", "f:b"}}},
      {"full display",
       "syncio",
       {},
       {{"FOUND.000", "a"}, {"FOUND.001", "b"}},
       full + " Processing loop 1/1 ...12\r\n" + NotWritten + "\r\n",
       {{"000", "f:a"}, {"001", "f:b"}}},
      {"full display, read-only",
       "syncio",
       {},
       {{"FOUND.000", "a"}, {"FOUND.001", "ro:b"}},
       full + repaired + " Processing loop 1/1 ...12\r\n" + NotWritten + "\r\n",
       {{"000", "f:a"}, {"001", "f:b"}}},
      // Nothing renamed (the new name is taken), the read-only bit cleared:
      // that change is written back too.
      {"only repaired",
       "syncio",
       {"/q"},
       {{"FOUND.000", "ro:a"}, {"000", "taken"}},
       quiet + repaired + NotWritten + "\r\n",
       {{"FOUND.000", "f:a"}, {"000", "f:taken"}}},
      {"volume full",
       "syncfull",
       {"/q"},
       {{"FOUND.000", "a"}},
       quiet + " TOLVANIX could not write the changes to the volume: the volume is full.\r\n",
       {{"000", "f:a"}}},
      // With work not done (the link refused with EPERM on the link
      // way): its line first, then the one of the write-back.
      {"quiet, not renamed",
       "nonoreplace,linkperm,syncio",
       {"/q"},
       {{"FOUND.000", "a"}},
       quiet + " 1 file(s) not renamed.\r\n" + NotWritten + "\r\n",
       {{"FOUND.000", "f:a"}}},
      {"full display, not renamed",
       "nonoreplace,linkperm,syncio",
       {},
       {{"FOUND.000", "a"}},
       harness::FullDisplayHeader + " Files to modify ...1\r\n Processing loop 1/1 ...1\r\n" +
           " 1 file(s) not renamed.\r\n" + NotWritten + "\r\n",
       {{"FOUND.000", "f:a"}}},
      // Nothing listed, nothing to write back.
      {"nothing found",
       "syncio",
       {"/q"},
       {{"OTHER", "a"}},
       quiet + "   No \"FOUNDxxx\"-file found! Done\r\n",
       {{"OTHER", "f:a"}}},
      {"nothing found, full display",
       "syncio",
       {},
       {{"FOUND.000", ""}},
       harness::FullDisplayHeader + " Files to modify ...0\r\n Processing loop 1/1 ...Done\r\n",
       {{"FOUND.000", "f:"}}},
  };
  for (const WriteBackCase& test : cases) {
    SCOPED_TRACE(test.Name);
    harness::Sandbox sandbox;
    for (const auto& [name, content] : test.Files) {
      const bool readOnly = content.starts_with("ro:");
      harness::WriteFile(sandbox.Work / name, readOnly ? content.substr(3) : content,
                         readOnly ? 0444 : 0644);
    }
    harness::RunOptions options = harness::OptionsFor(sandbox, test.Arguments);
    options.Environment = shim::Environment(test.Fault, "");
    const harness::RunResult result = harness::Run(options);
    EXPECT_EQ(result.ExitCode, 0) << "signal " << result.Signal;
    EXPECT_EQ(result.Output, test.Output);
    EXPECT_EQ(harness::Snapshot(sandbox.Work.Path()), test.After);
    for (const auto& [name, kind] : test.After) {
      EXPECT_NE(harness::Mode(sandbox.Work / name) & S_IWUSR, 0u) << name << " writable";
    }
    EXPECT_TRUE(harness::Snapshot(sandbox.DriveC()).empty()) << "both lists erased";
  }
}

// On a real terminal the line takes the place of "Done" below the status
// rows, whole (it wraps at the 80th column), and the prompt follows it.
TEST(FailedWriteBack, OnARealTerminal) {
  harness::Sandbox sandbox;
  harness::WriteFile(sandbox.Work / "FOUND.000", "a");
  harness::WriteFile(sandbox.Work / "FOUND.001", "b", 0444);
  harness::Terminal terminal(sandbox.Work.Path(), sandbox.State.Path());
  // The shell hands the interposer to the program; the sanitizers' own
  // options stay.
  for (const auto& [name, value] : shim::Environment("syncio", "")) {
    const std::string keep = name == "ASAN_OPTIONS" ? "$ASAN_OPTIONS:" : "";
    terminal.Type("export " + name + "=\"" + keep + value + "\"");
  }
  terminal.Reset();
  terminal.Start("");
  ASSERT_EQ(terminal.WaitForExit(), 0);
  ASSERT_TRUE(terminal.WaitFor("$"));
  using harness::Row;
  const std::vector<std::string> expected = {
      Row(harness::StarLine),
      Row(harness::BannerLine),
      Row(harness::StarLine),
      Row(harness::TypeHelpLine),
      Row(harness::TypeQuietLine),
      Row(harness::StarLine),
      Row(""),
      Row(""),
      Row(" Files to modify ...", "2"),
      Row(" ReadOnly file(s) found...", "1", "Attr. changed."),
      Row(" Processing loop 1/1 ...", "2"),
      Row(NotWritten),
      Row("$"),
  };
  const std::vector<std::string> screen = terminal.Screen();
  ASSERT_GE(screen.size(), expected.size());
  for (std::size_t row = 0; row < expected.size(); ++row) {
    EXPECT_EQ(screen[row], expected[row]) << "row " << row + 1;
  }
  EXPECT_EQ(harness::Snapshot(sandbox.Work.Path()),
            (std::map<std::string, std::string>{{"000", "f:a"}, {"001", "f:b"}}));
  EXPECT_TRUE(harness::Snapshot(sandbox.DriveC()).empty()) << "both lists erased";
}

// ------------------------------------------------------------ in the machine

constexpr int FileCount = 200;
// Every fourth file is read-only.
constexpr int ReadOnlyEvery = 4;
// How a stick is pulled: right after a run that said " Done"; with every
// write of the run's write-back failing; with the write-back cut part-way.
enum class Pull { AfterTheRun, WriteBackFailing, WriteBackCut };

struct Stick {
  const char* Label;
  const char* Driver;
  Pull How;
  // Failing or cut: the writes it takes in the boot that runs on it (the
  // vfat mount writes one, the exFAT mount none); then every write fails
  // with EIO. The write-back of a run on 200 files takes about six writes
  // on vfat and eight on exFAT (adjacent blocks go in one request).
  int WritesTaken = 0;
};
const Stick Sticks[] = {
    {"vfat", "vfat", Pull::AfterTheRun},
    {"exfat", "exfat", Pull::AfterTheRun},
    {"vfatfail", "vfat", Pull::WriteBackFailing, 1},
    {"exfatfail", "exfat", Pull::WriteBackFailing, 0},
    // Cut part-way, a stick may hold a file under both names or under
    // none: a rename on FAT is two entries, often in two blocks, and the
    // write-back goes in block order (on exFAT an entry set across two
    // sectors, half written, is no entry). Only a write-back per file could
    // keep each rename whole. What the run promises holds all the same: no
    // " Done".
    {"vfatcut", "vfat", Pull::WriteBackCut, 3},
    {"exfatcut", "exfat", Pull::WriteBackCut, 3},
};

std::string Number(int index) {
  char text[8];
  std::snprintf(text, sizeof text, "%03d", index);
  return text;
}

// A vfat stick's working directory as mtools reads it on the host: each
// name with its read-only bit ("r" or "-").
std::map<std::string, std::string> FatNamesOnHost(const std::string& image) {
  std::map<std::string, std::string> names;
  std::istringstream lines(vm::HostOutput("mattrib -i " + ShellQuote(image) + " '::/WORK/*'"));
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t at = line.find("::/WORK/");
    if (at == std::string::npos || line.size() < 8) continue;
    const std::string name = line.substr(at + 8);
    if (name != "." && name != "..") names[name] = line[7] == 'R' ? "r" : "-";
  }
  return names;
}

// blkdebug's rules: `writesTaken` writes pass, then each one fails with
// EIO (5). The state moves on by one at every write.
std::string FailingRules(int writesTaken) {
  std::ostringstream rules;
  for (int state = 1; state <= writesTaken; ++state) {
    rules << "[set-state]\nevent = \"write_aio\"\nstate = \"" << state << "\"\nnew_state = \""
          << state + 1 << "\"\n\n";
  }
  rules << "[inject-error]\nevent = \"write_aio\"\nstate = \"" << writesTaken + 1
        << "\"\nerrno = \"5\"\n";
  return rules.str();
}

// The guest's shell functions: filling a stick, running on it, listing
// its working directory as lines "<tag> <label> <name> <content> <r or
// ->".
const char* const Functions = R"SH(
fill() {
  mkdir -p /mnt/$1 && mount -t $2 /dev/$3 /mnt/$1 || echo "M $1"
  mkdir /mnt/$1/WORK
  i=0
  while [ $i -lt $4 ]; do
    n=$(printf %03d $i)
    printf 'file-%s' $n > /mnt/$1/WORK/FOUND.$n
    [ $((i % $5)) -eq 0 ] && fatattr +r /mnt/$1/WORK/FOUND.$n
    i=$((i + 1))
  done
  umount /mnt/$1 || echo "U $1"
}
run() {
  mkdir -p /mnt/$1 /root/state-$1 && mount -t $2 /dev/$3 /mnt/$1 || echo "M $1"
  (cd /mnt/$1/WORK && HOME=/root XDG_STATE_HOME=/root/state-$1 \
    /opt/tolvanix/tolvanix /q > /tmp/$1.out 2>&1; echo $? > /tmp/$1.code)
  echo "$4 $1 $(cat /tmp/$1.code) x$(xxd -p /tmp/$1.out | tr -d '\n')"
  echo "C $1 $(ls -A /root/state-$1/tolvanix/C | tr '\n' ' ')"
}
list() {
  for entry in /mnt/$1/WORK/*; do
    [ -e "$entry" ] || continue
    ro=-
    case $(fatattr "$entry" | cut -c1-8) in *r*) ro=r ;; esac
    echo "$2 $1 ${entry##*/} x$(cat "$entry") $ro"
  done
}
)SH";

struct Entry {
  std::string Content;
  bool ReadOnly = false;
};
struct Report {
  std::map<std::string, std::string> Code, Output, Again, DriveC;
  std::map<std::string, std::map<std::string, Entry>> Before, After;
  std::vector<std::string> Failed;
};

std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

void Parse(const std::string& output, Report& report) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string tag, label, first, second;
    words >> tag >> label >> first >> second;
    if (tag == "R" || tag == "A") {
      (tag == "R" ? report.Output : report.Again)[label] =
          second.empty() ? "" : Unhex(second.substr(1));
      if (tag == "R") report.Code[label] = first;
    } else if (tag == "C") {
      report.DriveC[label] = first;
    } else if (tag == "L" || tag == "F") {
      std::string ro;
      words >> ro;
      (tag == "L" ? report.Before : report.After)[label][first] =
          Entry{second.empty() ? "" : second.substr(1), ro == "r"};
    } else if (tag == "M" || tag == "U") {
      report.Failed.push_back(line);
    }
  }
}

TEST(VolumeWriteBack, DoneOnlyForChangesOnTheStick) {
  const harness::TempDir scratch;
  std::vector<std::string> disks;
  for (const Stick& stick : Sticks) {
    const std::string image = scratch / (std::string(stick.Label) + ".img");
    harness::WriteFile(image, "");
    ASSERT_EQ(truncate(image.c_str(), 8 << 20), 0);
    vm::HostOutput(std::string(stick.Driver) == "vfat" ? "mkfs.vfat " + ShellQuote(image)
                                             : "mkfs.exfat " + ShellQuote(image));
    disks.push_back(image);
  }
  for (const Stick& stick : Sticks) {
    if (stick.How != Pull::AfterTheRun) {
      harness::WriteFile(scratch / (std::string(stick.Label) + ".rules"),
                         FailingRules(stick.WritesTaken));
    }
  }

  // The first boot: the sticks filled and written whole, the guest's own
  // write-back of dirty pages off, a run on each stick pulled right after
  // its run, and then a reset that writes nothing more.
  std::ostringstream first;
  first << Functions;
  char device = 'a';
  for (const Stick& stick : Sticks) {
    first << "fill " << stick.Label << " " << stick.Driver << " vd" << device++ << " " << FileCount
          << " " << ReadOnlyEvery << "\n";
  }
  first << "echo 0 > /proc/sys/vm/dirty_writeback_centisecs\n";
  device = 'a';
  for (const Stick& stick : Sticks) {
    if (stick.How == Pull::AfterTheRun) {
      first << "run " << stick.Label << " " << stick.Driver << " vd" << device << " R\n";
    }
    ++device;
  }
  first << "echo b > /proc/sysrq-trigger\n";
  vm::BootOptions filled;
  filled.Disks = disks;
  filled.Script = first.str();
  filled.TimeoutSeconds = 180;
  const vm::BootResult firstBoot = vm::Boot(filled);
  ASSERT_TRUE(firstBoot.PoweredOff) << firstBoot.Console << "\n" << firstBoot.Output;
  Report report;
  Parse(firstBoot.Output, report);

  // The failing sticks, each write after the first few failing: a run on
  // each, and a reset.
  std::ostringstream failing;
  failing << Functions;
  device = 'a';
  for (const Stick& stick : Sticks) {
    if (stick.How != Pull::AfterTheRun) {
      failing << "run " << stick.Label << " " << stick.Driver << " vd" << device << " R\n";
    }
    ++device;
  }
  failing << "echo b > /proc/sysrq-trigger\n";
  vm::BootOptions worn;
  worn.Disks = disks;
  for (const Stick& stick : Sticks) {
    worn.Blkdebug.push_back(
        stick.How != Pull::AfterTheRun ? scratch / (std::string(stick.Label) + ".rules") : "");
  }
  worn.Script = failing.str();
  worn.TimeoutSeconds = 180;
  const vm::BootResult failingBoot = vm::Boot(worn);
  ASSERT_TRUE(failingBoot.PoweredOff) << failingBoot.Console << "\n" << failingBoot.Output;
  Parse(failingBoot.Output, report);

  // The last boot, with plain disks: each stick as it was left, a second
  // run, and the stick after it.
  std::ostringstream second;
  second << Functions;
  device = 'a';
  for (const Stick& stick : Sticks) {
    const std::string dev = std::string("vd") + device++;
    second << "mkdir -p /mnt/" << stick.Label << " && mount -t " << stick.Driver << " /dev/" << dev
           << " /mnt/" << stick.Label << " || echo 'M " << stick.Label << "'\n"
           << "list " << stick.Label << " L\n"
           << "umount /mnt/" << stick.Label << "\n"
           << "run " << stick.Label << " " << stick.Driver << " " << dev << " A\n"
           << "list " << stick.Label << " F\n"
           << "umount /mnt/" << stick.Label << " || echo 'U " << stick.Label << "'\n";
  }
  vm::BootOptions plugged;
  plugged.Disks = disks;
  plugged.Script = second.str();
  plugged.TimeoutSeconds = 180;
  const vm::BootResult secondBoot = vm::Boot(plugged);
  ASSERT_TRUE(secondBoot.PoweredOff) << secondBoot.Console << "\n" << secondBoot.Output;
  Parse(secondBoot.Output, report);
  EXPECT_TRUE(report.Failed.empty()) << firstBoot.Output << failingBoot.Output << secondBoot.Output;

  const std::string readOnlyRow = " ReadOnly file(s) found..." +
                                  std::to_string((FileCount + ReadOnlyEvery - 1) / ReadOnlyEvery) +
                                  "Attr. changed.\r\n";
  for (const Stick& stick : Sticks) {
    const std::string label = stick.Label;
    SCOPED_TRACE(label);
    const std::string output = report.Output.count(label) ? report.Output.at(label) : "";
    EXPECT_EQ(report.Code.count(label) ? report.Code.at(label) : "", "0");
    if (stick.How == Pull::AfterTheRun) {
      EXPECT_EQ(output, " TOLVANIX is working...\r\n" + readOnlyRow + " Done\r\n");
    } else {
      EXPECT_EQ(output, " TOLVANIX is working...\r\n" + readOnlyRow + NotWritten + "\r\n");
    }
    // Both lists erased on drive C: either way.
    EXPECT_EQ(report.DriveC.count(label) ? report.DriveC.at(label) : "?", "");

    // The second run ends as every finished run does.
    const std::string again = report.Again.count(label) ? report.Again.at(label) : "";
    EXPECT_TRUE(again.ends_with(" Done\r\n")) << again;
    if (stick.How == Pull::WriteBackCut) continue;

    // As the stick was left: every file under exactly one name, with its
    // content; after a run that said " Done", renamed and writable; after
    // one whose write-back failed, as before it.
    const auto& before = report.Before[label];
    for (int index = 0; index < FileCount; ++index) {
      const std::string number = Number(index);
      const bool underOld = before.count("FOUND." + number) == 1;
      const bool underNew = before.count(number) == 1;
      EXPECT_NE(underOld, underNew) << number << " under exactly one name";
      const std::string name = underNew ? number : "FOUND." + number;
      if (before.count(name) == 0) continue;
      EXPECT_EQ(before.at(name).Content, "file-" + number) << name;
      const bool done = stick.How == Pull::AfterTheRun;
      EXPECT_EQ(underNew, done) << number << " renamed";
      EXPECT_EQ(before.at(name).ReadOnly, !done && index % ReadOnlyEvery == 0) << number;
    }
    EXPECT_EQ(before.size(), static_cast<std::size_t>(FileCount)) << "nothing added";

    // The second run finishes the work.
    const auto& after = report.After[label];
    EXPECT_EQ(after.size(), static_cast<std::size_t>(FileCount));
    for (int index = 0; index < FileCount; ++index) {
      const std::string number = Number(index);
      ASSERT_EQ(after.count(number), 1u) << number << " renamed by the second run";
      EXPECT_EQ(after.at(number).Content, "file-" + number);
      EXPECT_FALSE(after.at(number).ReadOnly) << number;
    }
  }
  // The vfat sticks as mtools reads them: every file renamed and writable.
  std::map<std::string, std::string> finished;
  for (int index = 0; index < FileCount; ++index) finished[Number(index)] = "-";
  for (std::size_t index = 0; index < std::size(Sticks); ++index) {
    if (std::string(Sticks[index].Driver) != "vfat" || Sticks[index].How == Pull::WriteBackCut) {
      continue;
    }
    EXPECT_EQ(FatNamesOnHost(disks[index]), finished) << Sticks[index].Label << " (mtools)";
  }
}

}  // namespace
