// The wildcard matcher of directory searches: one pattern against one
// name, in time bounded by their lengths, whatever the pattern.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The last component of an OS/2 or host path matched against a name:
// `*` stands for any run of bytes (none and the dot included), `?` for
// exactly one byte, letters match without regard to ASCII case. Iterative,
// with backtracking to the latest `*` only, so time stays within
// pattern length times name length; a `*` that ends the pattern ends the
// match at once.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The plain form of a search pattern, such as FOUND*: a start without `*`
// or `?`, then one `*` that ends the pattern. A name matches such a
// pattern exactly when it begins with that start, ASCII letters without
// regard to case, so a search looks at each name only as far as the start
// reaches (BeginsWithStart).
struct PatternStart {
  std::string Start;  // ASCII letters made capitals
  // For a start of at most 8 bytes: the first 8 bytes of a name, masked
  // (0xDF keeps a letter's case out, 0xFF keeps any other byte whole, 0
  // past the start), equal Value when the name begins with the start.
  bool Short = false;
  std::uint64_t Mask = 0;
  std::uint64_t Value = 0;
};

// True for a pattern of the plain form, taken apart into `start`; false
// for a pattern of any other form.
bool TakePatternStart(std::string_view pattern, PatternStart& start);

// Whether `name` begins with the start TakePatternStart took.
bool BeginsWithStart(std::string_view name, const PatternStart& start);

}  // namespace host
