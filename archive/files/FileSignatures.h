#pragma once
// Expected digests registered by name (the checksum layer compares a file's data with
// them while verify-on-read is on) and finding entries by their MD5.

#include "archive/handles/ArchiveHandle.h"
#include "core/base/Types.h"

// Registers the digest for the archive file the name finds in all archives.
[[nodiscard]] bool SetFileSignature(const char* name, const Halvorne::u8 digest[16]);
[[nodiscard]] bool SFileIsFileSigned(const char* name);
// Clears every entry's signature-registered flag in every open archive but views.
void SFileClearFileSignatures();
// *from all ones: a block with that MD5 (-1 when none); otherwise the first block with
// that MD5 at or after *from in index order, else the last of them.
[[nodiscard]] Halvorne::i32 SFileFindBlockByMD5(ArchiveHandle archive, const Halvorne::u8 md5[16],
                                                const Halvorne::u32* from);
