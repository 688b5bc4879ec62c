// The command line as this host hands it to the process. The shell has
// already split what was typed into arguments; the argument text is rebuilt
// from them the way it would have been typed: arguments joined with single
// blanks, each one that holds a blank or is empty enclosed in double quotes.
#pragma once

#include <string_view>

namespace host {
void SetProcessArguments(int argc, const char* const* argv);
// The argument text: what was typed behind the program name.
std::string_view ProcessArgumentText();
}  // namespace host
