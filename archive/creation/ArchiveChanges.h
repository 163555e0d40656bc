#pragma once
// Writing an archive's changes back when its record is torn down (the close callback
// of a created or modified archive): the entries compacted, "(listfile)" and
// "(attributes)" written anew, the hash table rebuilt at the size the file count asks
// for, the HET and BET tables (version 3), the hash, block and high-block tables at
// the end, the header, the file cut to its size, and a flush. On success the
// write-cache backup is deleted; after a failure it is kept, so the next open puts the
// archive back as it was before the modification.

#include "archive/handles/Archive.h"

namespace System_Vorna
{
[[nodiscard]] bool WriteArchiveChanges(Archive* archive);
// The close callback: WriteArchiveChanges, then the backup's deletion on success.
[[nodiscard]] bool CloseModifiedArchive(Archive* archive);
// The hash table size for a count of files.
[[nodiscard]] u32 HashTableSizeFor(u64 files);
} // namespace System_Vorna
