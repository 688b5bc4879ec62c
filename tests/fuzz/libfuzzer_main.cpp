// libFuzzer's entry for one target, chosen at build time.
#include "tests/fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return TOLVANIX_FUZZ_TARGET(data, size);
}
