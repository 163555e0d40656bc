#pragma once
// Search pieces shared by the search functions and Replace; not for other callers.

#include "core/base/Types.h"

namespace Halvorne::String::Detail
{
// FindWord from inside a text: from lies within the text that starts at start, so the
// character before from still counts against a match there. n counts from from.
const char* FindWordFrom(const char* start, const char* from, const char* word, u32 n, bool noCase);
} // namespace Halvorne::String::Detail
