/*
 * Keeps one argument text for the process; each SetProcessArguments call rebuilds it, so a view
 * taken earlier must not be used afterwards.
 */
#include "host/commandline.h"

#include <string>

namespace host {
namespace {
std::string& ArgumentText() {
  static std::string text;
  return text;
}
}  // namespace

void SetProcessArguments(int argc, const char* const* argv) {
  std::string& text = ArgumentText();
  text.clear();
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (index > 1) text += ' ';
    // Arguments /? and my file give /? "my file"; an empty one becomes "" and so keeps its place.
    const bool quote = argument.empty() || argument.find(' ') != std::string_view::npos;
    if (quote) text += '"';
    text += argument;
    if (quote) text += '"';
  }
}

std::string_view ProcessArgumentText() { return ArgumentText(); }
}  // namespace host
