// The echo of the keys the program reads from the terminal, as the
// terminal shows it: control keys as ^X where the terminal shows them so,
// the line end as its line end, in the default attribute at the cursor.
//
// A key read is echoed once, by whoever the terminal's settings leave it
// to. When the program waits for a key the terminal has its own settings
// back (kbdvio32/ownership.h) and echoes what is typed then itself; the
// screen model follows that echo, and so does the copy of what the
// terminal shows, so that no frame draws it again. Lines typed before the
// program waited were not echoed while the terminal's echo was off (or
// were echoed where the cursor was at the time, before the screen they
// now stand behind): their keys are echoed into the model where they are
// read, and the next frame draws them.
//
// When standard input is not the terminal, or the terminal does not echo,
// no key read shows on the screen, and the model shows none either.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kbdvio32/screen.h"

namespace kbdvio32 {

class KeyEcho {
 public:
  // At the library's start: whether the keys read are the terminal's and
  // it echoes them (`echoed`), whether it shows control keys as ^X
  // (`controlShown`), and whether it shows a line feed as CR LF.
  void Start(bool echoed, bool controlShown, bool newlineReturns);
  bool Echoed() const { return echoed_; }

  // Before a keyboard read, while the library draws the terminal: the
  // bytes of the lines typed ahead, which the terminal has not echoed, are
  // counted once since the program last wrote to the screen.
  bool TypedAheadUncounted() const { return echoed_ && !aheadCounted_; }
  void CountTypedAhead(std::size_t bytes) {
    unechoed_ = bytes;
    aheadCounted_ = true;
  }
  // The program wrote to the screen: lines typed from now on are counted
  // again at the next keyboard read.
  void OutputShown() { aheadCounted_ = false; }

  // Keys read, when Echoed(), while the terminal is not drawn on: the
  // model follows the terminal's echo.
  void Follow(Screen& model, const std::uint8_t* bytes, std::size_t count) const;
  // Keys read, when Echoed(), while the library draws the terminal: the
  // terminal's own echo is followed in the model and in `shown`, the copy
  // of what the terminal shows; the keys typed ahead are echoed into the
  // model only. True when some of the library's echo waits for the next
  // frame.
  bool Draw(Screen& model, Screen& shown, const std::uint8_t* bytes, std::size_t count);
  // A frame was drawn: the library's echo is on the terminal.
  void Drawn() { waiting_ = false; }
  // True while the terminal's own echo is followed: a scroll that it
  // makes is the terminal's own, made already.
  bool FollowingTerminal() const { return followingTerminal_; }

 private:
  // The bytes that the terminal shows for `key`; their count.
  std::size_t Form(std::uint8_t key, std::uint8_t (&echo)[2]) const;

  bool echoed_ = false;
  bool controlShown_ = false;
  bool newlineReturns_ = true;
  std::size_t unechoed_ = 0;  // bytes typed ahead whose echo the library draws
  bool aheadCounted_ = false;
  bool waiting_ = false;  // the library's echo is not on the terminal yet
  bool followingTerminal_ = false;
};

}  // namespace kbdvio32
