// The texts and the layout that the help screen and every phase of the run
// share: status rows are a label at column 1, a number at column 40 and a
// closing word at column 60 of the cursor's row.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr std::uint8_t NumberColumn = 40;
inline constexpr std::uint8_t ClosingColumn = 60;

// 79 asterisks and a line end.
void StarLine();
// A text written at the cursor, without a line end.
void Say(std::string_view text);
// A text and a line end.
void SayLine(std::string_view text);
// Moves to a column of the cursor's row.
void GoToColumn(std::uint8_t column);
