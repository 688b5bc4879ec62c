// What the terminal can do, as the terminfo database describes the
// terminal named by TERM: the strings the library draws with. A terminal
// without cursor addressing is not drawn on at all.
#pragma once

#include <string>

namespace kbdvio32 {

struct Capabilities {
  std::string Clear;           // clear: blank the screen, cursor to the top left
  std::string CursorAddress;   // cup: to (row, column), counted from 0
  std::string ColumnAddress;   // hpa: to a column of the cursor's row, from 0
  std::string CarriageReturn;  // cr
  std::string Right;           // cuf: right by n columns
  std::string Right1;          // cuf1: right by one column
  std::string ScrollRegion;    // csr: rows (top, bottom) from 0 scroll alone
  std::string Index;           // ind: down a row, scrolling at the region's bottom
  std::string EraseChars;      // ech: n cells from the cursor blanked, cursor stays
  std::string Default;         // sgr0: the default colours and no other attribute
  std::string Bold;            // bold
  std::string Foreground;      // setaf: colour number
  std::string Background;      // setab
  std::string QueryCursor;     // u7: asks for the cursor position
  std::string ReportForm;      // u6: the form of the answer
  int Colours = 0;             // colors
  int Columns = 0;             // cols, 0 when not given
  int Lines = 0;               // lines
  bool AutoMargin = false;     // am: writing the last column wraps
  bool EatsNewline = false;    // xenl: ... only at the next character
  bool BackColourErase = false;  // bce: erasing takes the current background

  bool CanDraw() const { return !CursorAddress.empty(); }
};

// The capabilities of the terminal type `term` (nullptr or empty: none)
// for the terminal on `fd`; false when terminfo does not know the type.
// Padding ($<...>) is left out: no terminal that this draws on needs it.
bool LoadCapabilities(const char* term, int fd, Capabilities& capabilities);

// Appends the capability with its numeric parameters filled in.
void AppendParameterised(std::string& out, const std::string& capability, int first,
                         int second = 0);

}  // namespace kbdvio32
