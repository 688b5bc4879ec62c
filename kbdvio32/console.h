// The console: the screen model, which is the screen, in one of four
// modes, and the frames that bring the terminal up to date from it.
//
// At its start the console opens the controlling terminal and learns its
// size, and from the terminfo entry for TERM what it can do. Without a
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
// keys typed meanwhile wait in its input queue for whoever reads them, and
// the keys the program reads are echoed as kbdvio32/echo.h tells.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kbdvio32/echo.h"
#include "kbdvio32/painter.h"
#include "kbdvio32/screen.h"
#include "kbdvio32/terminal.h"
#include "kbdvio32/terminfo.h"

namespace kbdvio32 {

class Console final : public ScrollWatcher {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console();

  void Start();
  bool Started() const { return started_; }

  const Screen& Model() const { return model_; }
  // The rectangle (1-based, inclusive, inside the screen) scrolled up by
  // `lines`, at least 1 and at most its height.
  void ScrollUp(int top, int left, int bottom, int right, int lines, Cell fill);
  // The cursor to (column, row), counted from 1, inside the screen.
  void SetCursor(int column, int row);

  // What the console device is told (host/console_device.h).
  bool TakeOutput(const std::uint8_t* bytes, std::size_t count);
  void OutputWritten(const std::uint8_t* bytes, std::size_t count);
  void BeforeRead();
  std::size_t TakeTypeahead(void* into, std::size_t room) { return typeahead_.Take(into, room); }
  void InputRead(const std::uint8_t* bytes, std::size_t count);
  void Ending();

  bool Scrolling(int top, int left, int bottom, int right, int lines, Cell fill) override;

 private:
  enum class Mode : std::uint8_t {
    Virtual,      // no controlling terminal
    Plain,        // a terminal that is not drawn on
    Provisional,  // drawn on, the cursor's place not known yet
    Drawing,      // the model is the screen
  };

  bool MoveWithinRow(int column);
  void Learn();
  void StartDrawing(bool modelShown);
  void Log(const TerminalScroll& scroll);
  void FollowSize();
  void Changed();
  bool NeedsPaint() const;
  void PaintNow();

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
  KeyEcho echo_;
  bool haveModes_ = false;
  bool outputShown_ = true;     // standard output appears on this screen
  bool inputTerminal_ = false;  // standard input is this terminal
  bool newlineReturns_ = true;  // LF is shown as CR LF
  bool ended_ = false;

  // While drawing:
  bool placeCursor_ = false;
  int terminalColumns_ = 0;  // the terminal's size at the last frame
  int terminalRows_ = 0;
  long long lastFrame_ = 0;  // the coarse clock at the last frame
  std::array<TerminalScroll, 8> scrolls_{};
  std::size_t scrollCount_ = 0;
  std::string building_;
};

}  // namespace kbdvio32
