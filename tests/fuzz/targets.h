// The fuzz targets: each takes one input of arbitrary bytes, runs the code
// under test over it and checks what must hold for every input. A broken
// rule is reported on standard error and aborts, which libFuzzer keeps as a
// crash and the replay test (tests/fuzz/replay_test.cpp) reports as a
// failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// FirstArgumentOf over an argument text, against a reference reading.
int FuzzFirstArgument(const std::uint8_t* data, std::size_t size);
// ReadLine and AtEnd over a file holding the bytes, against a reference
// reader; the lines read are written back with WriteLine and read again.
int FuzzReadLine(const std::uint8_t* data, std::size_t size);
// The OS/2 path translation, against the translation rules.
int FuzzPathTranslation(const std::uint8_t* data, std::size_t size);
// WildcardMatch against a plain reference matcher.
int FuzzWildcardMatch(const std::uint8_t* data, std::size_t size);

// A fresh directory for a target's files: under $TMPDIR, or /tmp.
std::string FuzzTempDir(const char* stem);

#define FUZZ_CHECK(condition, what)                                                   \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, what, #condition); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (false)
