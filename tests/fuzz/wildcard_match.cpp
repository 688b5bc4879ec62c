// WildcardMatch, and the shortcut for patterns such as FOUND*, over
// arbitrary patterns and names. The input is the pattern, a NUL byte, then
// the name (without a NUL, all of it is the pattern and the name is empty).
#include <string_view>
#include <vector>

#include "host/wildcard.h"
#include "tests/fuzz/targets.h"

namespace {

constexpr std::size_t MaxPart = 600;

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether pattern[i..] matches name[j..], for every i and j, from the back:
// `*` takes none or one more byte, `?` one byte, a letter itself in either
// case, every other byte itself.
bool Reference(std::string_view pattern, std::string_view name) {
  const std::size_t columns = name.size() + 1;
  std::vector<char> match((pattern.size() + 1) * columns, 0);
  auto at = [&](std::size_t i, std::size_t j) -> char& { return match[i * columns + j]; };
  at(pattern.size(), name.size()) = 1;
  for (std::size_t i = pattern.size(); i-- > 0;) {
    for (std::size_t j = name.size() + 1; j-- > 0;) {
      if (pattern[i] == '*') {
        at(i, j) = static_cast<char>(at(i + 1, j) || (j < name.size() && at(i, j + 1)));
      } else if (j < name.size() && (pattern[i] == '?' || Fold(pattern[i]) == Fold(name[j]))) {
        at(i, j) = at(i + 1, j + 1);
      }
    }
  }
  return at(0, 0) != 0;
}

}  // namespace

int FuzzWildcardMatch(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  std::string_view pattern = input.substr(0, split);
  std::string_view name =
      split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);
  if (pattern.size() > MaxPart) pattern = pattern.substr(0, MaxPart);
  if (name.size() > MaxPart) name = name.substr(0, MaxPart);
  const bool matches = Reference(pattern, name);
  FUZZ_CHECK(host::WildcardMatch(pattern, name) == matches,
             "the same answer as the reference matcher");
  // A pattern of the plain form (FOUND*) answered by its start alone.
  if (host::PatternStart start; host::TakePatternStart(pattern, start)) {
    FUZZ_CHECK(host::BeginsWithStart(name, start) == matches,
               "the plain form's shortcut answers as the reference matcher");
  }
  return 0;
}
