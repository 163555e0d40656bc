#pragma once
// Copying a file into an archive: fast (the stored bytes unchanged, when both archives
// store sectors of one size and the file is not encrypted) or slow (the contents read
// and written anew). A copy that stops early deletes its half-written target.

#include "archive/handles/ArchiveHandle.h"
#include "core/base/Types.h"

struct HSFILERecord;

[[nodiscard]] bool SFileCopyFile(HSFILERecord* source, ArchiveHandle target, const char* name, Halvorne::u32 flags,
                                 Halvorne::u64 startOffset);
[[nodiscard]] bool SFileCopyFileFast(HSFILERecord* source, ArchiveHandle target, const char* name,
                                     Halvorne::u32 flags, Halvorne::u64 startOffset);
[[nodiscard]] bool SFileCopyFileSlow(HSFILERecord* source, ArchiveHandle target, const char* name,
                                     Halvorne::u32 flags, Halvorne::u64 startOffset);
[[nodiscard]] bool InternalCopyFileSlow(HSFILERecord* source, ArchiveHandle target, const char* name,
                                        Halvorne::u32 flags, bool copyTime, Halvorne::u64 startOffset);
[[nodiscard]] bool CanCopyFileFast(HSFILERecord* source, ArchiveHandle target, Halvorne::u32 flags,
                                   Halvorne::u64 startOffset);

namespace System_Vorna
{
[[nodiscard]] bool CopyFileFast(HSFILERecord* source, ArchiveHandle target, const char* name, Halvorne::u32 flags);
} // namespace System_Vorna
