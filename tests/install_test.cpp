// An installed copy finds its console library wherever it was installed.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/harness.h"

namespace {

TEST(Install, InstalledProgramFindsItsConsoleLibrary) {
  harness::Sandbox sandbox;
  harness::TempDir prefix;
  ASSERT_EQ(system(("cmake --install " + harness::ShellQuote(TOLVANIX_BUILD_DIR) + " --prefix " +
                    harness::ShellQuote(prefix.Path()) + " > /dev/null")
                       .c_str()),
            0);
  EXPECT_TRUE(harness::Exists(prefix / "share/man/man1/tolvanix.1.gz"));
  EXPECT_TRUE(harness::Exists(prefix / "share/doc/tolvanix/copyright"));
  // Found only where the program looks: not beside it.
  EXPECT_TRUE(harness::Exists(prefix / "lib/tolvanix/KBDVIO32.so"));
  EXPECT_FALSE(harness::Exists(prefix / "bin/KBDVIO32.so"));
  harness::WriteFile(sandbox.Work / "FOUND.1", "x");
  harness::RunOptions options;
  options.Binary = prefix / "bin/tolvanix";
  options.Arguments = {"/q"};
  options.WorkDir = sandbox.Work.Path();
  options.StateHome = sandbox.State.Path();
  const harness::RunResult result = harness::Run(options);
  EXPECT_EQ(result.Output, " TOLVANIX is working...\r\n Done\r\n");
  EXPECT_TRUE(harness::Exists(sandbox.Work / "1"));
}

}  // namespace
