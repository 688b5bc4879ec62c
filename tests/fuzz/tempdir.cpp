/*
 * Builds a template path and lets mkdtemp fill its X's in place; a TMPDIR not starting with / is
 * ignored.
 */
#include <stdlib.h>

#include "tests/fuzz/targets.h"

std::string FuzzTempDir(const char* stem) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && base[0] == '/') ? base : "/tmp";
  pattern += "/tolvanix-fuzz-";
  pattern += stem;
  pattern += "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}
