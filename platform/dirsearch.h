// Directory search and file attributes: one entry per search step, the
// attribute word of a file, the current directory of a drive.
#pragma once

#include <cstdint>

#include "host/os2.h"
#include "platform/files.h"
#include "platform/shortstring.h"

struct SearchEntry {
  std::uint8_t Attr = 0;
  std::uint32_t Time = 0;   // fdateLastWrite * 65536 + ftimeLastWrite
  std::int32_t Size = 0;
  ShortString Name;
  std::uint32_t SearchHandle = 0;
  // What DosFindFirst filled at the search's start; the steps after it
  // give the four fields above straight from the host (host/foundentry.h).
  FILEFINDBUF3 SearchBuffer = {};
};

// Result of the latest StartSearch, ContinueSearch, ReadAttributes or
// WriteAttributes of this thread.
extern thread_local ULONG DirResult;

ULONG StartSearch(const ShortString& pattern, ULONG mask, SearchEntry& entry);
ULONG ContinueSearch(SearchEntry& entry);
void EndSearch(SearchEntry& entry);
ULONG ReadAttributes(FileVar& file, ULONG& attributes);
ULONG WriteAttributes(FileVar& file, ULONG attributes);
// Outcome in FileResult; the path stays as it was on failure.
void ReadCurrentDir(std::uint8_t drive, ShortString& path);
// Writes the changes made in the current directory (the one ReadCurrentDir
// read) to its volume; outcome in FileResult.
void WriteBackCurrentDir();
