// The controlling terminal: what the library learns of it at start, and
// the drawing on it. Everything drawn is collected and written in one go
// when an operation ends (Flush); nothing ever goes to standard output.
#pragma once

#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace kbdvio32 {

// Keys that arrived while the library waited for the cursor report: kept
// for the program's next reads of standard input.
class Typeahead {
 public:
  void Add(std::uint8_t byte);
  std::size_t Take(void* into, std::size_t room);

 private:
  std::array<std::uint8_t, 4096> bytes_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

struct CursorReport {
  bool Known = false;
  int Column = 1;  // as reported, counted from 1; may be the width + 1
  int Row = 1;
};

class Terminal {
 public:
  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  // Opens /dev/tty; false when the process has no controlling terminal.
  bool Open();
  bool IsOpen() const { return fd_ >= 0; }

  // The size in character cells; false when the terminal does not tell.
  bool Size(int& columns, int& rows) const;
  // The terminal's modes; false when they cannot be read.
  bool Modes(termios& modes) const;
  // Whether the descriptor is this terminal (the controlling terminal).
  bool IsSameDevice(int fd) const;
  // Whether the process may change the terminal's modes without being
  // stopped: it belongs to the terminal's foreground process group.
  bool InForeground() const;

  // Asks for the cursor position (one report, waiting at most
  // `timeoutMilliseconds`) with echo and line mode off; every other byte
  // that arrives meanwhile goes to `typeahead`. The modes are restored.
  CursorReport QueryCursor(const termios& modes, int timeoutMilliseconds, Typeahead& typeahead);

  // Drawing. Coordinates are counted from 1.
  void MoveTo(int column, int row);
  void MoveToColumn(int column);
  // The colours of the following output: the attribute's foreground,
  // background and bright bits; 0x07 is the terminal's own default.
  void Attribute(std::uint8_t attribute);
  // One character as it is; a byte that is not printable ASCII is drawn
  // as a blank, since a lone byte of a longer character cannot be drawn.
  void Put(std::uint8_t character);
  void Fill(std::uint8_t character, int count);  // from the cursor on
  void EraseScreen();
  void ScrollRegion(int top, int bottom);  // then the cursor is at home
  void ResetScrollRegion();
  void Index();  // down a row, scrolling the region at its bottom
  // Writes what was drawn, with the default colours set again, so that
  // the program's own output appears as it would without the library.
  void Flush();

 private:
  void Append(const char* text, std::size_t length);
  void Append(const char* text);
  void AppendNumber(int value);
  void WriteOut();

  int fd_ = -1;
  std::uint8_t attribute_ = 0x07;
  std::array<char, 4096> out_{};
  std::size_t used_ = 0;
};

}  // namespace kbdvio32
