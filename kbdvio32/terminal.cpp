#include "kbdvio32/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/writeall.h"

namespace kbdvio32 {

namespace {

long long MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Recognises the cursor report in the bytes that come in; what is not
// part of it is handed back as typeahead.
class ReportReader {
 public:
  ReportReader(const ReportForm& form, Typeahead& typeahead) : form_(form), typeahead_(typeahead) {}

  // Takes one byte; true once the report is complete.
  bool Take(std::uint8_t byte) {
    switch (Step(byte)) {
      case Outcome::Done:
        return true;
      case Outcome::Going:
        return false;
      case Outcome::Mismatch:
        break;
    }
    // Not a report after all: the bytes so far were keys, and this one
    // may begin the report.
    Release();
    if (Step(byte) == Outcome::Mismatch) {
      Release();
      typeahead_.Add(byte);
    }
    return false;
  }
  int Value(int parameter) const { return values_[parameter]; }

 private:
  enum class Outcome : std::uint8_t { Going, Done, Mismatch };
  static constexpr int MaxDigits = 5;

  void Release() {
    for (std::size_t at = 0; at < heldCount_; ++at) typeahead_.Add(held_[at]);
    heldCount_ = 0;
    position_ = 0;
    digits_ = 0;
  }

  void Hold(std::uint8_t byte) {
    if (heldCount_ < held_.size()) held_[heldCount_++] = byte;
  }

  Outcome Step(std::uint8_t byte) {
    const ReportForm::Token* token = form_.Tokens() + position_;
    if (token->Number) {
      if (byte >= '0' && byte <= '9' && digits_ < MaxDigits) {
        values_[token->Parameter] = (digits_ == 0 ? 0 : values_[token->Parameter] * 10) + (byte - '0');
        ++digits_;
        Hold(byte);
        return Outcome::Going;
      }
      if (digits_ == 0) return Outcome::Mismatch;
      digits_ = 0;
      ++position_;  // the number has ended; a literal follows
      token = form_.Tokens() + position_;
    }
    if (token->Literal != byte) return Outcome::Mismatch;
    Hold(byte);
    return ++position_ == form_.Size() ? Outcome::Done : Outcome::Going;
  }

  const ReportForm& form_;
  Typeahead& typeahead_;
  std::size_t position_ = 0;
  int digits_ = 0;
  int values_[2] = {0, 0};
  std::array<std::uint8_t, 64> held_{};
  std::size_t heldCount_ = 0;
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

// --------------------------------------------------------------- ReportForm

// The form is read as terminfo writes it: %i (the numbers count from 1),
// %d (the next number), %p1 and %p2 (which number the next %d is), %%.
// It must begin and end with a literal byte, have two numbers, the row
// and the column, and a literal between them.
bool ReportForm::Parse(const std::string& form) {
  size_ = 0;
  increment_ = false;
  int next = 0;
  int numbers = 0;
  unsigned seen = 0;
  for (std::size_t at = 0; at < form.size(); ++at) {
    if (size_ == tokens_.size()) return false;
    if (form[at] != '%') {
      tokens_[size_++] = Token{false, static_cast<std::uint8_t>(form[at]), 0};
      continue;
    }
    if (++at == form.size()) return false;
    switch (form[at]) {
      case '%':
        tokens_[size_++] = Token{false, '%', 0};
        break;
      case 'i':
        increment_ = true;
        break;
      case 'p':
        if (at + 1 == form.size() || (form[at + 1] != '1' && form[at + 1] != '2')) return false;
        next = form[++at] - '1';
        break;
      case 'd':
        if (size_ == 0 || tokens_[size_ - 1].Number || numbers == 2) return false;
        tokens_[size_++] = Token{true, 0, next};
        seen |= 1u << next;
        ++numbers;
        next = 1;
        break;
      default:
        return false;
    }
  }
  return numbers == 2 && seen == 3u && !tokens_[size_ - 1].Number;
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

bool InForegroundOf(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground >= 0 && foreground == getpgrp();
}

bool Terminal::InForeground() const { return InForegroundOf(fd_); }

CursorReport Terminal::QueryCursor(const std::string& query, const ReportForm& form,
                                   int timeoutMilliseconds, Typeahead& typeahead) {
  CursorReport report;
  termios modes{};
  if (!Modes(modes)) return report;
  termios quiet = modes;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &quiet) != 0) return report;

  if (Write(query)) {
    ReportReader reader(form, typeahead);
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
          const int offset = form.Increment() ? 0 : 1;
          report.Row = reader.Value(0) + offset;
          report.Column = reader.Value(1) + offset;
        }
      }
    }
  }
  while (tcsetattr(fd_, TCSANOW, &modes) != 0 && errno == EINTR) {
  }
  return report;
}

bool Terminal::Write(const char* bytes, std::size_t count) {
  // Anything but all of it (a hang-up, say) means the terminal is gone;
  // drawing is given up.
  if (!gone_ && host::WriteAll(fd_, bytes, count).Error != 0) gone_ = true;
  return !gone_;
}

std::size_t Terminal::PendingLineBytes() const {
  int count = 0;
  if (ioctl(fd_, FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<std::size_t>(count);
}

bool Terminal::PushBack(const std::uint8_t* bytes, std::size_t count) const {
  if (count == 0) return true;
  // Changing the modes from the background would stop the process; there
  // the keys go back with their echo.
  termios modes{};
  const bool quiet = InForeground() && Modes(modes) && (modes.c_lflag & ECHO) != 0;
  if (quiet) {
    termios silent = modes;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd_, TCSANOW, &silent);
  }
  bool all = true;
  for (std::size_t at = 0; at < count && all; ++at) {
    char key = static_cast<char>(bytes[at]);
    all = ioctl(fd_, TIOCSTI, &key) == 0;
  }
  if (quiet) {
    while (tcsetattr(fd_, TCSANOW, &modes) != 0 && errno == EINTR) {
    }
  }
  return all;
}

}  // namespace kbdvio32
