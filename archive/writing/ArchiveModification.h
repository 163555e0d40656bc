#pragma once
// Changing an archive's entries while it is open: the start of a modification (the
// write-cache backup, the free-space tracker, the special files removed, the header's
// magic zeroed so a half-written archive is never taken for a sound one, the close
// callback that writes the changes back), the hash table's growth on insert, its
// rebuild from the name list, and removing an entry. All run with the archive's
// recursive mutex held (ArchiveLock).
//
// The backup writer and the close callback live in the creation area above this one;
// it installs them here at start-up (SetModificationHooks).

#include "archive/handles/Archive.h"

namespace System_Vorna
{
using BackupWriter = bool (*)(Archive* archive);
using ChangesWriter = bool (*)(Archive* archive);
void SetModificationHooks(BackupWriter backup, ChangesWriter closeCallback);
[[nodiscard]] ChangesWriter GetChangesWriter();

constexpr u32 kMaxStoredNameLength = 1023;

// False for an archive not opened writable (flag 0x10), or when the backup or the
// header's first write fails (nothing is changed then).
[[nodiscard]] bool BeginArchiveModification(Archive* archive);
// Removes name's entry (hashIndex -1: looked up); false when it has none.
[[nodiscard]] bool RemoveFileEntry(Archive* archive, const char* name, long hashIndex);
// Places {name, entry} at the first free slot of its chain (growing the table once
// when it is full) and appends entry at blockIndex; false when it finds no slot.
[[nodiscard]] bool InsertHashEntry(Archive* archive, const char* name, const BlockEntry& entry, u32 blockIndex);
// A new table of newCount (a power of two) entries from the named entries of the old;
// false (the old table unchanged) when a used entry has no known name or no room.
[[nodiscard]] bool RebuildHashTable(Archive* archive, u32 newCount);
// Takes back an entry InsertHashEntry placed last (a creation that failed after it).
void UndoInsertHashEntry(Archive* archive, const char* name, u32 blockIndex);
// Normalises name ('/' to '\') into out; false when it is longer than 1023 bytes.
[[nodiscard]] bool NormaliseStoredName(const char* name, char (&out)[kMaxStoredNameLength + 1]);
} // namespace System_Vorna
