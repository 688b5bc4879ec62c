#pragma once

#include "platform/shortstring.h"

// The first command-line argument, at most 255 characters (a longer one is
// cut there). No side effects; the same result at every call.
ShortString FirstArgument();
// The same rule over a given argument text.
ShortString FirstArgumentOf(std::string_view argumentText);
