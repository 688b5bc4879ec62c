// Start-up through the real binary: the help screen on a real terminal and
// redirected, the missing console library, and faults that come back to
// the entry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/harness.h"
#include "tests/support/shim.h"

namespace {

using harness::Exists;
using harness::Padded;
using harness::ReadFile;
using harness::Sandbox;

const std::string Stars(79, '*');
const std::vector<std::string> HelpLines = {
    Stars,
    "      TOLVANIX - 0.9.1  OS/2  23JUN2000 - Helping Information",
    Stars,
    "",
    " This utility renames all files which names starts with \"FOUND\".",
    "",
    "",
    "",
    Stars,
    " (c) 2026 the TOLVANIX developers",
    " Write to: the TOLVANIX project's issue tracker",
    " Read more: the manual page tolvanix(1)",
    Stars,
    "",
};
const std::string Prompt = " Press ENTER to continue...";

TEST(HelpScreen, FillsTheClearedTerminalAndEndsWithEnter) {
  Sandbox sandbox;
  harness::WriteFile(sandbox.Work / "FOUND.000", "x");
  harness::Terminal terminal(sandbox.Work.Path(), sandbox.State.Path());
  terminal.Type("echo some old text");
  terminal.Start("'/?'");
  ASSERT_TRUE(terminal.WaitFor("continue..."));

  std::vector<std::string> screen = terminal.Screen();
  ASSERT_GE(screen.size(), HelpLines.size() + 1);
  for (std::size_t row = 0; row < HelpLines.size(); ++row) {
    EXPECT_EQ(screen[row], Padded(HelpLines[row])) << "row " << row + 1;
  }
  EXPECT_EQ(screen[HelpLines.size()], Padded(Prompt));
  for (std::size_t row = HelpLines.size() + 1; row < screen.size(); ++row) {
    EXPECT_EQ(screen[row], Padded("")) << "row " << row + 1 << " cleared";
  }
  const int promptRow = static_cast<int>(HelpLines.size()) + 1;
  EXPECT_EQ(terminal.Cursor(), std::make_pair(static_cast<int>(Prompt.size()) + 1, promptRow));

  // Text typed before Enter is echoed and ignored.
  terminal.SendKeys({"ignored words", "Enter"});
  EXPECT_EQ(terminal.WaitForExit(), 0);
  ASSERT_TRUE(terminal.WaitFor("$ "));
  screen = terminal.Screen();
  EXPECT_EQ(screen[promptRow - 1], Padded(Prompt + "ignored words"));
  EXPECT_EQ(screen[promptRow], Padded("$")) << "the shell's prompt on the row below";
  EXPECT_EQ(terminal.Cursor(), std::make_pair(3, promptRow + 1));
  EXPECT_TRUE(Exists(sandbox.Work / "FOUND.000")) << "the help screen touches no file";
  EXPECT_FALSE(Exists(sandbox.DriveC()));
}

TEST(HelpScreen, RedirectedOutputHoldsTheHelpTexts) {
  std::string expected;
  for (const std::string& line : HelpLines) expected += line + "\r\n";
  expected += Prompt;

  // In a terminal: the terminal is cleared, the file gets the texts.
  Sandbox sandbox;
  harness::Terminal terminal(sandbox.Work.Path(), sandbox.State.Path());
  terminal.Type("echo some old text");
  terminal.Start("'/?' > " + harness::ShellQuote(sandbox.State / "out"));
  for (int attempt = 0; attempt < 300 && ReadFile(sandbox.State / "out").size() < expected.size();
       ++attempt) {
    usleep(10000);
  }
  terminal.SendKeys({"Enter"});
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_EQ(ReadFile(sandbox.State / "out"), expected);
  const std::vector<std::string> screen = terminal.Screen();
  for (const std::string& row : screen) {
    EXPECT_EQ(row.find("some old text"), std::string::npos) << "terminal cleared";
    EXPECT_EQ(row.find("Helping"), std::string::npos) << "no text on the screen";
  }

  // Without a terminal, with standard input at its end: returns at once.
  const harness::RunResult result = harness::RunIn(sandbox, {"/?"});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Output, expected);
}

