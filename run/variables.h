// The run's variables: program-wide state that every phase reads and
// writes. Names found pass between the phases only through the scratch
// lists on drive C:, never through memory.
#pragma once

#include <cstdint>

#include "host/os2.h"
#include "platform/dirsearch.h"
#include "platform/files.h"
#include "platform/shortstring.h"

extern bool ShowProgress;
extern bool ReadOnlyFound;
extern ShortString WorkDir;
extern std::int32_t FileCount;
extern std::int32_t ReadOnlyCount;
extern std::int32_t TotalCount;
// Work the run could not do: listed files whose rename failed for another
// reason than a taken new name, and whose read-only bit stays.
extern std::int32_t RenameFailures;
extern std::int32_t ReadOnlyKept;
extern std::uint16_t FirstSearchResult;
extern std::uint16_t LastSearchResult;
extern ShortString PreviousName;
extern SearchEntry FoundEntry;
extern ULONG AttrValue;
extern FileVar ProtocolList;
extern FileVar ReadOnlyList;
extern FileVar AttrFileVar;
extern FileVar RenameFileVar;
