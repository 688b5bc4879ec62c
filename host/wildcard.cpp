// WildcardMatch: `*` and `?` over bytes, ASCII letters without regard to
// case, no allocation and no recursion; and the plain form FOUND* taken
// apart once for a whole search.
#include "host/wildcard.h"

#include <cstring>

namespace host {

namespace {

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  constexpr std::size_t none = std::string_view::npos;
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starAt = none;  // the latest `*` of the pattern
  std::size_t starName = 0;   // where in the name that `*` begins to match
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // A `*` that ends the pattern takes whatever is left (FOUND* stops
      // behind its fifth letter).
      if (p + 1 == pattern.size()) return true;
      starAt = p++;
      starName = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (starAt != none) {
      // Let the latest `*` take one byte more and try again behind it.
      p = starAt + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool TakePatternStart(std::string_view pattern, PatternStart& start) {
  start = PatternStart{};
  const std::size_t star = pattern.find_first_of("*?");
  if (star == std::string_view::npos || star + 1 != pattern.size() || pattern[star] != '*') {
    return false;
  }
  start.Start.assign(pattern.substr(0, star));
  for (char& c : start.Start) c = FoldCase(c);
  if (start.Start.size() <= sizeof start.Mask) {
    unsigned char mask[sizeof start.Mask] = {};
    unsigned char value[sizeof start.Value] = {};
    for (std::size_t i = 0; i < start.Start.size(); ++i) {
      const char c = start.Start[i];
      mask[i] = c >= 'A' && c <= 'Z' ? 0xDF : 0xFF;
      value[i] = static_cast<unsigned char>(c);
    }
    std::memcpy(&start.Mask, mask, sizeof mask);
    std::memcpy(&start.Value, value, sizeof value);
    start.Short = true;
  }
  return true;
}

bool BeginsWithStart(std::string_view name, const PatternStart& start) {
  const std::string_view wanted = start.Start;
  if (name.size() < wanted.size()) return false;
  // A name of 8 bytes or more against a short start: one comparison of
  // its first 8 bytes. A byte ANDed with 0xDF is a capital letter exactly
  // when the byte is that letter in either case.
  if (start.Short && name.size() >= sizeof start.Mask) {
    std::uint64_t first = 0;
    std::memcpy(&first, name.data(), sizeof first);
    return (first & start.Mask) == start.Value;
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (FoldCase(name[i]) != wanted[i]) return false;
  }
  return true;
}

}  // namespace host
