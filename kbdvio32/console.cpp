#include "kbdvio32/console.h"

#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kbdvio32/ownership.h"

namespace kbdvio32 {
namespace {

constexpr int VirtualColumns = 80;
constexpr int VirtualRows = 25;
constexpr int ReportTimeoutMilliseconds = 200;
constexpr long long FrameIntervalNanoseconds = 20'000'000;
// The form of the cursor report where the terminfo entry has the query but
// not the form of its answer.
constexpr const char* CommonReportForm = "\x1b[%i%d;%dR";

// The coarse clock: a frame interval is long against its resolution, and
// a read of it costs next to nothing.
long long CoarseNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

Console::~Console() { Ending(); }

void Console::Start() {
  started_ = true;
  if (!terminal_.Open()) {
    model_.Start(VirtualColumns, VirtualRows, 1, 1, false);
    return;
  }
  const bool described =
      LoadCapabilities(std::getenv("TERM"), terminal_.Descriptor(), capabilities_);
  int columns = VirtualColumns;
  int rows = VirtualRows;
  if (!terminal_.Size(columns, rows)) {
    columns = capabilities_.Columns > 0 ? capabilities_.Columns : VirtualColumns;
    rows = capabilities_.Lines > 0 ? capabilities_.Lines : VirtualRows;
  }
  columns = std::min(columns, static_cast<int>(MaxExtent));
  rows = std::min(rows, static_cast<int>(MaxExtent));

  termios modes{};
  haveModes_ = terminal_.Modes(modes);
  if (haveModes_) {
    newlineReturns_ = (modes.c_oflag & OPOST) != 0 && (modes.c_oflag & ONLCR) != 0;
  }
  outputShown_ = terminal_.IsSameDevice(STDOUT_FILENO);
  inputTerminal_ = terminal_.IsSameDevice(STDIN_FILENO);
  echo_.Start(haveModes_ && (modes.c_lflag & ECHO) != 0 && inputTerminal_,
              haveModes_ && (modes.c_lflag & ECHOCTL) != 0, newlineReturns_);
  if (haveModes_) TakeTerminal(terminal_.Descriptor());

  // A terminal's cursor that is not known counts as standing at column 1
  // of the bottom row.
  model_.Start(columns, rows, 1, rows, false, false);
  terminalColumns_ = columns;
  terminalRows_ = rows;
  if (!described || !capabilities_.CanDraw()) {
    mode_ = Mode::Plain;
    return;
  }
  mode_ = Mode::Provisional;
  painter_.Use(capabilities_);
  canQuery_ = !capabilities_.QueryCursor.empty() &&
              reportForm_.Parse(capabilities_.ReportForm.empty() ? CommonReportForm
                                                                 : capabilities_.ReportForm);
}

// ---------------------------------------------------- before the place is known

// A move within the cursor's row needs no row: the terminal makes it from
// where its cursor is.
bool Console::MoveWithinRow(int column) {
  std::string move;
  if (!capabilities_.ColumnAddress.empty()) {
    AppendParameterised(move, capabilities_.ColumnAddress, column - 1);
  } else if (!capabilities_.CarriageReturn.empty() &&
             (column == 1 || !capabilities_.Right.empty() || !capabilities_.Right1.empty())) {
    move = capabilities_.CarriageReturn;
    if (column > 1 && !capabilities_.Right.empty()) {
      AppendParameterised(move, capabilities_.Right, column - 1);
    } else {
      for (int step = 1; step < column; ++step) move += capabilities_.Right1;
    }
  } else {
    return false;
  }
  terminal_.Write(move);
  return true;
}

// Asks the terminal where its cursor is. What the model holds moves to
// where the terminal shows it; when the answer does not fit what the model
// followed, or there is none, the model forgets its cells, and without an
// answer the terminal's cursor is put where the model has it.
void Console::Learn() {
  CursorReport report;
  if (canQuery_ && haveModes_ && terminal_.InForeground()) {
    report = terminal_.QueryCursor(capabilities_.QueryCursor, reportForm_,
                                   ReportTimeoutMilliseconds, typeahead_);
  }
  if (!report.Known) {
    model_.Forget();
    StartDrawing(false);
    return;
  }
  const int columns = model_.Columns();
  // While a wrap is pending some terminals report the column behind the
  // last one, others the last one.
  bool wrapPending = report.Column > columns;
  const int column = std::min(report.Column, columns);
  if (column == columns && model_.WrapPending() && model_.ColumnSure()) wrapPending = true;
  if (model_.ColumnSure() && column == model_.Column() && wrapPending == model_.WrapPending()) {
    model_.Shift(std::clamp(report.Row, 1, model_.Rows()) - model_.Row());
  } else {
    model_.Forget();
  }
  model_.Place(column, report.Row, wrapPending);
  StartDrawing(true);
}

// `modelShown`: the terminal shows the model's known cells where the model
// has them, and its cursor stands at the model's. Otherwise nothing of what
// the terminal shows is known, and its cursor is put at the model's.
void Console::StartDrawing(bool modelShown) {
  shown_ = model_;
  shown_.SetWatcher(nullptr);
  if (!modelShown) shown_.Forget();
  model_.ClearChanges();
  model_.SetWatcher(this);
  placeCursor_ = !modelShown;
  building_.reserve(16384);
  mode_ = Mode::Drawing;
}

// ------------------------------------------------------------------ drawing

bool Console::Scrolling(int top, int left, int bottom, int right, int lines, Cell /*fill*/) {
  if (echo_.FollowingTerminal()) return true;
  const int height = bottom - top + 1;
  if (left != 1 || right != model_.Columns()) return false;
  if (lines >= height) {
    if (top != 1 || bottom != model_.Rows() || !painter_.CanClear()) return false;
    Log(TerminalScroll{true, 1, bottom, lines});
    return true;
  }
  // A terminal of another size has other rows to scroll.
  if (terminalColumns_ != model_.Columns() || terminalRows_ != model_.Rows()) return false;
  if (!painter_.CanScroll(top, bottom, model_.Rows())) return false;
  // Rows that leave the top of the screen go to the terminal's scrollback
  // as the terminal shows them: shown first.
  if (top == 1) {
    for (int row = 1; row <= lines; ++row) {
      if (model_.Changed(row)) {
        PaintNow();
        break;
      }
    }
  }
  Log(TerminalScroll{false, top, bottom, lines});
  return true;
}

void Console::Log(const TerminalScroll& scroll) {
  if (scrollCount_ > 0) {
    TerminalScroll& last = scrolls_[scrollCount_ - 1];
    if (!scroll.Clear && !last.Clear && last.Top == scroll.Top && last.Bottom == scroll.Bottom &&
        last.Lines + scroll.Lines <= scroll.Bottom - scroll.Top) {
      last.Lines += scroll.Lines;
      return;
    }
  }
  if (scrollCount_ == scrolls_.size()) PaintNow();
  scrolls_[scrollCount_++] = scroll;
}

// The terminal's size changed: what it shows now is not known (a terminal
// cuts rows, wraps them anew or brings back rows from its scrollback), so
// it is cleared and the whole model drawn again, as much of it as fits.
// The model keeps its size. The scrolls that were to move what the
// terminal showed are moot then.
void Console::FollowSize() {
  int columns = terminalColumns_;
  int rows = terminalRows_;
  if (!terminal_.Size(columns, rows)) return;
  terminalColumns_ = std::min(columns, static_cast<int>(MaxExtent));
  terminalRows_ = std::min(rows, static_cast<int>(MaxExtent));
  painter_.Clip(terminalColumns_, terminalRows_);
  scrollCount_ = 0;
  model_.MarkAllChanged();
  placeCursor_ = true;
  if (painter_.CanClear()) {
    Log(TerminalScroll{true, 1, model_.Rows(), model_.Rows()});
  } else {
    shown_.Forget();
  }
}

// A change between the frames' occasions: drawn once the frame interval
// has passed since the last frame.
void Console::Changed() {
  if (CoarseNanoseconds() - lastFrame_ >= FrameIntervalNanoseconds) PaintNow();
}

bool Console::NeedsPaint() const {
  return scrollCount_ > 0 || model_.AnyChanged() || placeCursor_ ||
         model_.Column() != shown_.Column() || model_.Row() != shown_.Row() ||
         model_.WrapPending() != shown_.WrapPending();
}

// One frame: what brings the terminal from the shown copy to the model,
// written whole before the program goes on. After a stop of the process
// nothing of what the terminal shows is known, and the whole model is
// drawn; the scrolls that were to move what it showed are moot then. So
// after a change of the terminal's size.
void Console::PaintNow() {
  if (TerminalDisturbed()) {
    shown_.Forget();
    model_.MarkAllChanged();
    scrollCount_ = 0;
    placeCursor_ = true;
  }
  if (TerminalResized()) FollowSize();
  if (!NeedsPaint()) return;
  building_.clear();
  painter_.Paint(model_, shown_, scrolls_.data(), scrollCount_, building_);
  scrollCount_ = 0;
  model_.ClearChanges();
  placeCursor_ = false;
  echo_.Drawn();
  lastFrame_ = CoarseNanoseconds();
  terminal_.Write(building_);
}

// ------------------------------------------------------------ the procedures

void Console::ScrollUp(int top, int left, int bottom, int right, int lines, Cell fill) {
  RetakeTerminal();
  if (mode_ == Mode::Provisional) {
    // Every cell cleared: where the cursor was no longer matters.
    const bool whole = top == 1 && left == 1 && bottom == model_.Rows() &&
                       right == model_.Columns() && lines == model_.Rows();
    if (whole) {
      StartDrawing(false);
    } else {
      Learn();
    }
  }
  model_.ScrollUp(top, left, bottom, right, lines, fill);
  if (mode_ == Mode::Drawing) PaintNow();
}

void Console::SetCursor(int column, int row) {
  if (column == model_.Column() && row == model_.Row() && !model_.WrapPending()) return;
  RetakeTerminal();
  if (mode_ == Mode::Provisional) {
    if (row == model_.Row() && MoveWithinRow(column)) {
      model_.MoveCursor(column, row);
      return;
    }
    Learn();
  }
  model_.MoveCursor(column, row);
  if (mode_ == Mode::Drawing) Changed();
}

// ------------------------------------------------------- the console device

bool Console::TakeOutput(const std::uint8_t* bytes, std::size_t count) {
  RetakeTerminal();
  if (mode_ != Mode::Drawing || !outputShown_) return false;
  model_.Show(bytes, count, newlineReturns_);
  echo_.OutputShown();
  if (std::memchr(bytes, '\n', count) != nullptr) {
    PaintNow();  // a line end
  } else {
    Changed();
  }
  return true;
}

void Console::OutputWritten(const std::uint8_t* bytes, std::size_t count) {
  if (outputShown_ && mode_ != Mode::Drawing) model_.Show(bytes, count, newlineReturns_);
}

// The terminal shows everything before the program waits for a key, and
// has its own settings back: it echoes and edits the line being typed.
void Console::BeforeRead() {
  if (mode_ == Mode::Drawing) {
    PaintNow();
    if (echo_.TypedAheadUncounted()) echo_.CountTypedAhead(terminal_.PendingLineBytes());
  }
  if (inputTerminal_) GiveBackTerminal();
}

void Console::InputRead(const std::uint8_t* bytes, std::size_t count) {
  if (!echo_.Echoed()) return;
  if (mode_ != Mode::Drawing) {
    echo_.Follow(model_, bytes, count);
    return;
  }
  if (echo_.Draw(model_, shown_, bytes, count)) {
    PaintNow();
  } else {
    // What the terminal did itself needs no frame; one now would put its
    // cursor back behind keys it has echoed already and the program has
    // not read yet.
    model_.ClearChanges();
  }
}

// The end of the process: the terminal shows the model completely, keys
// that the library took and the program did not read go back to the
// terminal's input queue, for whoever reads it next, and the terminal has
// its own settings back.
void Console::Ending() {
  if (ended_ || !started_) return;
  ended_ = true;
  if (mode_ == Mode::Drawing) PaintNow();
  if (!typeahead_.Empty() && terminal_.IsOpen()) {
    terminal_.PushBack(typeahead_.Data(), typeahead_.Size());
    typeahead_.Clear();
  }
  ReleaseTerminal();
}

}  // namespace kbdvio32
