// Short strings: every name, path and message of the program is a text of
// at most 255 single-byte characters with its length.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

inline constexpr std::size_t ShortStringMax = 255;

struct ShortString {
  std::uint8_t Length = 0;
  char Text[ShortStringMax] = {};
};

// The text, cut at 255 characters.
inline ShortString MakeShort(std::string_view text) {
  ShortString result;
  const std::size_t length = text.size() < ShortStringMax ? text.size() : ShortStringMax;
  if (length > 0) std::memcpy(result.Text, text.data(), length);
  result.Length = static_cast<std::uint8_t>(length);
  return result;
}

inline std::string_view View(const ShortString& text) {
  return {text.Text, text.Length};
}

// `text` into `into`: its length and its bytes, not the unused room
// behind them, which no reader of a short string looks at.
inline void CopyShort(ShortString& into, const ShortString& text) {
  into.Length = text.Length;
  if (text.Length > 0) std::memcpy(into.Text, text.Text, text.Length);
}

// Exact comparison: same length, same bytes.
inline bool SameText(const ShortString& text, std::string_view other) {
  return View(text) == other;
}

// Whether the texts joined stay within 255 characters, that is, whether
// JoinShort would keep all of them.
inline bool JoinFits(std::string_view first, std::string_view second,
                     std::string_view third = {}) {
  return first.size() + second.size() + third.size() <= ShortStringMax;
}

// The texts joined, cut at 255 characters.
inline ShortString JoinShort(std::string_view first, std::string_view second,
                             std::string_view third = {}) {
  ShortString result = MakeShort(first);
  for (std::string_view part : {second, third}) {
    const std::size_t room = ShortStringMax - result.Length;
    const std::size_t take = part.size() < room ? part.size() : room;
    if (take > 0) std::memcpy(result.Text + result.Length, part.data(), take);
    result.Length = static_cast<std::uint8_t>(result.Length + take);
  }
  return result;
}

// A zero-terminated copy of a short string, for the system calls. Only
// the text and its NUL are written: the calls read no further, and a copy
// made for every listed name need not clear 256 bytes first.
struct ShortZ {
  char Text[ShortStringMax + 1];
};
inline ShortZ ZeroTerminated(const ShortString& text) {
  ShortZ result;
  if (text.Length > 0) std::memcpy(result.Text, text.Text, text.Length);
  result.Text[text.Length] = '\0';
  return result;
}
