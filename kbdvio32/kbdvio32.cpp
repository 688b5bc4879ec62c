// The console library: the screen model, which is the screen, behind the
// exported procedures and the console device.
//
// At its first use the library opens the controlling terminal and learns
// its size, and from the terminfo entry for TERM what it can do. Without a
// controlling terminal (a service, CI, a pipeline started without one) it
// works on a virtual screen of 80 x 25 with the cursor at the top left and
// draws nothing; the procedures behave the same.
//
// On a terminal that cannot be drawn on (no cursor addressing in its
// entry, TERM unset or unknown) the program's output reaches it as it is
// and the model follows it as on a virtual screen; nothing else is sent.
//
// On a terminal that can be drawn on, the cursor's place is not known at
// first (the terminal is not asked at start): the program's output reaches
// the terminal as it is, the model follows it from a place taken for the
// cursor's (column 1 of the bottom row), and a move within the cursor's
// row is made by the terminal itself. The place is learnt when it is
// needed: clearing the whole screen makes every cell and the cursor known;
// a move to another row, or a scroll of part of the screen, asks the
// terminal where the cursor is (one report, at most 200 ms). From then on
// the model is the screen: the program's output goes into it, and the
// terminal is brought up to date from it, the difference only, on the
// program's own thread: at every line end, clear and scroll, before every
// keyboard read, at the end of the process, and otherwise when a change
// comes at least 20 ms after the last frame. A terminal that does not take
// the bytes (stopped with Ctrl-S, a slow link) holds the program until it
// does. When the terminal's size changes, the model keeps the size it had
// at the start: the terminal is cleared at the next frame and the whole
// model drawn again, as much of it as fits.
//
// While the program runs, the terminal does not echo (kbdvio32/ownership.h):
// keys typed meanwhile wait in its input queue for whoever reads them.
#include "kbdvio32/kbdvio32.h"

#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/console_device.h"
#include "kbdvio32/ownership.h"
#include "kbdvio32/painter.h"
#include "kbdvio32/screen.h"
#include "kbdvio32/terminal.h"
#include "kbdvio32/terminfo.h"

