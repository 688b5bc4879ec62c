#include "kbdvio32/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kbdvio32 {

namespace {

constexpr char Escape = '\x1b';

long long MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// CGA colour bits (blue 1, green 2, red 4) in the order of the terminal's
// colour numbers (red 1, green 2, blue 4).
int TerminalColour(int cga) { return ((cga & 1) << 2) | (cga & 2) | ((cga & 4) >> 2); }

// Recognises the cursor report ESC [ row ; column R in the bytes that come
// in; what is not part of it is handed back as typeahead.
class ReportReader {
 public:
  explicit ReportReader(Typeahead& typeahead) : typeahead_(typeahead) {}

  // Takes one byte; true once the report is complete.
  bool Take(std::uint8_t byte) {
    for (;;) {
      if (Step(byte)) return true;
      if (state_ != State::Mismatch) return false;
      // Not a report after all: the bytes so far were keys, and this one
      // may begin the report.
      for (std::size_t at = 0; at < heldCount_; ++at) typeahead_.Add(held_[at]);
      heldCount_ = 0;
      state_ = State::Idle;
      if (byte != Escape) {
        typeahead_.Add(byte);
        return false;
      }
    }
  }
  int Row() const { return row_; }
  int Column() const { return column_; }

 private:
  enum class State { Idle, Escape, Bracket, Row, Column, Mismatch };
  static constexpr int MaxDigits = 5;

  bool Step(std::uint8_t byte) {
    const bool digit = byte >= '0' && byte <= '9';
    switch (state_) {
      case State::Idle:
        if (byte != Escape) {
          typeahead_.Add(byte);
          return false;
        }
        state_ = State::Escape;
        break;
      case State::Escape:
        state_ = byte == '[' ? State::Bracket : State::Mismatch;
        break;
      case State::Bracket:
      case State::Row:
        if (digit && digits_ < MaxDigits) {
          row_ = (state_ == State::Bracket ? 0 : row_ * 10) + (byte - '0');
          ++digits_;
          state_ = State::Row;
        } else if (byte == ';' && state_ == State::Row) {
          digits_ = 0;
          column_ = 0;
          state_ = State::Column;
          break;
        } else {
          state_ = State::Mismatch;
        }
        break;
      case State::Column:
        if (digit && digits_ < MaxDigits) {
          column_ = column_ * 10 + (byte - '0');
          ++digits_;
        } else if (byte == 'R' && digits_ > 0) {
          return true;
        } else {
          state_ = State::Mismatch;
        }
        break;
      case State::Mismatch:
        break;
    }
    if (state_ == State::Bracket) digits_ = 0;
    if (state_ != State::Mismatch && heldCount_ < held_.size()) held_[heldCount_++] = byte;
    return false;
  }

