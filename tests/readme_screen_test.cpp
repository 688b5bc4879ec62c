// The README's sample screen is the one the program draws: the README's
// typical directory, a full run in tmux at 80 x 25, and every row of the
// screen the same as the README's, but the row below the program's where
// the shell's prompt appears once it has ended.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

std::string TrimmedRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The rows of the first fenced block after the line that begins with `after`.
std::vector<std::string> BlockAfter(const std::string& text, const std::string& after) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line) && line.rfind(after, 0) != 0) {
  }
  while (std::getline(lines, line) && line != "```") {
  }
  std::vector<std::string> rows;
  while (std::getline(lines, line) && line != "```") rows.push_back(line);
  return rows;
}

TEST(DocumentedScreen, TheReadmesTypicalRun) {
  const std::vector<std::string> documented =
      BlockAfter(harness::ReadFile(TOLVANIX_SOURCE_DIR "/README.md"), "A typical run:");
  ASSERT_EQ(documented.size(), 25u) << "the README's sample screen has 25 rows";

  harness::Sandbox sandbox;
  std::string report;
  for (int line = 0; line < 200; ++line) report += "Report 2026\n";
  harness::WriteFile(sandbox.Work / "FOUND.000", report, 0444);
  harness::WriteFile(sandbox.Work / "FOUND.001", std::string(5000, 'x'));
  harness::WriteFile(sandbox.Work / "FOUND.002", std::string(300, 'y'));
  ASSERT_EQ(mkdir((sandbox.Work / "FOUND.003").c_str(), 0755), 0);
  harness::WriteFile(sandbox.Work / "004", "old\n");
  harness::WriteFile(sandbox.Work / "FOUND.004", "kept\n");
  harness::WriteFile(sandbox.Work / "FOUND.005", "");

  harness::Terminal terminal(sandbox.Work.Path(), sandbox.State.Path(), 80, 25);
  terminal.Start("");
  ASSERT_EQ(terminal.WaitForExit(), 0);
  ASSERT_TRUE(terminal.WaitFor("$"));
  const std::vector<std::string> screen = terminal.Screen();
  ASSERT_EQ(screen.size(), 25u);
  for (std::size_t row = 0; row < screen.size(); ++row) {
    // Row 12, where the program leaves the cursor, holds the prompt now.
    const std::string expected = row == 11 ? "$" : documented[row];
    EXPECT_EQ(TrimmedRight(screen[row]), expected) << "row " << row + 1;
  }
  EXPECT_EQ(harness::Snapshot(sandbox.Work.Path()),
            (std::map<std::string, std::string>{{"000", "f:" + report},
                                                {"001", "f:" + std::string(5000, 'x')},
                                                {"002", "f:" + std::string(300, 'y')},
                                                {"004", "f:old\n"},
                                                {"FOUND.003", "d"},
                                                {"FOUND.004", "f:kept\n"},
                                                {"FOUND.005", "f:"}}));
}

}  // namespace
