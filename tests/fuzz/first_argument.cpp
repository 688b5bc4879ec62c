// FirstArgumentOf over arbitrary argument texts.
#include <string>
#include <string_view>

#include "platform/firstargument.h"
#include "tests/fuzz/targets.h"

namespace {

// The rule read plainly: one leading blank passed over; up to the first
// blank outside double quotes, a quote switching inside and outside; one
// quote off the front, then one off the back; cut at 255 characters.
std::string Reference(std::string_view text) {
  std::string collected;
  std::size_t i = 0;
  if (!text.empty() && text[0] == ' ') i = 1;
  bool inside = false;
  for (; i < text.size(); ++i) {
    if (text[i] == ' ' && !inside) break;
    if (text[i] == '"') inside = !inside;
    collected += text[i];
  }
  if (!collected.empty() && collected.front() == '"') collected.erase(0, 1);
  if (!collected.empty() && collected.back() == '"') collected.pop_back();
  if (collected.size() > 255) collected.resize(255);
  return collected;
}

}  // namespace

int FuzzFirstArgument(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ShortString first = FirstArgumentOf(text);
  FUZZ_CHECK(first.Length <= ShortStringMax, "at most 255 characters");
  FUZZ_CHECK(View(first) == Reference(text), "the first argument as the rule reads it");
  FUZZ_CHECK(SameText(FirstArgumentOf(text), View(first)), "the same result at every call");
  return 0;
}
