#pragma once
// The places where later parts of the library (and streaming storage) plug into table
// loading: the compression container, repair on demand, "(attributes)" and
// "(listfile)", the name list check, and the locality of streamed ranges. Each hook is
// an atomic word: set it once at start-up; a null hook means the service is absent
// (a compressed table cannot be read, a damaged range cannot be repaired, the special
// file is skipped, every range is local).

#include "archive/handles/Archive.h"

namespace Halvorne::File
{
struct File;
}

namespace System_Vorna::Hooks
{
// Unpacks source into destination (capacity bytes); *written gets the count.
using Decompressor = bool (*)(u8* destination, u32 capacity, u32* written, const u8* source, u32 sourceLength);
// Packs in place (method pair 0x0002); *length is in and out. False leaves it whole.
using Compressor = bool (*)(u8* buffer, u32* length);
// Whether the stream's file is backed by streaming storage (a repair is possible).
using RepairableQuery = bool (*)(IOStream* stream);
// Repairs a damaged byte range of a file, the offset counting from the file's start:
// with writable storage behind it the range is marked remote, logged and reported to
// the repair callbacks (a 1006 record when the mark fails); otherwise the repair log
// says the storage file is read-only. The repair-on-demand area installs it.
using SectionRepairer = bool (*)(HSFILERecord* file, u64 offset, u32 length);
// Reads "(attributes)" into the archive's entries; false when it cannot.
using AttributesReader = bool (*)(Archive* archive);
// The text of the archive's "(listfile)" (malloc'd); false when it cannot be had,
// *missing telling whether the file does not exist in the archive.
using ListfileReader = bool (*)(Archive* archive, char** text, u32* length, bool* missing);
// Whether the archive's name list loads.
using NameListCheck = bool (*)(Archive* archive);
// Clears the local bits of a range of a streamed file so that it is fetched again;
// false when the file is not a streamed storage file.
using RangeRemoteMarker = bool (*)(Halvorne::File::File* file, u64 offset, u32 length, u32 flag);
// Restores the write-cache backup beside an archive file, if there is one.
using BackupRestorer = bool (*)(const char* path);
// 1 local, 0 not (streaming storage's answer for a streamed file).
using RangeLocality = int (*)(Halvorne::File::File* file, u64 position, u64 length);
// 1 when a file of the archive and its whole patch chain are local, 0 not, -1 when the
// file or its chain cannot be found (streaming storage walks the chain).
using ArchiveFileLocality = int (*)(u64 archiveHandle, const char* name);

void SetDecompressor(Decompressor hook);
void SetCompressor(Compressor hook);
void SetRepairableQuery(RepairableQuery hook);
void SetSectionRepairer(SectionRepairer hook);
void SetAttributesReader(AttributesReader hook);
void SetListfileReader(ListfileReader hook);
void SetNameListCheck(NameListCheck hook);
void SetRangeLocality(RangeLocality hook);
void SetArchiveFileLocality(ArchiveFileLocality hook);
void SetBackupRestorer(BackupRestorer hook);
void SetRangeRemoteMarker(RangeRemoteMarker hook);

[[nodiscard]] Decompressor GetDecompressor();
[[nodiscard]] Compressor GetCompressor();
[[nodiscard]] RepairableQuery GetRepairableQuery();
[[nodiscard]] SectionRepairer GetSectionRepairer();
[[nodiscard]] AttributesReader GetAttributesReader();
[[nodiscard]] ListfileReader GetListfileReader();
[[nodiscard]] NameListCheck GetNameListCheck();
[[nodiscard]] RangeLocality GetRangeLocality();
[[nodiscard]] ArchiveFileLocality GetArchiveFileLocality();
[[nodiscard]] BackupRestorer GetBackupRestorer();
[[nodiscard]] RangeRemoteMarker GetRangeRemoteMarker();
} // namespace System_Vorna::Hooks

// 1 when the byte range of the file is present locally (also when streaming storage
// does not run or the file is not streamed, and for length 0), 0 otherwise.
[[nodiscard]] int IsFileRangeLocal(Halvorne::File::File* file, Halvorne::u64 position, Halvorne::u64 length);
// Asks the streaming storage file behind a disk file to fetch the range again.
[[nodiscard]] bool MarkFileRangeRemote(Halvorne::File::File* file, Halvorne::u64 offset, Halvorne::u32 length,
                                       Halvorne::u32 flag);
// The section repair of the header and table checks (SectionRepairer); without the
// hook it only logs that the storage file is read-only and fails.
[[nodiscard]] bool RepairArchiveSection(HSFILERecord* file, Halvorne::u64 offset, Halvorne::u32 length);
// The disk file that the file layer of the handle's stream keeps, or null.
[[nodiscard]] Halvorne::File::File* SFileGetFileStreamFile(HSFILERecord* record);
