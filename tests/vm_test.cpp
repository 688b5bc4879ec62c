// The test machine itself (tests/support/vm.h): a guest that never powers
// off is killed at the time limit, and what its script wrote until then
// comes back all the same.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/vm.h"

namespace {

TEST(TestMachine, KilledAtTheTimeLimit) {
  vm::BootOptions options;
  options.Script = "echo started; sync; exec sleep 100000\n";
  options.TimeoutSeconds = 10;
  const vm::BootResult boot = vm::Boot(options);
  EXPECT_FALSE(boot.PoweredOff);
  EXPECT_EQ(boot.Output, "started\n");
}

}  // namespace
