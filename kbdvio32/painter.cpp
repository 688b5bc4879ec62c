#include "kbdvio32/painter.h"

#include <algorithm>

namespace kbdvio32 {

namespace {

// Equal cells between two that need drawing are written again when there
// are at most this many: cheaper than a cursor move.
constexpr int BridgedCells = 4;
// A run of blanks at least this long is erased rather than written.
constexpr int ErasedBlanks = 8;

// CGA colour bits (blue 1, green 2, red 4) in the order of the terminal's
// colour numbers (red 1, green 2, blue 4).
int TerminalColour(int cga) { return ((cga & 1) << 2) | (cga & 2) | ((cga & 4) >> 2); }

}  // namespace

bool Painter::CanScroll(int top, int bottom, int rows) const {
  if (capabilities_->Index.empty()) return false;
  return (top == 1 && bottom == rows) || !capabilities_->ScrollRegion.empty();
}

void Painter::MoveTo(int column, int row) {
  if (cursorKnown_ && row == row_ && column == column_) return;
  if (cursorKnown_ && row == row_ && !capabilities_->ColumnAddress.empty()) {
    AppendParameterised(*out_, capabilities_->ColumnAddress, column - 1);
  } else {
    AppendParameterised(*out_, capabilities_->CursorAddress, row - 1, column - 1);
  }
  cursorKnown_ = true;
  column_ = column;
  row_ = row;
}

// The attribute's foreground, background and bright bits. Without colours
// (or a way back to the default ones) everything is drawn in the default.
void Painter::SetAttribute(std::uint8_t attribute) {
  const Capabilities& terminal = *capabilities_;
  const bool colours = terminal.Colours >= 8 && !terminal.Default.empty() &&
                       !terminal.Foreground.empty() && !terminal.Background.empty();
  if (!colours || attribute == attribute_) return;
  *out_ += terminal.Default;
  attribute_ = attribute;
  if (attribute == DefaultAttribute) return;
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x0F;
  const bool sixteen = terminal.Colours >= 16;
  if ((foreground & 0x08) != 0 && !sixteen) *out_ += terminal.Bold;
  AppendParameterised(*out_, terminal.Foreground,
                      TerminalColour(foreground & 0x07) + ((foreground & 0x08) != 0 && sixteen ? 8 : 0));
  AppendParameterised(*out_, terminal.Background,
                      TerminalColour(background & 0x07) + ((background & 0x08) != 0 && sixteen ? 8 : 0));
}

// One character as it is; a byte that is not printable ASCII is drawn as a
// blank, since a lone byte of a longer character cannot be drawn.
void Painter::Put(std::uint8_t character) {
  *out_ += character >= 0x20 && character < 0x7F ? static_cast<char>(character) : ' ';
  if (++column_ > columns_) cursorKnown_ = false;  // wrapped, or waiting to
}

void Painter::Replay(const TerminalScroll& scroll, Screen& shown) {
  const Capabilities& terminal = *capabilities_;
  const Cell blank{' ', DefaultAttribute, true};
  SetAttribute(DefaultAttribute);  // the rows scrolled in are blank in the default colours
  if (scroll.Clear) {
    *out_ += terminal.Clear;
    cursorKnown_ = true;
    column_ = 1;
    row_ = 1;
    shown.ScrollUp(1, 1, modelRows_, modelColumns_, modelRows_, blank);
    return;
  }
  const bool region = scroll.Top != 1 || scroll.Bottom != terminalRows_;
  if (region) {
    AppendParameterised(*out_, terminal.ScrollRegion, scroll.Top - 1, scroll.Bottom - 1);
    cursorKnown_ = false;  // setting the region moves the cursor on some terminals
  }
  MoveTo(1, scroll.Bottom);
  for (int line = 0; line < scroll.Lines; ++line) *out_ += terminal.Index;
  if (region) {
    AppendParameterised(*out_, terminal.ScrollRegion, 0, terminalRows_ - 1);
    cursorKnown_ = false;
  }
  shown.ScrollUp(scroll.Top, 1, scroll.Bottom, modelColumns_, scroll.Lines, blank);
}

void Painter::DrawRow(const Screen& model, Screen& shown, int row) {
  const Capabilities& terminal = *capabilities_;
  // With the margin wrapping at once, the bottom-right cell cannot be
  // written without scrolling the screen.
  const bool cornerLocked = terminal.AutoMargin && !terminal.EatsNewline && row == terminalRows_;
  int column = 1;
  while (column <= columns_) {
    if (!NeedsDrawing(model, shown, column, row)) {
      ++column;
      continue;
    }
    // The run to draw, bridging short stretches of cells shown as they are.
    int end = column + 1;
    for (int next = end, gap = 0; next <= columns_; ++next) {
      if (NeedsDrawing(model, shown, next, row)) {
        end = next + 1;
        gap = 0;
      } else if (model.At(next, row).Known && ++gap <= BridgedCells) {
        continue;
      } else {
        break;
      }
    }
    while (column < end) {
      const Cell& cell = model.At(column, row);
      if (cornerLocked && column == terminalColumns_) {
        shown.Set(column, row, cell);
        ++column;
        continue;
      }
      int blanks = 0;
      if (cell.Character == ' ' && !terminal.EraseChars.empty() &&
          (cell.Attribute == DefaultAttribute || terminal.BackColourErase)) {
        while (column + blanks < end && model.At(column + blanks, row).LooksLike(cell)) ++blanks;
      }
      MoveTo(column, row);
      SetAttribute(cell.Attribute);
      if (blanks >= ErasedBlanks) {
        AppendParameterised(*out_, terminal.EraseChars, blanks);  // the cursor stays
        for (int at = 0; at < blanks; ++at) shown.Set(column + at, row, cell);
        column += blanks;
        continue;
      }
      Put(cell.Character);
      shown.Set(column, row, cell);
      ++column;
    }
  }
}

void Painter::Paint(const Screen& model, Screen& shown, const TerminalScroll* scrolls,
                    std::size_t count, std::string& out) {
  out_ = &out;
  modelColumns_ = model.Columns();
  modelRows_ = model.Rows();
  terminalColumns_ = clipColumns_ > 0 ? clipColumns_ : modelColumns_;
  terminalRows_ = clipRows_ > 0 ? clipRows_ : modelRows_;
  columns_ = std::min(modelColumns_, terminalColumns_);
  rows_ = std::min(modelRows_, terminalRows_);
  cursorKnown_ = false;  // the terminal's own echo may have moved it
  attribute_ = DefaultAttribute;
  for (std::size_t at = 0; at < count; ++at) Replay(scrolls[at], shown);
  for (int row = 1; row <= rows_; ++row) {
    if (model.Changed(row)) DrawRow(model, shown, row);
  }
  // The cursor where the model has it. A pending wrap is made by writing
  // the last column's cell again, where the terminal defers its wrap too.
  const Capabilities& terminal = *capabilities_;
  const int row = model.Row();
  const bool wrap = model.WrapPending() && terminal.AutoMargin && terminal.EatsNewline &&
                    modelColumns_ == terminalColumns_ && row <= rows_ &&
                    shown.At(columns_, row).Known;
  if (wrap) {
    const Cell& cell = shown.At(columns_, row);
    MoveTo(columns_, row);
    SetAttribute(cell.Attribute);
    Put(cell.Character);
  } else {
    MoveTo(std::min(model.Column(), columns_), std::min(row, rows_));
  }
  SetAttribute(DefaultAttribute);
  shown.Place(model.Column(), row, model.WrapPending());
  out_ = nullptr;
}

}  // namespace kbdvio32
