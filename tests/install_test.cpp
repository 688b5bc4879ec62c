// An installed copy finds its console library wherever it was installed.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child.h"
#include "tests/support/harness.h"

namespace {

TEST(Install, InstalledProgramFindsItsConsoleLibrary) {
  harness::Sandbox sandbox;
  harness::TempDir prefix;
  // The build's own install script, with its manifest of installed files
  // written beside the copy instead of into the build tree: the test
  // changes nothing there (another user running the suite may not write
  // it, and other tests read it meanwhile).
  const std::string build = TOLVANIX_BUILD_DIR;
  std::string script = harness::ReadFile(build + "/cmake_install.cmake");
  const std::string manifest = "file(WRITE \"" + build + "/${CMAKE_INSTALL_MANIFEST}\"";
  const std::size_t at = script.find(manifest);
  ASSERT_NE(at, std::string::npos) << "the manifest's line in cmake_install.cmake";
  script.replace(at, manifest.size(), "file(WRITE \"" + (sandbox.State / "${CMAKE_INSTALL_MANIFEST}\""));
  harness::WriteFile(sandbox.State / "install.cmake", script);
  child::Options install;
  install.Arguments = {"cmake", "-DCMAKE_INSTALL_PREFIX=" + prefix.Path(), "-P",
                       sandbox.State / "install.cmake"};
  install.Out = child::Null();
  const child::Result installed = child::Run(install);
  ASSERT_EQ(installed.ExitCode, 0) << "signal " << installed.Signal;
  EXPECT_TRUE(harness::Exists(prefix / "bin/tolvanix"));
  EXPECT_TRUE(harness::Exists(prefix / "share/man/man1/tolvanix.1.gz"));
  EXPECT_TRUE(harness::Exists(prefix / "share/doc/tolvanix/copyright"));
  // Found only where the program looks: not beside it.
  EXPECT_TRUE(harness::Exists(prefix / TOLVANIX_PRIVATE_LIBDIR "/KBDVIO32.so"));
  EXPECT_FALSE(harness::Exists(prefix / "bin/KBDVIO32.so"));
  harness::WriteFile(sandbox.Work / "FOUND.1", "x");
  harness::RunOptions options = harness::OptionsFor(sandbox, {"/q"});
  options.Binary = prefix / "bin/tolvanix";
  const harness::RunResult result = harness::Run(options);
  EXPECT_EQ(result.Output, " TOLVANIX is working...\r\n Done\r\n");
  EXPECT_TRUE(harness::Exists(sandbox.Work / "1"));
}

}  // namespace
