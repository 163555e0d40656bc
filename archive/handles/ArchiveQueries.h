#pragma once
// Settings and queries of one archive by handle. Each holds the archive through a
// reference (most through an ArchiveLock); an invalid handle gives false, 0 (4096 for
// the sector size) or an empty text.

#include "archive/handles/ArchiveHandle.h"
#include "core/base/Types.h"

struct HSFILERecord;

using Halvorne::u16;
using Halvorne::u32;
using Halvorne::u64;
using Halvorne::u8;

[[nodiscard]] bool SFileGetArchivePriority(ArchiveHandle archive, u32* out);
[[nodiscard]] bool SFileGetArchiveName(ArchiveHandle archive, char* buffer, u32 size);
[[nodiscard]] bool SFileGetArchiveDisplayName(ArchiveHandle archive, char* buffer, u32 size);
[[nodiscard]] u16 SFileGetArchiveLocale(ArchiveHandle archive);
void SFileSetArchiveLocale(ArchiveHandle archive, u16 locale);
void SFileSetArchivePlatform(ArchiveHandle archive, u8 platform);
[[nodiscard]] bool SFileGetChecksumFlags(ArchiveHandle archive, u32* out);
[[nodiscard]] bool SFileSetChecksumFlags(ArchiveHandle archive, u32 flags);
void SFileSetCompressionList(ArchiveHandle archive, u32 count, const u16* pairs);
[[nodiscard]] u32 SFileGetArchiveUserValue(ArchiveHandle archive);
void SFileSetArchiveUserValue(ArchiveHandle archive, u32 value);
[[nodiscard]] bool SFileEnableArchive(ArchiveHandle archive, bool enable);
bool SFileHasArchiveStream(ArchiveHandle archive, bool* out);
[[nodiscard]] bool SFileIsArchiveView(ArchiveHandle archive, bool* out);
[[nodiscard]] bool SFileArchiveHasTables(ArchiveHandle archive);
[[nodiscard]] u32 SFileGetArchiveBlockCount(ArchiveHandle archive);
[[nodiscard]] u64 SFileGetArchiveSize(ArchiveHandle archive);

[[nodiscard]] bool SFileGetArchiveStreamHandle(ArchiveHandle archive, HSFILERecord** out);
[[nodiscard]] bool SFileGetArchiveHeaderPosition(ArchiveHandle archive, u64* out);
[[nodiscard]] u32 SFileGetArchiveSectorSize(ArchiveHandle archive);
[[nodiscard]] u32 SFileGetArchiveHeaderSize(ArchiveHandle archive);
[[nodiscard]] u32 SFileGetArchiveChunkSize(ArchiveHandle archive);
[[nodiscard]] u32 SFileGetArchiveCreateChunkSize(ArchiveHandle archive);
[[nodiscard]] u32 SFileGetArchiveFormatVersion(ArchiveHandle archive);
[[nodiscard]] bool SFileReopenArchiveFile(ArchiveHandle archive);
// Bounded copy turning '/' into '\', always terminated (a null or empty buffer is left alone).
void CopyPathBackslashes(const char* source, char* buffer, u32 size);
