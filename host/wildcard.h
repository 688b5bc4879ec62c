// The wildcard matcher of directory searches: one pattern against one
// name, in time bounded by their lengths, whatever the pattern.
#pragma once

#include <string_view>

namespace host {

// The last component of an OS/2 or host path matched against a name:
// `*` stands for any run of bytes (none and the dot included), `?` for
// exactly one byte, letters match without regard to ASCII case. Iterative,
// with backtracking to the latest `*` only, so time stays within
// pattern length times name length; a `*` that ends the pattern ends the
// match at once.
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace host
