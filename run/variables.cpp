/*
 * Holds the run's shared state, given its starting values once per process; nothing here resets
 * the counts.
 */
#include "run/variables.h"

bool ShowProgress = true;
bool ReadOnlyFound = false;
ShortString WorkDir;
std::int32_t FileCount = 0;
std::int32_t ReadOnlyCount = 0;
std::int32_t TotalCount = 0;
std::int32_t RenameFailures = 0;
std::int32_t ReadOnlyKept = 0;
std::uint16_t FirstSearchResult = 0;
std::uint16_t LastSearchResult = 0;
// Starts as six blanks, not as an empty name.
ShortString PreviousName = MakeShort("      ");
SearchEntry FoundEntry;
ULONG AttrValue = 0;
FileVar ProtocolList;
FileVar ReadOnlyList;
FileVar AttrFileVar;
FileVar RenameFileVar;
