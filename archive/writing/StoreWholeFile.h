#pragma once
// Stores a buffer as one whole, uncompressed file of an archive in a single step: the
// entry made, its space taken, its bytes written, the entry finished; a failure takes
// the entry, its hash slot and its space back. Nothing passes the checksum layer, so
// the entry gets no CRC32 or MD5. The archive's mutex is held and its modification has
// begun.

#include "archive/handles/Archive.h"

namespace System_Vorna
{
[[nodiscard]] bool StoreWholeFile(Archive* archive, const char* name, const u8* data, u32 size);
} // namespace System_Vorna
