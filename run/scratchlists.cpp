#include "run/scratchlists.h"

#include <array>
#include <cstring>

#include "host/os2.h"
#include "run/variables.h"

std::string_view CreateLists() {
  BindFile(ProtocolList, MakeShort(ProtocolListPath));
  CreateEmpty(ProtocolList);
  if (FileResult != NO_ERROR) return ProtocolListPath;
  BindFile(ReadOnlyList, MakeShort(ReadOnlyListPath));
  CreateEmpty(ReadOnlyList);
  if (FileResult == NO_ERROR) return {};
  // The protocol list made a moment ago is the run's own: it goes again.
  const ULONG failed = FileResult;
  CloseFile(ProtocolList);
  BindFile(ProtocolList, MakeShort(ProtocolListPath));
  EraseFile(ProtocolList);
  FileResult = failed;
  return ReadOnlyListPath;
}

void EraseLists() {
  BindFile(ProtocolList, MakeShort(ProtocolListPath));
  EraseFile(ProtocolList);
  BindFile(ReadOnlyList, MakeShort(ReadOnlyListPath));
  EraseFile(ReadOnlyList);
}

namespace {
// A table of the bytes a name may not hold, looked up once per byte of the
// name (std::string_view::find_first_of calls memchr once per byte).
using ByteTable = std::array<bool, 256>;
constexpr ByteTable TableOf(std::string_view bytes) {
  ByteTable table{};
  for (const char byte : bytes) table[static_cast<unsigned char>(byte)] = true;
  return table;
}
// What no name a search gives holds: NUL, / and \.
constexpr ByteTable UnlistedBytes = TableOf(std::string_view("\0/\\", 3));
// What no list line carries as part of a name: those, and what ends a line
// (CR, LF, Ctrl-Z).
constexpr ByteTable UncarriedBytes = TableOf(std::string_view("\0/\\\r\n\x1A", 6));

bool HoldsNone(std::string_view text, const ByteTable& refused) {
  for (const char byte : text) {
    if (refused[static_cast<unsigned char>(byte)]) return false;
  }
  return true;
}
}  // namespace

bool ListedName(std::string_view text) {
  return NamesAFile(text) && HoldsNone(text, UnlistedBytes);
}

bool CarriedName(const ShortString& name) {
  const std::string_view text = View(name);
  return NamesAFile(text) && HoldsNone(text, UncarriedBytes);
}

bool NextListName(FileVar& list, ShortString& name) {
  name.Length = 0;
  ReadLine(list, name);
  if (FileResult != NO_ERROR) return false;
  // The end of the data gives an empty line; an empty line inside a list
  // is a line like any other.
  return name.Length > 0 || !AtEnd(list);
}

// Behind the first dot that follows the leading F of FOUND; a name without
// FOUND in front keeps its name.
bool NewNameFor(const ShortString& name, std::string_view& newName) {
  const std::string_view text = View(name);
  if (!text.starts_with("FOUND")) {
    newName = text;
    return true;
  }
  const std::size_t dot = text.find('.', 1);
  if (dot == std::string_view::npos) return false;
  newName = text.substr(dot + 1);
  return true;
}

// Joined in place: no short string is made and copied on the way.
bool WorkPath(std::string_view name, ShortString& path) {
  const std::size_t directory = WorkDir.Length;
  if (!JoinFits(View(WorkDir), "\\", name)) return false;
  std::memcpy(path.Text, WorkDir.Text, directory);
  path.Text[directory] = '\\';
  if (!name.empty()) std::memcpy(path.Text + directory + 1, name.data(), name.size());
  path.Length = static_cast<std::uint8_t>(directory + 1 + name.size());
  return true;
}
