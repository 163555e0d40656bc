#pragma once
// The files an archive carries for the library itself: "(attributes)" (per-file CRC32,
// file time, MD5 and patch bit), "(patch_metadata)" (a text kept on request), and the
// per-file columns they fill. "(listfile)" is read by the name list (NameList.h).
//
// "(attributes)", little-endian: u32 version (100), u32 flags (1 CRC32, 2 file time,
// 4 MD5, 8 patch bits), then for d block entries the arrays whose flag is set, in that
// order: 4 x d, 8 x d, 16 x d bytes, and (d + 6) / 8 bytes of patch bits (most
// significant bit first), or 4 x d bytes in the older form.

#include "archive/handles/Archive.h"

#include <vector>

namespace System_Vorna
{
// Fills the columns from "(attributes)"; true when the archive has none. A streamed
// archive must have the file's bytes locally.
[[nodiscard]] bool ReadAttributesFile(Archive* archive, bool streamed);

void SetEntryFileTime(Archive* archive, u32 blockIndex, u64 value);
void SetEntryMd5(Archive* archive, u32 blockIndex, const u8 value[16]);
void SetEntryCrc(Archive* archive, u32 blockIndex, u32 value);
void SetEntryPatchFlag(Archive* archive, u32 blockIndex, bool value);
void SetEntrySignatureFlag(Archive* archive, u32 blockIndex, bool value);
// Whether the entry has a signature-registered flag to set: every entry of the classic
// tables has one, an entry of the HET and BET tables only when the archive keeps them.
[[nodiscard]] bool KeepsSignatureFlag(const Archive* archive, u32 blockIndex);
[[nodiscard]] bool GetEntrySignatureFlag(Archive* archive, u32 blockIndex);

// Loads "(patch_metadata)" once (with a NUL added); the loaded flag.
[[nodiscard]] bool LoadPatchMetadata(Archive* archive);
} // namespace System_Vorna

// The text with its NUL, copied into buffer (resized to fit).
[[nodiscard]] bool SFileGetPatchMetadata(ArchiveHandle archive, std::vector<Halvorne::u8>* buffer);
// Whether the "(attributes)" read found patch bits.
[[nodiscard]] bool SFileArchiveHasPatchBits(ArchiveHandle archive);
