// TOLVANIX on the volumes the kernel's own drivers mount, in a virtual
// machine (tests/support/vm.h) booted once for all of them: FAT as vfat and
// as msdos, exFAT, and NTFS as ntfs3; vfat and exFAT also as a desktop
// mounts a user's stick, run by that user. The volumes keep the real DOS
// attribute byte: hidden and system FOUND files are not found, the
// read-only repair clears only the read-only bit, a taken name is never
// replaced. FAT volumes are made and read back on the host with mtools;
// exFAT and NTFS volumes get their bytes inside the machine (the FAT
// request through busybox's fatattr, the NTFS attribute word through setfattr).
// Every volume is read back in the guest too, and the NTFS one, as root,
// with ntfs-3g on the host. Drive C: is the run's home, on the guest's
// root file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/mounts.h"
#include "tests/support/vm.h"

namespace {

using harness::ShellQuote;

enum class Made { WithMtools, InGuest };
enum class Kind { File, Taken, Directory };

struct Volume {
  const char* Label;
  const char* Driver;
  const char* Options;  // for mount -o, empty for none
  Made How;
  bool AsUser;  // mounted for nobody (65534) and run as nobody
  // The driver sets the archive bit of a file it renames (exfat does, as
  // the other systems that write exFAT do).
  bool RenameSetsArchive = false;
};
const char* const UserStick = "uid=65534,gid=65534,shortname=mixed,utf8=1,showexec,flush";
const Volume Volumes[] = {
    {"vfat", "vfat", "", Made::WithMtools, false},
    // Names as the volume holds them, in capitals (by default msdos shows
    // them in small letters).
    {"msdos", "msdos", "nocase", Made::WithMtools, false},
    {"exfat", "exfat", "", Made::InGuest, false, true},
    {"ntfs3", "ntfs3", "", Made::InGuest, false},
    {"stick", "vfat", UserStick, Made::WithMtools, true},
    {"exstick", "exfat", "uid=65534,gid=65534", Made::InGuest, true, true},
};

// DOS attribute bits.
constexpr unsigned R = 0x01, H = 0x02, S = 0x04, D = 0x10, A = 0x20;

struct Row {
  const char* Name;
  unsigned Byte;
  Kind What;
  const char* Content;
  const char* NameAfter;
  unsigned ByteAfter;
};
// Each taken row's target ("007", "008") holds "taken", archive only.
const Row Rows[] = {
    {"FOUND.000", 0, Kind::File, "plain", "000", 0},
    {"FOUND.001", R | A, Kind::File, "read-only", "001", A},
    {"FOUND.002", H | A, Kind::File, "hidden", "FOUND.002", H | A},
    {"FOUND.003", S | A, Kind::File, "system", "FOUND.003", S | A},
    {"FOUND.004", H | R | A, Kind::File, "hidden read-only", "FOUND.004", H | R | A},
    {"FOUND.005", A, Kind::File, "archive", "005", A},
    {"FOUND.006", A, Kind::File, "", "FOUND.006", A},  // empty: never listed
    {"FOUND.007", A, Kind::Taken, "target taken", "FOUND.007", A},
    // The rename fails: the name stays, only the read-only bit goes.
    {"FOUND.008", R | A, Kind::Taken, "read-only, target taken", "FOUND.008", A},
    {"FOUND.DIR", D, Kind::Directory, "", "FOUND.DIR", D},
};
const char* const Taken = "taken";
// Read-only and listed: FOUND.001 and FOUND.008.
const std::string Expected =
    " TOLVANIX is working...\r\n ReadOnly file(s) found...2Attr. changed.\r\n Done\r\n";

// Content as the guest lists it: "x" and the bytes in hex (so that an
// empty file is still a word).
std::string Hex(const std::string& bytes) {
  std::string text = "x";
  char digits[3];
  for (const unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

std::string Letters(unsigned byte) {
  std::string letters;
  if ((byte & R) != 0) letters += 'r';
  if ((byte & H) != 0) letters += 'h';
  if ((byte & S) != 0) letters += 's';
  if ((byte & A) != 0) letters += 'a';
  return letters;
}

// A FAT volume with the rows, made with mkfs.vfat and mtools.
void MakeFat(const harness::TempDir& scratch, const std::string& image) {
  vm::HostOutput("mkfs.vfat -C " + ShellQuote(image) + " 4096");
  const std::string i = " -i " + ShellQuote(image) + " ";
  vm::HostOutput("mmd" + i + "::/WORK");
  for (const Row& row : Rows) {
    const std::string at = "::/WORK/" + std::string(row.Name);
    if (row.What == Kind::Directory) {
      vm::HostOutput("mmd" + i + at);
      continue;
    }
    harness::WriteFile(scratch / "content", row.Content);
    vm::HostOutput("mcopy" + i + ShellQuote(scratch / "content") + " " + at);
    vm::HostOutput("mattrib" + i + "-a " + at);
    for (const char letter : Letters(row.Byte)) {
      vm::HostOutput("mattrib" + i + "+" + letter + " " + at);
    }
    if (row.What == Kind::Taken) {
      harness::WriteFile(scratch / "content", Taken);
      vm::HostOutput("mcopy" + i + ShellQuote(scratch / "content") + " ::/WORK/" +
           std::string(row.Name).substr(6));
    }
  }
}

// The guest's commands that give a volume made empty its rows.
std::string FillInGuest(const Volume& volume) {
  std::ostringstream script;
  script << "mkdir WORK\n";
  const bool ntfs = std::string(volume.Driver) == "ntfs3";
  for (const Row& row : Rows) {
    const std::string name = std::string("WORK/") + row.Name;
    if (row.What == Kind::Directory) {
      script << "mkdir " << name << "\n";
      continue;
    }
    script << "printf %s " << ShellQuote(row.Content) << " > " << name << "\n";
    if (row.What == Kind::Taken) {
      script << "printf %s " << Taken << " > WORK/" << std::string(row.Name).substr(6) << "\n";
    }
    if (ntfs) {
      char word[16];
      std::snprintf(word, sizeof word, "0x%08x", row.Byte);
      script << "/usr/bin/setfattr -h -n system.ntfs_attrib_be -v " << word << " " << name << "\n";
    } else {
      script << "fatattr -rhsa " << name << "\n";
      if (row.Byte != 0) script << "fatattr +" << Letters(row.Byte) << " " << name << "\n";
    }
  }
  return script.str();
}

// The guest's shell functions: each entry of the working directory as a
// line "<tag> <label> <name> <byte in hex> <content in hex>".
const char* const ListFunctions = R"SH(
fatbyte() {
  letters=$(fatattr "$1" | cut -c1-8)
  value=0 bit=0
  while [ $bit -lt 8 ]; do
    letter=$(printf '%s' "$letters" | cut -c$((bit + 1)))
    case $letter in ''|' ') ;; *) value=$((value | (1 << bit))) ;; esac
    bit=$((bit + 1))
  done
  printf '%02x' $value
}
ntfsbyte() {
  word=$(/usr/bin/getfattr -h -e hex -n system.ntfs_attrib_be "$1" 2>/dev/null | sed -n 's/.*=0x//p')
  printf '%02x' $((0x$word & 0xff))
}
list() {
  for entry in "$3"/* "$3"/.[!.]*; do
    [ -e "$entry" ] || continue
    name=${entry##*/}
    content=dir
    [ -f "$entry" ] && content=x$(xxd -p "$entry" | tr -d '\n')
    echo "$1 $2 $name $($4 "$entry") $content"
  done
}
)SH";

