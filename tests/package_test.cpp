// The Debian package as a user gets it, the one that dpkg-buildpackage made
// and TOLVANIX_DEBIAN_PACKAGE names (tests/package-builds runs this test on
// the package of its check build): unpacked with dpkg-deb into a temporary
// root and run from there, where the program finds its console library only
// in the installed layout (bin/tolvanix, lib/<architecture>/tolvanix/
// KBDVIO32.so); and installed into and removed from a dpkg database of its
// own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/child.h"
#include "tests/support/harness.h"

namespace {

using harness::ShellQuote;

struct Output {
  int Status = -1;
  std::string Text;
};

// A shell command's standard output and exit status (-1 when it was
// killed); its errors go to the test's.
Output Capture(const std::string& command) {
  child::Options options = child::Shell(command);
  options.Out = child::Pipe();
  options.TimeoutSeconds = 300;
  const child::Result result = child::Run(options);
  return {result.TimedOut ? -1 : result.ExitCode, result.Output};
}

bool HaveCommand(const std::string& name) {
  return Capture("command -v " + name + " >/dev/null 2>&1").Status == 0;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Every entry of the package that is no directory: path -> "mode owner".
std::map<std::string, std::string> PackageFiles(const std::string& package) {
  std::map<std::string, std::string> files;
  std::istringstream listing(Capture("dpkg-deb -c " + ShellQuote(package)).Text);
  std::string mode;
  std::string owner;
  std::string size;
  std::string date;
  std::string time;
  std::string path;
  while (listing >> mode >> owner >> size >> date >> time >> path) {
    if (mode[0] != 'd') files[path] = mode + " " + owner;
  }
  return files;
}

// HOME and TMPDIR of the tools the test runs, in a temporary folder for as
// long as it lives: nothing they keep lands in the user's home or in /tmp.
class ToolEnvironment {
 public:
  explicit ToolEnvironment(const std::string& folder) {
    for (const char* name : {"HOME", "TMPDIR"}) {
      const char* value = getenv(name);
      saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
      setenv(name, folder.c_str(), 1);
    }
  }
  ~ToolEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  ToolEnvironment(const ToolEnvironment&) = delete;
  ToolEnvironment& operator=(const ToolEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string Architecture() { return Trimmed(Capture("dpkg --print-architecture").Text); }

std::string Field(const std::string& package, const std::string& name) {
  return Trimmed(Capture("dpkg-deb -f " + ShellQuote(package) + " " + name).Text);
}

void ExpectTreeAndMetadata(const std::string& package) {
  const std::map<std::string, std::string> expected = {
      {"./usr/bin/tolvanix", "-rwxr-xr-x root/root"},
      {"./usr/" TOLVANIX_PRIVATE_LIBDIR "/KBDVIO32.so", "-rw-r--r-- root/root"},
      {"./usr/share/doc/tolvanix/changelog.gz", "-rw-r--r-- root/root"},
      {"./usr/share/doc/tolvanix/copyright", "-rw-r--r-- root/root"},
      {"./usr/share/lintian/overrides/tolvanix", "-rw-r--r-- root/root"},
      {"./usr/share/man/man1/tolvanix.1.gz", "-rw-r--r-- root/root"},
  };
  EXPECT_EQ(PackageFiles(package), expected);

  EXPECT_EQ(Field(package, "Package"), "tolvanix");
  EXPECT_EQ(Field(package, "Version"), TOLVANIX_VERSION);
  EXPECT_EQ(Field(package, "Architecture"), Architecture());
  EXPECT_EQ(Field(package, "Maintainer"), "the TOLVANIX developers <developers@tolvanix.invalid>");
  EXPECT_EQ(Field(package, "Section"), "utils");
  EXPECT_EQ(Field(package, "Priority"), "optional");
  // Another architecture's packages may depend on it: it is a program.
  EXPECT_EQ(Field(package, "Multi-Arch"), "foreign");
  // Found by dpkg-shlibdeps in the binaries themselves; the C++ run-time
  // is inside them.
  const std::string depends = Field(package, "Depends");
  for (const char* library : {"libc6 (>= ", "libtinfo6 (>= "}) {
    EXPECT_NE(depends.find(library), std::string::npos) << depends;
  }
  for (const char* library : {"libstdc++", "libgcc"}) {
    EXPECT_EQ(depends.find(library), std::string::npos) << depends;
  }
  const std::string description = Field(package, "Description");
  EXPECT_EQ(description.rfind("rename FOUND files", 0), 0u) << description;
}

void ExpectDocumentsCompressedAsDebianDoesIt(const harness::TempDir& root) {
  const std::string man = root / "usr/share/man/man1/tolvanix.1.gz";
  const std::string changelog = root / "usr/share/doc/tolvanix/changelog.gz";
  EXPECT_EQ(Capture("gzip -dc " + ShellQuote(man)).Text,
            harness::ReadFile(TOLVANIX_SOURCE_DIR "/docs/tolvanix.1"));
  // gzip -9n: no file name and no time in the header, the most compression.
  for (const std::string& file : {man, changelog}) {
    const std::string header = harness::ReadFile(file).substr(0, 10);
    ASSERT_EQ(header.size(), 10u) << file;
    EXPECT_EQ(header.substr(0, 3), "\x1f\x8b\x08") << file;
    EXPECT_EQ(header[3] & 0x08, 0) << file << ": no file name stored";
    EXPECT_EQ(header.substr(4, 4), std::string(4, '\0')) << file << ": no time stored";
    EXPECT_EQ(header[8], '\x02') << file << ": compressed the most";
  }
  // The changelog's latest entry is this version's.
  const std::string entries = Capture("gzip -dc " + ShellQuote(changelog)).Text;
  EXPECT_EQ(entries.rfind("tolvanix (" TOLVANIX_VERSION ") ", 0), 0u) << entries;
}

// Both binaries as Debian hardens them (a read-only relocation table, every
// symbol bound at start), each with its own C++ run-time, whose symbols it
// neither needs from another library nor offers to one: the dynamic linker
// binds only the C library's and libtinfo's at start.
void ExpectHardenedAndSelfContained(const harness::TempDir& root) {
  ASSERT_TRUE(HaveCommand("readelf") && HaveCommand("nm")) << "binutils are missing";
  struct Binary {
    std::string Path;
    const char* Exports;  // the start of every symbol it offers; empty: none
  };
  const Binary binaries[] = {
      {root / "usr/bin/tolvanix", ""},
      {root / "usr/" TOLVANIX_PRIVATE_LIBDIR "/KBDVIO32.so", "KBDVIO32_"},
  };
  for (const Binary& binary : binaries) {
    SCOPED_TRACE(binary.Path);
    const std::string quoted = ShellQuote(binary.Path);
    EXPECT_NE(Capture("readelf -lW " + quoted).Text.find("GNU_RELRO"), std::string::npos);
    const std::string dynamic = Capture("readelf -dW " + quoted).Text;
    EXPECT_NE(dynamic.find("BIND_NOW"), std::string::npos) << dynamic;
    for (const char* library : {"libstdc++", "libgcc_s"}) {
      EXPECT_EQ(dynamic.find(library), std::string::npos) << dynamic;
    }
    std::istringstream symbols(Capture("nm -D --defined-only " + quoted).Text);
    std::string line;
    while (std::getline(symbols, line)) {
      const std::string name = line.substr(line.rfind(' ') + 1);
      EXPECT_TRUE(*binary.Exports != '\0' && name.starts_with(binary.Exports)) << name;
    }
  }
}

void ExpectItShowsItsHelpAndRuns(const harness::TempDir& root) {
  harness::Sandbox sandbox;
  harness::RunOptions options;
  options.Binary = root / "usr/bin/tolvanix";
  options.WorkDir = sandbox.Work.Path();
  options.StateHome = sandbox.State.Path();

  // Without a terminal and with standard input at its end, the help screen
  // returns at once; it needs the console library as much as a run does.
  options.Arguments = {"/?"};
  harness::RunResult result = harness::Run(options);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_NE(result.Output.find("TOLVANIX - 0.9.1  OS/2  23JUN2000 - Helping Information"),
            std::string::npos)
      << result.Output;
  EXPECT_NE(result.Output.find(" Press ENTER to continue..."), std::string::npos);

  harness::WriteFile(sandbox.Work / "FOUND.000", "read-only", 0444);
  harness::WriteFile(sandbox.Work / "FOUND.001", "writable");
  options.Arguments = {"/q"};
  result = harness::Run(options);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Output,
            " TOLVANIX is working...\r\n ReadOnly file(s) found...1Attr. changed.\r\n Done\r\n");
  EXPECT_EQ(harness::Snapshot(sandbox.Work.Path()),
            (std::map<std::string, std::string>{{"000", "f:read-only"}, {"001", "f:writable"}}));
  EXPECT_EQ(harness::Mode(sandbox.Work / "000"), 0644u);
  EXPECT_TRUE(harness::Snapshot(sandbox.DriveC()).empty());
}

// The package has no maintainer scripts (the console library is private to
// the program: no ldconfig call), so installing it into a dpkg database of
// its own and removing it leaves no trace: no file and no package left in
// the "rc" state, which a postrm would keep until purged.
void ExpectInstalledAndRemovedWithoutATrace(const std::string& package) {
  EXPECT_EQ(Capture("dpkg-deb --ctrl-tarfile " + ShellQuote(package) + " | tar -t | sort").Text,
            "./\n./control\n./md5sums\n");
  harness::TempDir root;
  const std::string database = root / "var/lib/dpkg";
  ASSERT_EQ(Capture("mkdir -p " + ShellQuote(database) + "/info " + ShellQuote(database) +
                    "/updates && touch " + ShellQuote(database) + "/status")
                .Status,
            0);
  // dpkg looks for ldconfig and start-stop-daemon before it acts, which an
  // ordinary user's PATH may lack.
  const std::string dpkg = "PATH=\"$PATH:/usr/sbin:/sbin\" dpkg --root=" + ShellQuote(root.Path()) +
                           " --force-depends --force-not-root --force-script-chrootless ";
  const std::string status = "dpkg-query --admindir=" + ShellQuote(database) +
                             " -W -f='${db:Status-Abbrev}' tolvanix 2>&1";
  const Output installed = Capture(dpkg + "-i " + ShellQuote(package) + " 2>&1");
  ASSERT_EQ(installed.Status, 0) << installed.Text;
  EXPECT_EQ(Trimmed(Capture(status).Text), "ii");
  EXPECT_TRUE(harness::Exists(root / "usr/bin/tolvanix"));
  const Output removed = Capture(dpkg + "-r tolvanix 2>&1");
  ASSERT_EQ(removed.Status, 0) << removed.Text;
  EXPECT_EQ(Trimmed(Capture(status).Text), "dpkg-query: no packages found matching tolvanix");
  EXPECT_FALSE(harness::Exists(root / "usr")) << "the package's folders are gone too";
}

TEST(DebianPackage, UnpackedIntoATemporaryRootRunAndInstalled) {
  for (const char* tool : {"dpkg-deb", "gzip", "tar"}) {
    ASSERT_TRUE(HaveCommand(tool)) << tool << " is missing: unpacking the package needs dpkg";
  }
  const char* named = getenv("TOLVANIX_DEBIAN_PACKAGE");
  ASSERT_NE(named, nullptr) << "TOLVANIX_DEBIAN_PACKAGE names the package to test";
  const std::string package = named;
  ASSERT_TRUE(harness::Exists(package)) << package;
  EXPECT_EQ(package.substr(package.rfind('/') + 1),
            "tolvanix_" TOLVANIX_VERSION "_" + Architecture() + ".deb");
  // The tools keep what they keep in a folder of the test's own.
  harness::TempDir folder;
  const ToolEnvironment environment(folder.Path());

  ExpectTreeAndMetadata(package);
  harness::TempDir root;
  ASSERT_EQ(Capture("dpkg-deb -x " + ShellQuote(package) + " " + ShellQuote(root.Path())).Status,
            0);
  ExpectDocumentsCompressedAsDebianDoesIt(root);
  ExpectHardenedAndSelfContained(root);
  ExpectItShowsItsHelpAndRuns(root);
  ExpectInstalledAndRemovedWithoutATrace(package);
}

}  // namespace
