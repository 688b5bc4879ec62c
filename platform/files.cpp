// Files and error recording over DosOpen, DosRead, DosWrite and friends.
//
// Choices of this host:
// - OpenExisting reads nothing: the transfer buffer is filled at the first
//   read, and the file's length comes from the status the open took
//   (DosQueryFileInfo answers from it). An open made only to ask for the
//   attributes thus never reads the file's content.
// - Written lines are kept whole: a line that does not fit the buffer's
//   remaining room sends the buffer to the file first, so every buffer
//   written ends with a complete line. A buffer whose write fails part-way
//   stores nothing: the file is cut back to its length before that write,
//   so a full disk never leaves a torn last line that would read back as
//   another name. The failed buffer's bytes are not tried again.
// - AtEnd on a file variable that is unbound or not open answers true (it
//   records 206 or 6), so a loop that reads until the end stops when its
//   file could not be opened.
// - AtEnd answers true at the file's real end: a read that finds no more
//   data before the length the open took (the file was cut shorter since)
//   ends the file there.
// - BindFile, CreateEmpty or OpenExisting on a file variable that is still
//   open (after a CloseFile that failed) closes its handle, when one is
//   left, without writing, and releases its buffer.
// - A closed file variable's transfer buffer is kept for the next open of
//   any file variable instead of going back to the heap, so the attribute
//   query of every listed name costs no allocation; the first open still
//   allocates, and running out of memory there is a fault as ever.
// - A file variable whose handle was handed to DosClose, even when the
//   close failed, never uses that handle again: the host releases a
//   descriptor at every close, and its number may belong to another file
//   by now.
#include "platform/files.h"

#include <cstring>

#include "host/moves.h"

ULONG FileResult = 0;
ULONG OpenMode = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE;

