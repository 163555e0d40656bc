#pragma once
// The in-memory file entry of an archive (one per block index) and of a stream: where
// a file's bytes are, how they are stored, and what "(attributes)" says of them.
// Positions count from the archive header.

#include "core/base/Types.h"

namespace System_Vorna
{
using Halvorne::u16;
using Halvorne::u32;
using Halvorne::u64;
using Halvorne::u8;

constexpr u32 kFileExists = 0x80000000u;

struct BlockEntry
{
    u64 filePosition = 0;
    u64 storedSize = 0;
    u64 fileSize = 0;
    u32 flags = 0;
    u64 fileTime = 0;
    u32 crc32 = 0;
    u8 md5[16] = {};
    u8 signatureRegistered = 0;
    u8 patch = 0;
};
} // namespace System_Vorna