std::string GuestScript(const std::vector<Volume>& volumes) {
  std::ostringstream script;
  script << ListFunctions;
  char device = 'a';
  for (const Volume& volume : volumes) {
    const std::string label = volume.Label;
    const std::string mount = "/mnt/" + label;
    const std::string home = volume.AsUser ? "/home/nobody" : "/root";
    const std::string state = home + "/state-" + label;
    const std::string byte =
        std::string(volume.Driver) == "ntfs3" ? "ntfsbyte" : "fatbyte";
    script << "mkdir -p " << mount << "\n"
           << "mount -t " << volume.Driver
           << (volume.Options[0] != '\0' ? std::string(" -o ") + volume.Options : "")
           << " /dev/vd" << device++ << " " << mount << " || echo 'M " << label << "'\n"
           << "cd " << mount << "\n";
    if (volume.How == Made::InGuest) script << FillInGuest(volume);
    script << "list B " << label << " " << mount << "/WORK " << byte << "\n";
    const std::string run = "cd " + mount + "/WORK && HOME=" + home + " XDG_STATE_HOME=" + state +
                            " /opt/tolvanix/tolvanix /q > /tmp/" + label + ".out 2> /tmp/" +
                            label + ".err; echo $? > /tmp/" + label + ".code";
    if (volume.AsUser) {
      script << "su -s /bin/sh nobody -c " << ShellQuote(run) << "\n";
    } else {
      script << "(" << run << ")\n";
    }
    script << "echo \"R " << label << " $(cat /tmp/" << label << ".code) x$(xxd -p /tmp/"
           << label << ".out | tr -d '\\n')\"\n"
           << "sed 's/^/E " << label << " /' /tmp/" << label << ".err\n"
           << "list F " << label << " " << mount << "/WORK " << byte << "\n"
           << "echo \"V " << label << " $(ls -A " << mount << " | tr '\\n' ' ')\"\n"
           << "[ -d " << state << "/tolvanix/C ] || echo 'C " << label << " missing'\n"
           << "echo \"C " << label << " $(ls -A " << state << "/tolvanix/C | tr '\\n' ' ')\"\n"
           << "cd /\n"
           << "umount " << mount << " || echo 'U " << label << "'\n";
  }
  return script.str();
}

