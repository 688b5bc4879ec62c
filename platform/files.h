// Files and error recording: file variables bound to names, text lines with
// CR LF line ends through a 32760-byte transfer buffer. No operation raises
// or shows a message: each records its outcome in FileResult.
#pragma once

#include <cstdint>

#include "host/os2.h"
#include "platform/shortstring.h"

inline constexpr ULONG FileBufferSize = 32760;

enum class FileState : std::uint8_t { Unbound, Bound, Open };

// A file variable. While open it holds its handle and a transfer buffer of
// FileBufferSize bytes, in one of two roles: reading (Buffer[0] is the
// byte at file offset BufferStart, BufferFill bytes are valid, BufferPos is
// the next to read) or writing (BufferFill bytes wait to go to file offset
// BufferStart). A handle whose close was tried is never used again.
struct FileVar {
  FileState State = FileState::Unbound;
  ShortString Name;
  HFILE Handle = 0;
  char* Buffer = nullptr;  // FileBufferSize bytes while open
  ULONG BufferFill = 0;    // valid bytes (reading) or unwritten bytes (writing)
  ULONG BufferPos = 0;     // read position inside Buffer
  ULONG BufferStart = 0;   // file offset of Buffer[0]
  ULONG FileLength = 0;    // reading: the file's length at the open
  bool Writing = false;    // the buffer is in the writing role
  bool EndMark = false;    // a Ctrl-Z stopped the latest read
};

extern ULONG FileResult;  // outcome of the latest file operation
extern ULONG OpenMode;    // access and sharing for opens, 0x42 at start

void BindFile(FileVar& file, const ShortString& name);
void CreateEmpty(FileVar& file);
void OpenExisting(FileVar& file);
void WriteLine(FileVar& file, const ShortString& text);
void ReadLine(FileVar& file, ShortString& destination);
bool AtEnd(FileVar& file);
void CloseFile(FileVar& file);
void RenameFile(FileVar& file, const ShortString& newName);
void EraseFile(FileVar& file);
// Files that a move cut short by a kill left under the host's own names in
// the directory (a full path) get a name of theirs back, replacing nothing
// (host/moves.h); the number that stay as they are, their names taken.
std::int32_t MendCutMoves(const ShortString& directory);