namespace kbdvio32 {
namespace {

constexpr int VirtualColumns = 80;
constexpr int VirtualRows = 25;
constexpr int ReportTimeoutMilliseconds = 200;
constexpr long long FrameIntervalNanoseconds = 20'000'000;
// The form of the cursor report where the terminfo entry has the query but
// not the form of its answer.
constexpr const char* CommonReportForm = "\x1b[%i%d;%dR";

enum class Mode : std::uint8_t {
  Virtual,      // no controlling terminal
  Plain,        // a terminal that is not drawn on
  Provisional,  // drawn on, the cursor's place not known yet
  Drawing,      // the model is the screen
};

// The coarse clock: a frame interval is long against its resolution, and
// a read of it costs next to nothing.
long long CoarseNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class Console final : public ScrollWatcher {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console();

  void Start();
  bool Started() const { return started_; }

  const Screen& Model() const { return model_; }
  APIRET16 ScrollUp(int top, int left, int bottom, int right, int lines, Cell fill);
  void SetCursor(int column, int row);

  bool TakeOutput(const std::uint8_t* bytes, std::size_t count);
  void OutputWritten(const std::uint8_t* bytes, std::size_t count);
  void BeforeRead();
  std::size_t TakeTypeahead(void* into, std::size_t room) { return typeahead_.Take(into, room); }
  void InputRead(const std::uint8_t* bytes, std::size_t count);
  void Ending();

  bool Scrolling(int top, int left, int bottom, int right, int lines, Cell fill) override;

 private:
  bool MoveWithinRow(int column);
  void Learn();
  void StartDrawing(bool modelShown);
  void Log(const TerminalScroll& scroll);
  void FollowSize();
  void Changed();
  bool NeedsPaint() const;
  void PaintNow();
  void Echo(const std::uint8_t* bytes, std::size_t count, bool terminalEchoed);

  bool started_ = false;
  Mode mode_ = Mode::Virtual;
  Screen model_;
  Screen shown_;  // what the terminal shows, while drawing
  Terminal terminal_;
  Capabilities capabilities_;
  Painter painter_;
  ReportForm reportForm_;
  bool canQuery_ = false;
  Typeahead typeahead_;
  termios modes_{};
  bool haveModes_ = false;
  bool outputShown_ = true;     // standard output appears on this screen
  bool inputTerminal_ = false;  // standard input is this terminal
  bool inputEchoed_ = false;    // standard input is this terminal, with echo
  bool newlineReturns_ = true;  // LF is shown as CR LF
  bool echoControl_ = false;    // control keys are echoed as ^X
  bool ended_ = false;

  // While drawing:
  bool placeCursor_ = false;
  int terminalColumns_ = 0;     // the terminal's size at the last frame
  int terminalRows_ = 0;
  bool terminalMoved_ = false;  // the terminal's own echo is being followed
  std::size_t unechoed_ = 0;    // keys typed ahead, whose echo the library draws
  bool aheadCounted_ = false;
  bool ownEcho_ = false;        // the library's echo is not shown yet
  long long lastFrame_ = 0;     // CoarseNanoseconds() at the last frame
  std::array<TerminalScroll, 8> scrolls_{};
  std::size_t scrollCount_ = 0;
  std::string building_;
};

Console TheConsole;

Console& Ready() {
  if (!TheConsole.Started()) TheConsole.Start();
  return TheConsole;
}

Console::~Console() { Ending(); }

void Console::Start() {
  started_ = true;
  if (!terminal_.Open()) {
    model_.Start(VirtualColumns, VirtualRows, 1, 1, false);
    return;
  }
  const bool described = LoadCapabilities(std::getenv("TERM"), terminal_.Descriptor(), capabilities_);
  int columns = VirtualColumns;
  int rows = VirtualRows;
  if (!terminal_.Size(columns, rows)) {
    columns = capabilities_.Columns > 0 ? capabilities_.Columns : VirtualColumns;
    rows = capabilities_.Lines > 0 ? capabilities_.Lines : VirtualRows;
  }
  columns = std::min(columns, static_cast<int>(MaxExtent));
  rows = std::min(rows, static_cast<int>(MaxExtent));

  haveModes_ = terminal_.Modes(modes_);
  if (haveModes_) {
    newlineReturns_ = (modes_.c_oflag & OPOST) != 0 && (modes_.c_oflag & ONLCR) != 0;
    echoControl_ = (modes_.c_lflag & ECHOCTL) != 0;
  }
  outputShown_ = terminal_.IsSameDevice(STDOUT_FILENO);
  inputTerminal_ = terminal_.IsSameDevice(STDIN_FILENO);
  inputEchoed_ = haveModes_ && (modes_.c_lflag & ECHO) != 0 && inputTerminal_;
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
  if (terminalMoved_) return true;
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
  ownEcho_ = false;
  lastFrame_ = CoarseNanoseconds();
  terminal_.Write(building_);
}

// ------------------------------------------------------------ the procedures

APIRET16 Console::ScrollUp(int top, int left, int bottom, int right, int lines, Cell fill) {
  bottom = std::min(bottom, model_.Rows());
  right = std::min(right, model_.Columns());
  if (top > bottom) return ERROR_VIO_ROW;
  if (left > right) return ERROR_VIO_COL;
  if (lines <= 0) return NO_ERROR;
  lines = std::min(lines, bottom - top + 1);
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
  if (mode_ != Mode::Drawing) {
    model_.ScrollUp(top, left, bottom, right, lines, fill);
    return NO_ERROR;
  }
  model_.ScrollUp(top, left, bottom, right, lines, fill);
  PaintNow();
  return NO_ERROR;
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
  if (mode_ != Mode::Drawing) {
    model_.MoveCursor(column, row);
    return;
  }
  model_.MoveCursor(column, row);
  Changed();
}

// ------------------------------------------------------- the console device

bool Console::TakeOutput(const std::uint8_t* bytes, std::size_t count) {
  RetakeTerminal();
  if (mode_ != Mode::Drawing || !outputShown_) return false;
  model_.Show(bytes, count, newlineReturns_);
  aheadCounted_ = false;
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
// Lines typed ahead were not echoed, or wherever the cursor was at the
// time, before the picture they now stand behind: the library echoes them
// where they are read.
void Console::BeforeRead() {
  if (mode_ == Mode::Drawing) {
    PaintNow();
    if (inputEchoed_ && !aheadCounted_) {
      unechoed_ = terminal_.PendingLineBytes();
      aheadCounted_ = true;
    }
  }
  if (inputTerminal_) GiveBackTerminal();
}

void Console::InputRead(const std::uint8_t* bytes, std::size_t count) {
  if (!inputEchoed_) return;
  const bool drawing = mode_ == Mode::Drawing;
  if (!drawing) {
    Echo(bytes, count, true);
    return;
  }
  for (std::size_t at = 0; at < count; ++at) {
    const bool terminalEchoed = unechoed_ == 0;
    if (!terminalEchoed) --unechoed_;
    Echo(bytes + at, 1, terminalEchoed);
  }
  if (ownEcho_) {
    PaintNow();
  } else {
    // What the terminal did itself needs no frame; one now would put its
    // cursor back behind keys it has echoed already and the program has
    // not read yet.
    model_.ClearChanges();
  }
}

// The echo of keys read, as the terminal shows it: control keys as ^X
// where the terminal shows them so, the line end as its line end. Either
// the terminal has echoed them itself (`terminalEchoed`), and the shown
// copy follows, or the library draws them with the next frame.
void Console::Echo(const std::uint8_t* bytes, std::size_t count, bool terminalEchoed) {
  const bool drawing = mode_ == Mode::Drawing;
  for (std::size_t at = 0; at < count; ++at) {
    const std::uint8_t byte = bytes[at];
    const bool control = byte < 0x20 || byte == 0x7F;
    std::uint8_t echo[2] = {byte, 0};
    std::size_t length = 1;
    if (control && echoControl_ && byte != '\n' && byte != '\t') {
      echo[0] = '^';
      echo[1] = static_cast<std::uint8_t>(byte ^ 0x40);
      length = 2;
    }
    if (!drawing) {
      model_.Show(echo, length, newlineReturns_);
    } else if (!terminalEchoed) {
      model_.Show(echo, length, newlineReturns_);
      ownEcho_ = true;
    } else {
      terminalMoved_ = true;
      model_.Show(echo, length, newlineReturns_);
      shown_.Show(echo, length, newlineReturns_);
      terminalMoved_ = false;
    }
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

// The console device, called by the standard handles.
bool DeviceTakeOutput(const void* bytes, std::size_t count) {
  return Ready().TakeOutput(static_cast<const std::uint8_t*>(bytes), count);
}

void DeviceOutputWritten(const void* bytes, std::size_t count) {
  Ready().OutputWritten(static_cast<const std::uint8_t*>(bytes), count);
}

void DeviceBeforeRead() { Ready().BeforeRead(); }

std::size_t DeviceTakeTypeahead(void* into, std::size_t room) {
  return Ready().TakeTypeahead(into, room);
}

void DeviceInputRead(const void* bytes, std::size_t count) {
  Ready().InputRead(static_cast<const std::uint8_t*>(bytes), count);
}

void DeviceEnding() { TheConsole.Ending(); }

}  // namespace
}  // namespace kbdvio32

using kbdvio32::Ready;

extern "C" {

KBDVIO32_EXPORT extern const ConsoleDevice KBDVIO32_CONSOLE_DEVICE;
const ConsoleDevice KBDVIO32_CONSOLE_DEVICE = {
    kbdvio32::DeviceTakeOutput,   kbdvio32::DeviceOutputWritten, kbdvio32::DeviceBeforeRead,
    kbdvio32::DeviceTakeTypeahead, kbdvio32::DeviceInputRead,    kbdvio32::DeviceEnding,
};

APIRET16 KBDVIO32_ORDINAL_41(USHORT topRow, USHORT leftColumn, USHORT bottomRow, USHORT rightColumn,
                             USHORT lines, const BYTE* fillCell, HVIO vio) {
  if (vio != 0) return ERROR_VIO_INVALID_HANDLE;
  if (fillCell == nullptr) return ERROR_VIO_INVALID_PARMS;
  const kbdvio32::Cell fill{fillCell[0], fillCell[1], true};
  return Ready().ScrollUp(topRow + 1, leftColumn + 1, bottomRow + 1, rightColumn + 1, lines, fill);
}

APIRET16 KBDVIO32_ORDINAL_33(PVOID modeRecord, HVIO vio) {
  if (vio != 0) return ERROR_VIO_INVALID_HANDLE;
  if (modeRecord == nullptr) return ERROR_VIO_INVALID_PARMS;
  USHORT length = 0;
  std::memcpy(&length, modeRecord, sizeof length);
  if (length < 3) return ERROR_VIO_INVALID_LENGTH;

  const kbdvio32::Screen& screen = Ready().Model();
  const auto columns = static_cast<USHORT>(screen.Columns());
  const auto rows = static_cast<USHORT>(screen.Rows());
  const ULONG bufferBytes = static_cast<ULONG>(columns) * rows * 2;
  BYTE record[KbdVioModeLength] = {};
  auto put16 = [&](std::size_t at, USHORT value) { std::memcpy(record + at, &value, 2); };
  auto put32 = [&](std::size_t at, ULONG value) { std::memcpy(record + at, &value, 4); };
  put16(0, length);
  record[2] = 1;  // text mode in colour
  record[3] = 4;  // 16 colours
  put16(KbdVioModeColumnsAt, columns);
  put16(KbdVioModeRowsAt, rows);
  put16(8, static_cast<USHORT>(columns * 8));  // pixels, as for an 8 x 16 font
  put16(10, static_cast<USHORT>(rows * 16));
  record[12] = 0;
  record[13] = 1;
  put32(14, 0);  // no video buffer to address
  put32(18, bufferBytes);
  put32(22, bufferBytes);
  put32(26, bufferBytes);
  put32(30, 0);
  std::memcpy(modeRecord, record, std::min<std::size_t>(length, sizeof record));
  return NO_ERROR;
}

USHORT KBDVIO32_ORDINAL_3() { return static_cast<USHORT>(Ready().Model().Column()); }

USHORT KBDVIO32_ORDINAL_4() { return static_cast<USHORT>(Ready().Model().Row()); }

APIRET16 KBDVIO32_ORDINAL_30(USHORT row, USHORT column, HVIO vio) {
  if (vio != 0) return ERROR_VIO_INVALID_HANDLE;
  kbdvio32::Console& console = Ready();
  if (row >= console.Model().Rows()) return ERROR_VIO_ROW;
  if (column >= console.Model().Columns()) return ERROR_VIO_COL;
  console.SetCursor(column + 1, row + 1);
  return NO_ERROR;
}

APIRET16 KBDVIO32_ORDINAL_36(PBYTE cells, PUSHORT length, USHORT row, USHORT column, HVIO vio) {
  if (vio != 0) return ERROR_VIO_INVALID_HANDLE;
  if (cells == nullptr || length == nullptr) return ERROR_VIO_INVALID_PARMS;
  const kbdvio32::Screen& screen = Ready().Model();
  if (row >= screen.Rows()) return ERROR_VIO_ROW;
  if (column >= screen.Columns()) return ERROR_VIO_COL;
  int at = column + 1;
  int on = row + 1;
  USHORT done = 0;
  while (done < *length && on <= screen.Rows()) {
    const kbdvio32::Cell& cell = screen.At(at, on);
    cells[done++] = cell.Character;
    if (done < *length) cells[done++] = cell.Attribute;
    if (++at > screen.Columns()) {
      at = 1;
      ++on;
    }
  }
  *length = done;
  return NO_ERROR;
}

APIRET16 KBDVIO32_ORDINAL_40() { return NO_ERROR; }
APIRET16 KBDVIO32_ORDINAL_34() { return NO_ERROR; }
APIRET16 KBDVIO32_ORDINAL_64() { return NO_ERROR; }
APIRET16 KBDVIO32_ORDINAL_9() { return NO_ERROR; }
APIRET16 KBDVIO32_ORDINAL_1() { return NO_ERROR; }
APIRET16 KBDVIO32_ORDINAL_2() { return NO_ERROR; }

}  // extern "C"
