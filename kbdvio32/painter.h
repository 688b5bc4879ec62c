// Drawing on a terminal that can be drawn on: the difference between what
// the terminal shows and the model, in the terminal's own sequences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kbdvio32/screen.h"
#include "kbdvio32/terminfo.h"

namespace kbdvio32 {

// A change that the terminal makes itself, so that what it showed before
// the library started moves along: full-width rows scrolled up, or the
// whole screen cleared.
struct TerminalScroll {
  bool Clear = false;
  int Top = 1;
  int Bottom = 1;
  int Lines = 0;
};

class Painter {
 public:
  void Use(const Capabilities& capabilities) { capabilities_ = &capabilities; }

  bool CanClear() const { return !capabilities_->Clear.empty(); }
  // Whether the terminal scrolls full-width rows top to bottom of a
  // screen of `rows` rows itself.
  bool CanScroll(int top, int bottom, int rows) const;

  // The terminal's size when it is not the model's (0: the model's). Only
  // the model's cells that fit are drawn, from the top left, and the
  // cursor is put at the nearest cell that fits; the terminal is never
  // asked to scroll then (the caller scrolls nothing but the whole
  // screen's clearing).
  void Clip(int columns, int rows) {
    clipColumns_ = columns;
    clipRows_ = rows;
  }

  // Appends to `out` what brings the terminal from `shown` to `model`, in
  // this order: the scrolls, replayed on `shown` too; then, row by row from
  // the top, in the rows the model marks as changed, every known cell of
  // the model that the terminal does not show as it is; then the cursor
  // where the model has it, a pending wrap included; last the default
  // colours. `shown` then shows what the terminal shows. Where the
  // terminal's cursor stands at the start does not matter.
  void Paint(const Screen& model, Screen& shown, const TerminalScroll* scrolls, std::size_t count,
             std::string& out);

 private:
  bool NeedsDrawing(const Screen& model, const Screen& shown, int column, int row) const {
    const Cell& cell = model.At(column, row);
    const Cell& there = shown.At(column, row);
    return cell.Known && !(there.Known && cell.LooksLike(there));
  }
  void Replay(const TerminalScroll& scroll, Screen& shown);
  void DrawRow(const Screen& model, Screen& shown, int row);
  void MoveTo(int column, int row);
  void SetAttribute(std::uint8_t attribute);
  void Put(std::uint8_t character);

  const Capabilities* capabilities_ = nullptr;
  std::string* out_ = nullptr;
  int clipColumns_ = 0;
  int clipRows_ = 0;
  // While painting: the model's size, the terminal's, and the part of the
  // model that fits on the terminal.
  int modelColumns_ = 0;
  int modelRows_ = 0;
  int terminalColumns_ = 0;
  int terminalRows_ = 0;
  int columns_ = 0;
  int rows_ = 0;
  bool cursorKnown_ = false;
  int column_ = 1;
  int row_ = 1;
  std::uint8_t attribute_ = DefaultAttribute;
};

}  // namespace kbdvio32
