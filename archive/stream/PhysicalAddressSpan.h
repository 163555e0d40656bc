#pragma once
// Maps a logical range of a file to the stored byte range it occupies, through the
// layers of its stream (streaming storage asks this to know which bytes to fetch). A
// stack without a mapping layer leaves the range as it is.

#include "core/base/Types.h"

struct HSFILERecord;

[[nodiscard]] bool SFileGetPhysicalAddressSpan(HSFILERecord* file, Halvorne::u64* offset, Halvorne::u32* amount,
                                               bool requireLocal);