  Typeahead& typeahead_;
  State state_ = State::Idle;
  std::array<std::uint8_t, 16> held_{};
  std::size_t heldCount_ = 0;
  int digits_ = 0;
  int row_ = 0;
  int column_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- Typeahead

void Typeahead::Add(std::uint8_t byte) {
  if (end_ < bytes_.size()) bytes_[end_++] = byte;
}

std::size_t Typeahead::Take(void* into, std::size_t room) {
  const std::size_t count = end_ - begin_ < room ? end_ - begin_ : room;
  if (count > 0) std::memcpy(into, bytes_.data() + begin_, count);
  begin_ += count;
  if (begin_ == end_) begin_ = end_ = 0;
  return count;
}

// ----------------------------------------------------------------- Terminal

Terminal::~Terminal() {
  if (fd_ >= 0) close(fd_);
}

bool Terminal::Open() {
  fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  return fd_ >= 0;
}

bool Terminal::Size(int& columns, int& rows) const {
  winsize size{};
  if (ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

bool Terminal::Modes(termios& modes) const { return tcgetattr(fd_, &modes) == 0; }

// /dev/tty itself is a device of its own; the terminal behind it is the
// one whose session is this process's: tcgetsid answers only for the
// calling process's controlling terminal.
bool Terminal::IsSameDevice(int fd) const { return isatty(fd) == 1 && tcgetsid(fd) >= 0; }

bool Terminal::InForeground() const {
  const pid_t foreground = tcgetpgrp(fd_);
  return foreground >= 0 && foreground == getpgrp();
}

CursorReport Terminal::QueryCursor(const termios& modes, int timeoutMilliseconds,
                                   Typeahead& typeahead) {
  CursorReport report;
  termios quiet = modes;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &quiet) != 0) return report;

  Append("\x1b[6n");
  WriteOut();
  ReportReader reader(typeahead);
  const long long deadline = MonotonicMilliseconds() + timeoutMilliseconds;
  std::array<std::uint8_t, 256> buffer{};
  while (!report.Known) {
    const long long left = deadline - MonotonicMilliseconds();
    if (left <= 0) break;
    pollfd ready{fd_, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    const ssize_t got = read(fd_, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got); ++at) {
      if (report.Known) {
        typeahead.Add(buffer[at]);  // keys behind the report
      } else if (reader.Take(buffer[at])) {
        report.Known = true;
        report.Row = reader.Row();
        report.Column = reader.Column();
      }
    }
  }
  while (tcsetattr(fd_, TCSANOW, &modes) != 0 && errno == EINTR) {
  }
  return report;
}

void Terminal::Append(const char* text, std::size_t length) {
  while (length > 0) {
    if (used_ == out_.size()) WriteOut();
    const std::size_t room = out_.size() - used_;
    const std::size_t part = length < room ? length : room;
    std::memcpy(out_.data() + used_, text, part);
    used_ += part;
    text += part;
    length -= part;
  }
}

void Terminal::Append(const char* text) { Append(text, std::strlen(text)); }

void Terminal::AppendNumber(int value) {
  std::array<char, 12> digits{};
  std::size_t at = digits.size();
  auto rest = static_cast<unsigned>(value < 0 ? 0 : value);
  do {
    digits[--at] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest > 0);
  Append(digits.data() + at, digits.size() - at);
}

void Terminal::MoveTo(int column, int row) {
  Append("\x1b[");
  AppendNumber(row);
  Append(";");
  AppendNumber(column);
  Append("H");
}

void Terminal::MoveToColumn(int column) {
  Append("\x1b[");
  AppendNumber(column);
  Append("G");
}

void Terminal::Attribute(std::uint8_t attribute) {
  if (attribute == attribute_) return;
  attribute_ = attribute;
  if (attribute == 0x07) {
    Append("\x1b[0m");
    return;
  }
  const int foreground = TerminalColour(attribute & 0x07);
  const int background = TerminalColour((attribute >> 4) & 0x07);
  Append("\x1b[0;");
  AppendNumber(((attribute & 0x08) != 0 ? 90 : 30) + foreground);
  Append(";");
  AppendNumber(((attribute & 0x80) != 0 ? 100 : 40) + background);
  Append("m");
}

void Terminal::Put(std::uint8_t character) {
  const char shown = character >= 0x20 && character < 0x7F ? static_cast<char>(character) : ' ';
  Append(&shown, 1);
}

void Terminal::Fill(std::uint8_t character, int count) {
  if (count <= 0) return;
  if (character == ' ') {
    // Erasing takes the current background, as clearing does.
    Append("\x1b[");
    AppendNumber(count);
    Append("X");
    return;
  }
  for (int at = 0; at < count; ++at) Put(character);
}

void Terminal::EraseScreen() { Append("\x1b[2J"); }

void Terminal::ScrollRegion(int top, int bottom) {
  Append("\x1b[");
  AppendNumber(top);
  Append(";");
  AppendNumber(bottom);
  Append("r");
}

void Terminal::ResetScrollRegion() { Append("\x1b[r"); }

void Terminal::Index() {
  const char index[] = {Escape, 'D'};
  Append(index, sizeof index);
}

void Terminal::Flush() {
  Attribute(0x07);
  WriteOut();
}

void Terminal::WriteOut() {
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t put = write(fd_, out_.data() + done, used_ - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && errno == EAGAIN) {
      pollfd ready{fd_, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else {
      break;  // the terminal is gone; drawing is given up
    }
  }
  used_ = 0;
}

}  // namespace kbdvio32
