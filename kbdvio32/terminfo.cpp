/*
 * Reads a terminal type's terminfo entry through curses and keeps it as plain strings, numbers and
 * flags. LoadCapabilities makes the entry current with setupterm; the lookup helpers read from
 * that current entry, so they are of use only after it succeeds. What the entry lacks comes out
 * empty, 0 or false, so curses' own error values go no further. AppendParameterised later turns a
 * stored string into bytes to send.
 */
#include "kbdvio32/terminfo.h"

#include <curses.h>
#include <term.h>

#include <cstring>

namespace kbdvio32 {

namespace {

// The string capability without its padding, or empty when the terminal
// lacks it.
std::string StringCapability(const char* name) {
  const char* value = tigetstr(name);
  // A capability the entry lacks gives nullptr; a name that is no string capability gives -1 as a
  // pointer.
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  std::string result;
  for (const char* at = value; *at != '\0'; ++at) {
    // In "ab$<5>c" the jump to '>' and the loop's ++at leave "abc"; a "$<" that is never closed
    // stays as text.
    if (at[0] == '$' && at[1] == '<') {
      const char* close = std::strchr(at, '>');
      if (close != nullptr) {
        at = close;
        continue;
      }
    }
    result += *at;
  }
  return result;
}

int NumberCapability(const char* name) {
  const int value = tigetnum(name);
  return value > 0 ? value : 0;
}

bool FlagCapability(const char* name) { return tigetflag(name) > 0; }

}  // namespace

bool LoadCapabilities(const char* term, int fd, Capabilities& capabilities) {
  // Cleared first, so a failed load leaves nothing of an earlier terminal.
  capabilities = Capabilities{};
  if (term == nullptr || *term == '\0') return false;
  // The size comes from the terminal or from the entry, never from LINES
  // and COLUMNS.
  use_env(FALSE);
  int error = 0;
  // Given a place for the error, setupterm returns it; with nullptr it would print a message and
  // end the process.
  if (setupterm(term, fd, &error) != OK) return false;
  capabilities.Clear = StringCapability("clear");
  capabilities.CursorAddress = StringCapability("cup");
  capabilities.ColumnAddress = StringCapability("hpa");
  capabilities.CarriageReturn = StringCapability("cr");
  capabilities.Right = StringCapability("cuf");
  capabilities.Right1 = StringCapability("cuf1");
  capabilities.ScrollRegion = StringCapability("csr");
  capabilities.Index = StringCapability("ind");
  capabilities.EraseChars = StringCapability("ech");
  capabilities.Default = StringCapability("sgr0");
  capabilities.Bold = StringCapability("bold");
  capabilities.Foreground = StringCapability("setaf");
  capabilities.Background = StringCapability("setab");
  capabilities.QueryCursor = StringCapability("u7");
  capabilities.ReportForm = StringCapability("u6");
  capabilities.Colours = NumberCapability("colors");
  capabilities.Columns = NumberCapability("cols");
  capabilities.Lines = NumberCapability("lines");
  capabilities.AutoMargin = FlagCapability("am");
  capabilities.EatsNewline = FlagCapability("xenl");
  capabilities.BackColourErase = FlagCapability("bce");
  return true;
}

void AppendParameterised(std::string& out, const std::string& capability, int first, int second) {
  if (capability.empty()) return;
  const char* text = tiparm(capability.c_str(), first, second);
  if (text != nullptr) out += text;
}

}  // namespace kbdvio32
