#pragma once
// Creating archives: a new archive file by path (plain, or prepared by the file API
// with preallocation), or a new archive on a stream the caller opened. A new archive
// has empty tables (0x10000 hash entries), its header written, a write-cache backup
// beside it, and the close callback that writes its changes when the last reference
// goes. Any backup left at the path by an earlier archive is deleted first, so it can
// never be restored onto the new one.

#include "archive/handles/ArchiveHandle.h"
#include "core/base/Types.h"
#include "core/file/FileApi.h"

struct HSFILERecord;

namespace System_Vorna
{
using Halvorne::i32;
using Halvorne::u32;
using Halvorne::u64;
using Halvorne::u8;

// Stored layout: 28 bytes, little-endian, the fields at 0, 4, 8, 9, 12, 16 and 20.
#pragma pack(push, 4)
struct ArchiveCreateParams
{
    u32 sectorSize = 0x4000;
    u32 reserved = 0;        // copied into the record, not used
    u8 compressTables = 0;   // tables are stored compressed
    u8 extendedFormat = 0;   // a version-3 archive
    u8 padding[2] = {};
    i32 rawChunkSize = 0;    // one MD5 per chunk of stored table data, and version 3
    u8 truncate = 1;         // the file size is set when the changes are written
    u8 padding2[3] = {};
    u64 minimumArchiveSize = 0; // the file is never cut below it
};
#pragma pack(pop)
static_assert(sizeof(ArchiveCreateParams) == 28);

struct ArchiveCreateRecord
{
    u32 priority = 0;
    u32 userDataSize = 0;
    u32 fileOpenFlags = 0; // the caller sets it
    ArchiveCreateParams params;
    Halvorne::File::PreallocateParams preallocate;
};

// Sector sizes the reader accepts: a power of two from 512 to 512 << 16.
[[nodiscard]] bool IsValidSectorSize(u32 sectorSize);
} // namespace System_Vorna

// The file must not exist yet (it is created exclusively); *out = 0 first.
[[nodiscard]] bool SFileCreateArchive(const char* path, Halvorne::u32 priority, Halvorne::u32 userDataSize,
                                      ArchiveHandle* out, const System_Vorna::ArchiveCreateParams* params);
// The preallocation's status goes to record->preallocate.status (2 when the file was
// made by opening it, the preallocation's own status otherwise).
[[nodiscard]] bool SFileCreateArchiveEx(const char* path, ArchiveHandle* out,
                                        System_Vorna::ArchiveCreateRecord* record);
[[nodiscard]] bool CreateArchiveOnFile(HSFILERecord* file, const char* name, Halvorne::u32 priority,
                                       Halvorne::u32 userDataSize, ArchiveHandle* out,
                                       const System_Vorna::ArchiveCreateParams* params);
