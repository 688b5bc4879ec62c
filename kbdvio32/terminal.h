// The controlling terminal: what the library learns of it, the cursor
// query, and the keys the library reads from it itself. Nothing here ever
// goes to standard output; everything is written to /dev/tty.
#pragma once

#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kbdvio32 {

// Keys that arrived while the library waited for the cursor report: kept
// for the program's next reads of standard input, and handed back to the
// terminal's input queue at the end if the program never reads them.
class Typeahead {
 public:
  void Add(std::uint8_t byte);
  std::size_t Take(void* into, std::size_t room);
  bool Empty() const { return begin_ == end_; }
  const std::uint8_t* Data() const { return bytes_.data() + begin_; }
  std::size_t Size() const { return end_ - begin_; }
  void Clear() { begin_ = end_ = 0; }

 private:
  std::array<std::uint8_t, 4096> bytes_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The form of the terminal's cursor report, from its terminfo entry (u6,
// such as ESC [ %i %d ; %d R): literal bytes and two numbers, the row and
// the column.
class ReportForm {
 public:
  // False when the form is not one that can be read back.
  bool Parse(const std::string& form);

  struct Token {
    bool Number = false;
    std::uint8_t Literal = 0;
    int Parameter = 0;  // 0 the row, 1 the column
  };
  const Token* Tokens() const { return tokens_.data(); }
  std::size_t Size() const { return size_; }
  bool Increment() const { return increment_; }

 private:
  std::array<Token, 32> tokens_{};
  std::size_t size_ = 0;
  bool increment_ = false;
};

// Whether the calling process belongs to the foreground process group of
// the terminal `fd`, and so may change its modes without being stopped.
// Safe in a signal handler.
bool InForegroundOf(int fd);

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
  int Descriptor() const { return fd_; }

  // The size in character cells; false when the terminal does not tell.
  bool Size(int& columns, int& rows) const;
  // The terminal's modes; false when they cannot be read.
  bool Modes(termios& modes) const;
  // Whether the descriptor is this terminal (the controlling terminal).
  bool IsSameDevice(int fd) const;
  // Whether the process may change the terminal's modes without being
  // stopped: it belongs to the terminal's foreground process group.
  bool InForeground() const;

  // Sends `query` and waits at most `timeoutMilliseconds` for one report
  // of the given form, with echo and line mode off; every other byte that
  // arrives meanwhile goes to `typeahead`. The modes are restored.
  CursorReport QueryCursor(const std::string& query, const ReportForm& form,
                           int timeoutMilliseconds, Typeahead& typeahead);

  // Writes all of it, waiting while the terminal is busy; false when the
  // terminal refuses (it is gone), after which nothing more is written.
  bool Write(const char* bytes, std::size_t count);
  bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }

  // The bytes of the complete lines typed and not yet read (what the line
  // discipline lets a read have now).
  std::size_t PendingLineBytes() const;
  // Puts the keys back into the terminal's input queue as if typed again,
  // without their echo; false where the system refuses (then the rest is
  // dropped).
  bool PushBack(const std::uint8_t* bytes, std::size_t count) const;

 private:
  int fd_ = -1;
  bool gone_ = false;
};

}  // namespace kbdvio32
