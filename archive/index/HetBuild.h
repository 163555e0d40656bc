#pragma once
// The HET/BET form in memory: the BET built from the archive's entries and the HET
// built from a list of names looked up in the classic hash table.

#include "archive/handles/Archive.h"

namespace System_Vorna
{
[[nodiscard]] bool BuildBetForArchive(Archive* archive, bool freeEntries);
// Names one a line (CR, LF or ';' separate them); null text reads "(listfile)"
// through its hook. A listed name without a hash entry fails the build, except the
// special files "(signature)", "(listfile)" and "(attributes)", which are indexed
// whenever the hash table has them, listed or not.
[[nodiscard]] bool BuildHetFromListfile(Archive* archive, const char* text, u32 length, bool freeHashes);
} // namespace System_Vorna
