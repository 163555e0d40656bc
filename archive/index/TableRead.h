#pragma once
// Reading the archive's tables through its stream: the MD5 check against the header
// (only when the header's raw chunk size is positive), the repair path on a mismatch,
// and the classic and extended tables with their decryption and unpacking.

#include "archive/handles/Archive.h"

#include <memory>
#include <vector>

namespace System_Vorna
{
// Reads length bytes at position (header-relative); checks them against the header's
// MD5 at md5Offset when the raw chunk size is positive.
[[nodiscard]] bool ReadTableVerified(Archive* archive, u8* buffer, u64 position, u32 length, u32 md5Offset);
// The repair path for a range whose MD5 did not match.
[[nodiscard]] bool HandleLoadAndVerify(Archive* archive, u8* buffer, u64 position, u32 length,
                                       const u8 expected[16]);

// One classic table of expectedSize bytes into *table: storedSize bytes at position,
// decrypted with key and unpacked when they differ in size. Room is only taken for what
// the stored bytes can hold: bytes the file has, as they are, or the output of the
// decompressor, whose pages come as it produces them. *wasCompressed tells which.
[[nodiscard]] bool ReadClassicTable(Archive* archive, u64 position, u64 storedSize, u32 expectedSize, u32 key,
                                    u32 md5Offset, std::unique_ptr<u8[]>* table, bool* wasCompressed);

// One extended table (HET or BET): the prefix's signature is checked, the data after
// it decrypted and, when stored smaller than the prefix says, unpacked into data.
[[nodiscard]] bool ReadExtTable(Archive* archive, u64 position, u64 storedSize, u32 key, u32 signature,
                                u32 md5Offset, std::vector<u8>* data, bool* wasCompressed);
} // namespace System_Vorna