// One entry as a listing gives it: its byte and its content (hex, or
// "dir").
struct Seen {
  unsigned Byte = 0;
  std::string Content;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << "byte " << std::hex << seen.Byte << std::dec << ", " << seen.Content;
}
using Listing = std::map<std::string, Seen>;

// The entries before the run, or after it: each row under its name then,
// and the taken targets. A directory's byte is the one it had before
// (`directoryByte`): the ntfs3 driver's attribute word of a directory has no
// directory bit.
Listing Entries(bool after, unsigned directoryByte, bool renameSetsArchive = false) {
  Listing entries;
  for (const Row& row : Rows) {
    const std::string name = after ? row.NameAfter : row.Name;
    if (row.What == Kind::Directory) {
      entries[name] = Seen{directoryByte, "dir"};
      continue;
    }
    unsigned byte = after ? row.ByteAfter : row.Byte;
    if (after && renameSetsArchive && name != row.Name) byte |= A;
    entries[name] = Seen{byte, Hex(row.Content)};
    if (row.What == Kind::Taken) {
      entries[std::string(row.Name).substr(6)] = Seen{A, Hex(Taken)};
    }
  }
  return entries;
}

struct GuestReport {
  std::map<std::string, Listing> Before, After;
  std::map<std::string, std::string> Code, Output, Errors, Root, DriveC;
  std::vector<std::string> Failed;  // mount or unmount failures
};

std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

GuestReport Parse(const std::string& output) {
  GuestReport report;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string tag, label;
    words >> tag >> label;
    std::string rest;
    std::getline(words, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    if (tag == "B" || tag == "F") {
      std::istringstream fields(rest);
      std::string name, byte, content;
      fields >> name >> byte >> content;
      if (byte.find_first_not_of("0123456789abcdef") != std::string::npos || byte.empty()) {
        byte = "ff";  // unreadable: no row has all bits
      }
      // The NTFS bit of an attribute word without other bits (0x80) is no DOS
      // bit.
      const unsigned value = std::stoul(byte, nullptr, 16) & 0x7f;
      (tag == "B" ? report.Before : report.After)[label][name] = Seen{value, content};
    } else if (tag == "R") {
      std::istringstream fields(rest);
      std::string code, out;
      fields >> code >> out;
      report.Code[label] = code;
      report.Output[label] = out.empty() ? "" : Unhex(out.substr(1));
    } else if (tag == "E") {
      report.Errors[label] += rest + "\n";
    } else if (tag == "V") {
      report.Root[label] = rest;
    } else if (tag == "C") {
      report.DriveC[label] += rest;
    } else if (tag == "M" || tag == "U") {
      report.Failed.push_back(line);
    }
  }
  return report;
}

// A FAT image as mtools reads it: the working directory's entries with
// their read-only, hidden, system and archive bits (directories with
// their directory bit), and contents.
Listing FatOnHost(const std::string& image) {
  Listing listing;
  const std::string i = " -i " + ShellQuote(image) + " ";
  const std::string names = vm::HostOutput("mdir" + i + "-a -b ::/WORK");
  std::istringstream lines(vm::HostOutput("mattrib" + i + "'::/WORK/*'"));
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t at = line.find("::/WORK/");
    if (at == std::string::npos || line.size() < 8) continue;
    const std::string name = line.substr(at + 8);
    if (name == "." || name == "..") continue;
    unsigned byte = 0;
    if (line[2] == 'A') byte |= A;
    if (line[5] == 'S') byte |= S;
    if (line[6] == 'H') byte |= H;
    if (line[7] == 'R') byte |= R;
    if (names.find("::/WORK/" + name + "/\n") != std::string::npos) {
      listing[name] = Seen{byte | D, "dir"};
    } else {
      listing[name] = Seen{byte, Hex(vm::HostOutput("mtype" + i + "::/WORK/" + name))};
    }
  }
  return listing;
}

