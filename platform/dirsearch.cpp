// Directory search and file attributes over DosFindFirst, DosFindNext,
// DosFindClose, DosQueryFileInfo, DosQueryPathInfo and DosSetPathInfo; the
// current directory over DosQueryCurrentDir, and its write-back over
// DosResetBuffer.
// Which entries a search delivers and what an attribute word means on this
// host is the host layer's matter (host/find.cpp, host/filestatus.h);
// the attribute query of a name a search has just delivered is answered
// from that search (host/foundentry.h).
#include "platform/dirsearch.h"

#include <cstring>

#include "host/foundentry.h"

thread_local ULONG DirResult = 0;

namespace {

constexpr ULONG SearchBufferSize = sizeof(FILEFINDBUF3);
static_assert(SearchBufferSize == 285);

// After a step: a failure or no entry closes the search and leaves the
// entry as it was; otherwise the entry takes the step's data.
ULONG Finish(ULONG result, ULONG count, SearchEntry& entry) {
  DirResult = result;
  if (result != NO_ERROR || count == 0) {
    if (DirResult == NO_ERROR) DirResult = ERROR_NO_MORE_FILES;
    EndSearch(entry);
    return DirResult;
  }
  const FILEFINDBUF3& found = entry.SearchBuffer;
  entry.Time =
      static_cast<std::uint32_t>(found.fdateLastWrite.Value) * 65536u + found.ftimeLastWrite.Value;
  entry.Size = static_cast<std::int32_t>(found.cbFile);
  entry.Attr = static_cast<std::uint8_t>(found.attrFile & 0xFF);
  // Straight into the entry's name: no short string made and copied.
  const std::size_t length = ::strnlen(found.achName, ShortStringMax);
  std::memcpy(entry.Name.Text, found.achName, length);
  entry.Name.Length = static_cast<std::uint8_t>(length);
  return DirResult;
}

}  // namespace

ULONG StartSearch(const ShortString& pattern, ULONG mask, SearchEntry& entry) {
  const ShortZ text = ZeroTerminated(pattern);
  DirResult = NO_ERROR;
  entry.SearchHandle = HDIR_CREATE;
  ULONG count = 1;
  const APIRET rc = DosFindFirst(text.Text, &entry.SearchHandle, mask, &entry.SearchBuffer,
                                 SearchBufferSize, &count, FIL_STANDARD);
  return Finish(rc, count, entry);
}

// The step asks the host only for the fields the entry keeps, its name
// straight into the entry's (host/foundentry.h): what DosFindNext would
// put there, without filling the whole SearchBuffer first.
ULONG ContinueSearch(SearchEntry& entry) {
  DirResult = NO_ERROR;
  host::FoundEntry found;
  DirResult = host::FindNextEntry(entry.SearchHandle, found, entry.Name.Text);
  if (DirResult != NO_ERROR) {
    EndSearch(entry);
    return DirResult;
  }
  entry.Time =
      static_cast<std::uint32_t>(found.fdateLastWrite.Value) * 65536u + found.ftimeLastWrite.Value;
  entry.Size = static_cast<std::int32_t>(found.cbFile);
  entry.Attr = static_cast<std::uint8_t>(found.attrFile & 0xFF);
  entry.Name.Length = found.cchName;
  return DirResult;
}

void EndSearch(SearchEntry& entry) {
  DosFindClose(entry.SearchHandle);
  entry.SearchHandle = 0;
}

namespace {

// The open, the query of the open handle and the close; apart, so that
// the answer from the search costs no more than its own few steps.
[[gnu::noinline]] ULONG ReadAttributesThroughOpen(FileVar& file, ULONG& attributes) {
  const ULONG keptMode = OpenMode;
  DirResult = NO_ERROR;
  OpenMode = OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE;
  OpenExisting(file);
  if (FileResult != NO_ERROR) {
    attributes = 0;
    DirResult = FileResult;
    OpenMode = keptMode;
    return DirResult;
  }
  FILESTATUS3 status{};
  DirResult = DosQueryFileInfo(file.Handle, FIL_STANDARD, &status, sizeof status);
  attributes = DirResult == NO_ERROR ? status.attrFile : 0;
  CloseFile(file);
  if (FileResult != NO_ERROR) DirResult = FileResult;
  OpenMode = keptMode;
  return DirResult;
}

}  // namespace

ULONG ReadAttributes(FileVar& file, ULONG& attributes) {
  // The entry a search step delivered a moment ago, by its bare name (the
  // scan's query): the host answers from that step's status and word
  // exactly as the open, the query and the close would, so nothing is
  // opened and no transfer buffer is taken. The variable stays bound and
  // not open, as after that close.
  if (file.State == FileState::Bound) {
    if (const host::FoundAttributes found = host::FoundEntryAttributes(View(file.Name));
        found.Answered) {
      attributes = found.Attributes;
      FileResult = found.Result;
      DirResult = found.Result;
      return DirResult;
    }
  }
  return ReadAttributesThroughOpen(file, attributes);
}

ULONG WriteAttributes(FileVar& file, ULONG attributes) {
  if (file.State == FileState::Unbound) {
    DirResult = ERROR_PATH_NOT_FOUND;
    return DirResult;
  }
  DirResult = NO_ERROR;
  const ShortZ name = ZeroTerminated(file.Name);
  FILESTATUS3 status{};
  DirResult = DosQueryPathInfo(name.Text, FIL_STANDARD, &status, sizeof status);
  if (DirResult != NO_ERROR) return DirResult;
  status.attrFile = attributes;
  DirResult = DosSetPathInfo(name.Text, FIL_STANDARD, &status, sizeof status, DSPI_WRTTHRU);
  return DirResult;
}

void ReadCurrentDir(std::uint8_t drive, ShortString& path) {
  ULONG number = drive;
  if (number == 0) {
    ULONG logical = 0;
    FileResult = DosQueryCurrentDisk(&number, &logical);
    if (FileResult != NO_ERROR) return;
  }
  BYTE text[256] = {};
  ULONG length = 250;
  FileResult = DosQueryCurrentDir(number, text, &length);
  if (FileResult != NO_ERROR) return;
  const char letter[3] = {static_cast<char>(0x40 + number), ':', '\\'};
  const auto* chars = reinterpret_cast<const char*>(text);
  path = JoinShort({letter, 3}, {chars, ::strnlen(chars, sizeof text)});
}

void WriteBackCurrentDir() { FileResult = DosResetBuffer(EveryFileOfProcess); }