namespace {

constexpr HFILE NoHandle = 0xFFFFFFFFu;
constexpr char CarriageReturn = 0x0D;
constexpr char LineFeed = 0x0A;
constexpr char CtrlZ = 0x1A;
constexpr int EndOfData = -1;
constexpr int ReadFailed = -2;

// Records 206 or 6 and answers false unless the file variable is open.
bool IsOpen(const FileVar& file) {
  if (file.State == FileState::Unbound) {
    FileResult = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  if (file.State != FileState::Open) {
    FileResult = ERROR_INVALID_HANDLE;
    return false;
  }
  return true;
}

// Transfer buffers of closed file variables, kept for the next open: the
// scan opens a file variable for every listed name (the attribute query),
// and a buffer allocated and released each time would cost two heap calls
// per file. At most as many are kept as were ever open at once.
constexpr std::size_t SpareCapacity = 4;
char* SpareBuffers[SpareCapacity] = {};
std::size_t SpareCount = 0;

// A failed allocation is a fault for the entry, not a result code.
char* TakeBuffer() {
  if (SpareCount > 0) return SpareBuffers[--SpareCount];
  return new char[FileBufferSize];
}

void GiveBack(char* buffer) {
  if (buffer == nullptr) return;
  if (SpareCount < SpareCapacity) {
    SpareBuffers[SpareCount++] = buffer;
  } else {
    delete[] buffer;
  }
}

// Closes without writing and makes the variable bound and not open again.
void Discard(FileVar& file) {
  if (file.State == FileState::Open) {
    if (file.Handle != NoHandle) DosClose(file.Handle);
    GiveBack(file.Buffer);
  }
  file.State = FileState::Bound;
  file.Handle = 0;
  file.Buffer = nullptr;
  file.BufferFill = 0;
  file.BufferPos = 0;
  file.BufferStart = 0;
  file.FileLength = 0;
  file.Writing = false;
  file.EndMark = false;
}

// The opened file in the variable, with its buffer, in the role given.
void MakeOpen(FileVar& file, HFILE handle, char* buffer, bool writing, ULONG length) {
  file.State = FileState::Open;
  file.Handle = handle;
  file.Buffer = buffer;
  file.BufferFill = 0;
  file.BufferPos = 0;
  file.BufferStart = 0;
  file.FileLength = length;
  file.Writing = writing;
  file.EndMark = false;
}

// Reading: the next buffer from the file, once the current one is used up.
// No call is made at the file's end as the open found it.
int Refill(FileVar& file) {
  const ULONG next = file.BufferStart + file.BufferFill;
  if (next >= file.FileLength) return EndOfData;
  ULONG got = 0;
  if (const APIRET rc = DosRead(file.Handle, file.Buffer, FileBufferSize, &got); rc != NO_ERROR) {
    FileResult = rc;
    return ReadFailed;
  }
  // The file is shorter than it was at the open (cut by someone else): its
  // end is here, and AtEnd answers so.
  if (got == 0) {
    file.FileLength = next;
    return EndOfData;
  }
  file.BufferStart = next;
  file.BufferFill = got;
  file.BufferPos = 0;
  return NO_ERROR;
}

// The byte at the read position once the buffer is used up.
int PeekAfterRefill(FileVar& file) {
  if (const int rc = Refill(file); rc != NO_ERROR) return rc;
  return static_cast<unsigned char>(file.Buffer[file.BufferPos]);
}

// The byte at the read position, left unread; EndOfData or ReadFailed.
// Inline: a line is read a byte at a time.
[[gnu::always_inline]] inline int Peek(FileVar& file) {
  if (file.BufferPos < file.BufferFill) return static_cast<unsigned char>(file.Buffer[file.BufferPos]);
  return PeekAfterRefill(file);
}

// Writing: the buffer to the file. On failure the file is cut back to
// where it was, the buffer emptied and the write's code recorded. Apart
// from WriteLine, like StartWriting, so that a line that fits the buffer
// costs WriteLine no saved registers and no stack guard.
[[gnu::noinline]] bool Flush(FileVar& file) {
  if (file.BufferFill == 0) return true;
  ULONG put = 0;
  APIRET rc = DosWrite(file.Handle, file.Buffer, file.BufferFill, &put);
  if (rc == NO_ERROR && put == file.BufferFill) {
    file.BufferStart += put;
    file.BufferFill = 0;
    return true;
  }
  if (rc == NO_ERROR) rc = ERROR_DISK_FULL;
  if (put > 0) {
    ULONG position = 0;
    DosSetFileSize(file.Handle, file.BufferStart);
    DosSetFilePtr(file.Handle, static_cast<LONG>(file.BufferStart), FILE_BEGIN, &position);
  }
  file.BufferFill = 0;
  FileResult = rc;
  return false;
}

// A file variable that was reading starts writing at its read position.
[[gnu::noinline]] bool StartWriting(FileVar& file) {
  const ULONG position = file.BufferStart + file.BufferPos;
  if (position != file.BufferStart + file.BufferFill) {
    ULONG actual = 0;
    const APIRET rc = DosSetFilePtr(file.Handle, static_cast<LONG>(position), FILE_BEGIN, &actual);
    if (rc != NO_ERROR) {
      FileResult = rc;
      return false;
    }
  }
  file.Writing = true;
  file.EndMark = false;
  file.BufferStart = position;
  file.BufferFill = 0;
  file.BufferPos = 0;
  return true;
}

void Open(FileVar& file, ULONG attribute, ULONG openFlags, bool writing) {
  if (file.State == FileState::Unbound) {
    FileResult = ERROR_FILENAME_EXCED_RANGE;
    return;
  }
  Discard(file);
  char* buffer = TakeBuffer();
  const ShortZ name = ZeroTerminated(file.Name);
  HFILE handle = 0;
  ULONG action = 0;
  APIRET rc = DosOpen(name.Text, &handle, &action, 0, attribute, openFlags, OpenMode, nullptr);
  if (rc != NO_ERROR) {
    GiveBack(buffer);
    FileResult = rc;
    return;
  }
  ULONG length = 0;
  if (!writing) {
    FILESTATUS3 status{};
    rc = DosQueryFileInfo(handle, FIL_STANDARD, &status, sizeof status);
    if (rc == NO_ERROR) length = status.cbFile;
  }
  MakeOpen(file, handle, buffer, writing, length);
  FileResult = rc;
}

}  // namespace

void BindFile(FileVar& file, const ShortString& name) {
  Discard(file);
  file.Name.Length = name.Length;
  if (name.Length > 0) std::memmove(file.Name.Text, name.Text, name.Length);
  FileResult = NO_ERROR;
}

void CreateEmpty(FileVar& file) {
  Open(file, FILE_ARCHIVED, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS, true);
}

void OpenExisting(FileVar& file) {
  Open(file, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS, false);
}

void WriteLine(FileVar& file, const ShortString& text) {
  if (!IsOpen(file)) return;
  if (!file.Writing && !StartWriting(file)) return;
  const ULONG need = text.Length + 2u;
  if (file.BufferFill + need > FileBufferSize && !Flush(file)) return;
  char* at = file.Buffer + file.BufferFill;
  if (text.Length > 0) std::memcpy(at, text.Text, text.Length);
  at[text.Length] = CarriageReturn;
  at[text.Length + 1] = LineFeed;
  file.BufferFill += need;
  FileResult = NO_ERROR;
}

void ReadLine(FileVar& file, ShortString& destination) {
  if (!IsOpen(file)) return;
  file.EndMark = false;
  FileResult = NO_ERROR;
  if (file.Writing) {  // writing goes to the end: nothing lies behind
    destination.Length = 0;
    return;
  }
  int c = Peek(file);
  if (c == ReadFailed) return;
  if (c == EndOfData) {
    destination.Length = 0;
    return;
  }

  // Collect the line, through the buffer as far as it reaches, then from
  // the next one.
  std::size_t length = 0;
  bool collected = false;
  while (!collected) {
    if (file.BufferPos >= file.BufferFill) {
      c = PeekAfterRefill(file);
      if (c < 0) break;
    }
    // The bytes up to a line end, a Ctrl-Z or the 255th go over in one
    // copy: found with one memchr per byte that ends the collecting, each
    // looking only as far as the one before found.
    const char* bytes = file.Buffer;
    const ULONG pos = file.BufferPos;
    const ULONG room = static_cast<ULONG>(ShortStringMax - length);
    const ULONG end = file.BufferFill - pos < room ? file.BufferFill : pos + room;
    ULONG at = end;
    for (const char stop : {CarriageReturn, LineFeed, CtrlZ}) {
      if (const void* found = std::memchr(bytes + pos, stop, at - pos)) {
        at = static_cast<ULONG>(static_cast<const char*>(found) - bytes);
      }
    }
    std::memcpy(destination.Text + length, bytes + pos, at - pos);
    length += at - pos;
    if (at < end) {
      collected = true;
      if (bytes[at] == CtrlZ) {  // consumed; a line of it alone reads as itself
        ++at;
        if (length == 0) destination.Text[length++] = CtrlZ;
      }
    } else if (length == ShortStringMax) {
      collected = true;
    }
    file.BufferPos = at;
  }
  destination.Length = static_cast<std::uint8_t>(length);
  if (c == ReadFailed) return;

  // Go to the next line: skip the rest of this one, then one line end.
  c = Peek(file);
  while (c >= 0 && c != CarriageReturn && c != LineFeed && c != CtrlZ) {
    ++file.BufferPos;
    c = Peek(file);
  }
  if (c == CarriageReturn) {
    ++file.BufferPos;
    c = Peek(file);
    if (c == LineFeed) {
      ++file.BufferPos;
      c = Peek(file);
    }
  } else if (c == LineFeed) {
    ++file.BufferPos;
    c = Peek(file);
  }
  if (c == CtrlZ) file.EndMark = true;
}

bool AtEnd(FileVar& file) {
  if (!IsOpen(file)) return true;
  if (file.EndMark) return true;
  FileResult = NO_ERROR;
  if (file.Writing) return true;
  return file.BufferPos >= file.BufferFill && file.BufferStart + file.BufferFill >= file.FileLength;
}

void CloseFile(FileVar& file) {
  if (!IsOpen(file)) return;
  if (file.Writing && !Flush(file)) return;
  const HFILE handle = file.Handle;
  file.Handle = NoHandle;
  if (const APIRET rc = DosClose(handle); rc != NO_ERROR) {
    FileResult = rc;
    return;
  }
  GiveBack(file.Buffer);
  file.Buffer = nullptr;
  Discard(file);
  FileResult = NO_ERROR;
}

void RenameFile(FileVar& file, const ShortString& newName) {
  if (file.State == FileState::Unbound) {
    FileResult = ERROR_FILENAME_EXCED_RANGE;
    return;
  }
  const ShortZ from = ZeroTerminated(file.Name);
  const ShortZ to = ZeroTerminated(newName);
  FileResult = DosMove(from.Text, to.Text);
}

void EraseFile(FileVar& file) {
  if (file.State == FileState::Unbound) {
    FileResult = ERROR_FILENAME_EXCED_RANGE;
    return;
  }
  const ShortZ name = ZeroTerminated(file.Name);
  FileResult = DosDelete(name.Text);
}

std::int32_t MendCutMoves(const ShortString& directory) {
  const ShortZ name = ZeroTerminated(directory);
  ULONG left = 0;
  FileResult = host::MendMoves(name.Text, &left);
  return static_cast<std::int32_t>(left);
}
