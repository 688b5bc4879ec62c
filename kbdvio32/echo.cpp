#include "kbdvio32/echo.h"

namespace kbdvio32 {

void KeyEcho::Start(bool echoed, bool controlShown, bool newlineReturns) {
  echoed_ = echoed;
  controlShown_ = controlShown;
  newlineReturns_ = newlineReturns;
}

std::size_t KeyEcho::Form(std::uint8_t key, std::uint8_t (&echo)[2]) const {
  const bool control = key < 0x20 || key == 0x7F;
  if (control && controlShown_ && key != '\n' && key != '\t') {
    echo[0] = '^';
    echo[1] = static_cast<std::uint8_t>(key ^ 0x40);
    return 2;
  }
  echo[0] = key;
  return 1;
}

void KeyEcho::Follow(Screen& model, const std::uint8_t* bytes, std::size_t count) const {
  for (std::size_t at = 0; at < count; ++at) {
    std::uint8_t echo[2] = {};
    model.Show(echo, Form(bytes[at], echo), newlineReturns_);
  }
}

// A scroll that the library's echo brings may draw a frame before the
// last key (the model's scroll watcher); the echo then waits only for
// what came after that frame.
bool KeyEcho::Draw(Screen& model, Screen& shown, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t at = 0; at < count; ++at) {
    std::uint8_t echo[2] = {};
    const std::size_t length = Form(bytes[at], echo);
    if (unechoed_ > 0) {
      --unechoed_;
      model.Show(echo, length, newlineReturns_);
      waiting_ = true;
    } else {
      followingTerminal_ = true;
      model.Show(echo, length, newlineReturns_);
      shown.Show(echo, length, newlineReturns_);
      followingTerminal_ = false;
    }
  }
  return waiting_;
}

}  // namespace kbdvio32