// Without its console library, or with one that lacks a procedure the
// program takes by ordinal, the program stops with the message before
// anything else happens, whatever the argument.
TEST(ConsoleLibrary, MissingLibraryOrOrdinalStopsTheProgramWithItsMessage) {
  struct LibraryCase {
    const char* What;
    const char* Library;  // put beside the binary
  };
  const LibraryCase cases[] = {
      {"no library beside the binary", nullptr},
      {"a library without ordinal 36", TOLVANIX_PARTIAL_CONSOLE_LIBRARY},
  };
  for (const LibraryCase& test : cases) {
    SCOPED_TRACE(test.What);
    Sandbox sandbox;
    harness::WriteFile(sandbox.Work / "FOUND.000", "x");
    const std::string binary = sandbox.State / "tolvanix";
    harness::WriteFile(binary, ReadFile(TOLVANIX_BINARY), 0755);
    if (test.Library != nullptr) {
      harness::WriteFile(sandbox.State / "KBDVIO32.so", ReadFile(test.Library), 0644);
    }
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"/?"}}) {
      harness::RunOptions options = harness::OptionsFor(sandbox, arguments);
      options.Binary = binary;
      const harness::RunResult result = harness::Run(options);
      EXPECT_EQ(result.ExitCode, 0);
      EXPECT_EQ(result.Output, "Cannot load KBDVIO32.DLL. Program is terminated.");
    }
    EXPECT_TRUE(Exists(sandbox.Work / "FOUND.000"));
    EXPECT_FALSE(Exists(sandbox.DriveC())) << "no scratch list created";
  }
}

struct FaultCase {
  const char* Kind;
  const char* Description;  // the start of what follows "Exception occured: "
};

TEST(FaultReport, FaultsComeBackToTheEntryAndEndWithExitCodeZero) {
  const FaultCase cases[] = {
      {"segv", "access violation at tolvanix_fault_shim.so+0x"},
      {"oom", "out of memory in RunRename"},
  };
  for (const FaultCase& test : cases) {
    Sandbox sandbox;
    harness::WriteFile(sandbox.Work / "FOUND.000", "x");
    harness::RunOptions options = harness::OptionsFor(sandbox);
    options.Environment = shim::Environment(test.Kind, "");
    const harness::RunResult result = harness::Run(options);
    EXPECT_EQ(result.ExitCode, 0) << test.Kind << " signal " << result.Signal << result.Errors;
    const std::string report = std::string("Exception occured: ") + test.Description;
    const std::size_t at = result.Output.find("Exception occured: ");
    ASSERT_NE(at, std::string::npos) << test.Kind << ": " << result.Output;
    EXPECT_EQ(result.Output.substr(at, report.size()), report) << test.Kind;
    EXPECT_TRUE(result.Output.ends_with("\r\nProgram is terminated.\r\n")) << result.Output;
    EXPECT_TRUE(result.Output.starts_with(Stars + "\r\n")) << "the partial output stays";
    EXPECT_TRUE(Exists(sandbox.Work / "FOUND.000")) << test.Kind;
  }
}

// The console library carries a C++ run-time of its own: an allocation
// that fails inside it (its screen model, at the console's start) must come
// back to the entry as the program's own fault, not end the process in the
// library's run-time with an abort.
TEST(FaultReport, AFailedAllocationInTheConsoleLibraryComesBackToTheEntry) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"/q"}, std::vector<std::string>{"/?"}}) {
    SCOPED_TRACE(arguments.empty() ? std::string("no argument") : arguments[0]);
    Sandbox sandbox;
    harness::WriteFile(sandbox.Work / "FOUND.000", "x");
    harness::RunOptions options = harness::OptionsFor(sandbox, arguments);
    options.Environment = shim::Environment("consoleoom", "");
    const harness::RunResult result = harness::Run(options);
    EXPECT_EQ(result.Signal, 0) << result.Errors;
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(result.Output,
              "Exception occured: out of memory in start-up\r\nProgram is terminated.\r\n");
    EXPECT_EQ(result.Errors, "");
    EXPECT_TRUE(Exists(sandbox.Work / "FOUND.000"));
    EXPECT_FALSE(Exists(sandbox.DriveC())) << "no scratch list created";
  }
}

}  // namespace