// An NTFS image as ntfs-3g reads it (as root, who may mount it): the
// working directory's entries with the low byte of their attribute words.
Listing NtfsOnHost(const std::string& image) {
  Listing listing;
  const mounts::NtfsVolume volume("ro", image);
  for (const auto& [name, kind] : harness::Snapshot(volume / "WORK")) {
    const unsigned byte = mounts::AttributeWord(volume / ("WORK/" + name)) & 0x7f;
    listing[name] = Seen{byte, kind == "d" ? "dir" : Hex(kind.substr(2))};
  }
  return listing;
}

TEST(VolumeRun, FoundFilesOnTheKernelsOwnDrivers) {
  const harness::TempDir scratch;
  std::vector<std::string> disks;
  for (const Volume& volume : Volumes) {
    const std::string image = scratch / (std::string(volume.Label) + ".img");
    if (volume.How == Made::WithMtools) {
      MakeFat(scratch, image);
    } else if (std::string(volume.Driver) == "exfat") {
      harness::WriteFile(image, "");
      ASSERT_EQ(truncate(image.c_str(), 8 << 20), 0);
      vm::HostOutput("mkfs.exfat " + ShellQuote(image));
    } else {
      harness::WriteFile(image, "");
      ASSERT_EQ(truncate(image.c_str(), 16 << 20), 0);
      vm::HostOutput("mkntfs -F -Q -q " + ShellQuote(image));
    }
    disks.push_back(image);
  }

  vm::BootOptions options;
  options.Disks = disks;
  options.Script = GuestScript({std::begin(Volumes), std::end(Volumes)});
  // Called by their paths: busybox 1.37 (Debian 13) has a getfattr of its
  // own in /bin, without -e.
  options.Programs = {"/usr/bin/setfattr", "/usr/bin/getfattr"};
  const vm::BootResult boot = vm::Boot(options);
  ASSERT_TRUE(boot.PoweredOff) << boot.Console << "\n" << boot.Output;
  const GuestReport report = Parse(boot.Output);
  EXPECT_TRUE(report.Failed.empty()) << boot.Output;

  for (std::size_t index = 0; index < std::size(Volumes); ++index) {
    const Volume& volume = Volumes[index];
    SCOPED_TRACE(std::string(volume.Label) + " (" + volume.Driver + " " + volume.Options + ")");
    const std::string label = volume.Label;
    const Listing before = report.Before.count(label) ? report.Before.at(label) : Listing{};
    const unsigned directoryByte = std::string(volume.Driver) == "ntfs3" ? A : D;
    EXPECT_EQ(before, Entries(false, directoryByte)) << "the volume as made";
    EXPECT_EQ(report.Code.count(label) ? report.Code.at(label) : "", "0")
        << (report.Errors.count(label) ? report.Errors.at(label) : "");
    EXPECT_EQ(report.Output.count(label) ? report.Output.at(label) : "", Expected);
    EXPECT_EQ(report.After.count(label) ? report.After.at(label) : Listing{},
              Entries(true, directoryByte, volume.RenameSetsArchive))
        << "as the guest reads it";
    if (volume.How == Made::WithMtools) {
      EXPECT_EQ(FatOnHost(disks[index]), Entries(true, D)) << "as mtools reads it";
    } else if (std::string(volume.Driver) == "ntfs3" && harness::RunsAsRoot()) {
      // As another user, only the guest's reading of the attribute word is had.
      // ntfs-3g gives a directory's attribute word the directory bit.
      EXPECT_EQ(NtfsOnHost(disks[index]), Entries(true, directoryByte | D))
          << "as ntfs-3g reads it";
    }
    // Both lists erased on drive C:, nothing but the working directory on
    // the volume.
    EXPECT_EQ(report.DriveC.count(label) ? report.DriveC.at(label) : "?", "");
    EXPECT_EQ(report.Root.count(label) ? report.Root.at(label) : "", "WORK ");
  }
}

}  // namespace
