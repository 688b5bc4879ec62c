// WildcardMatch: `*` and `?` over bytes, ASCII letters without regard to
// case, no allocation and no recursion.
#include "host/wildcard.h"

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

}  // namespace host
