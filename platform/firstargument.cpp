#include "platform/firstargument.h"

#include "host/commandline.h"

ShortString FirstArgumentOf(std::string_view argumentText) {
  std::size_t position = 0;
  if (!argumentText.empty() && argumentText[0] == ' ') position = 1;

  // Up to the first blank outside double quotes; a quote switches between
  // outside and inside and is collected like any other character.
  const std::size_t start = position;
  bool insideQuotes = false;
  while (position < argumentText.size()) {
    const char character = argumentText[position];
    if (character == ' ' && !insideQuotes) break;
    if (character == '"') insideQuotes = !insideQuotes;
    ++position;
  }
  std::string_view collected = argumentText.substr(start, position - start);

  if (!collected.empty() && collected.front() == '"') collected.remove_prefix(1);
  if (!collected.empty() && collected.back() == '"') collected.remove_suffix(1);
  return MakeShort(collected);
}

ShortString FirstArgument() { return FirstArgumentOf(host::ProcessArgumentText()); }
