/*
 * Lines are built on Say, which turns its text into a short string before writing.
 */
#include "run/screen.h"

#include "platform/console.h"

void StarLine() {
  SayLine("*******************************************************************************");
}

void Say(std::string_view text) { WriteText(MakeShort(text), 0); }

void SayLine(std::string_view text) {
  Say(text);
  EndLine();
}

void GoToColumn(std::uint8_t column) {
  // The row is read back, so only the column changes.
  MoveCursor(column, static_cast<std::uint8_t>(CursorRow()));
}
