#pragma once
// The archive header and the user-data header as stored (little-endian). Every
// position in the header counts from the header's own position in the file.
//
// Version 0 stores 32 bytes, 1 stores 44, 2 stores 68 and 3 stores 208 (with the MD5
// of its first 192 bytes at the end). The archive record keeps the full 208-byte
// image; values older versions do not store are derived when the archive opens.

#include "archive/format/ByteOrder.h"

namespace System_Vorna::Header
{
using Halvorne::u32;

constexpr u32 kMagic = 0x1A514E56u;         // "VNQ\x1A"
constexpr u32 kUserDataMagic = 0x1B514E56u; // "VNQ\x1B"
constexpr u32 kUserDataHeaderSize = 12;
constexpr u32 kImageSize = 208;
constexpr u32 kDigestedBytes = 192;
constexpr u32 kSearchStep = 512;

constexpr u32 kSizeV0 = 32;
constexpr u32 kSizeV1 = 44;
constexpr u32 kSizeV2 = 68;
constexpr u32 kSizeV3 = 208;

// Field offsets.
enum Offset : u32
{
    OFFSET_MAGIC = 0,
    OFFSET_HEADER_SIZE = 4,
    OFFSET_ARCHIVE_SIZE32 = 8,
    OFFSET_VERSION = 12,
    OFFSET_SECTOR_SHIFT = 14,
    OFFSET_HASH_POS = 16,
    OFFSET_BLOCK_POS = 20,
    OFFSET_HASH_COUNT = 24,
    OFFSET_BLOCK_COUNT = 28,
    OFFSET_HIBLOCK_POS = 32,
    OFFSET_HASH_POS_HIGH = 40,
    OFFSET_BLOCK_POS_HIGH = 42,
    OFFSET_ARCHIVE_SIZE64 = 44,
    OFFSET_BET_POS = 52,
    OFFSET_HET_POS = 60,
    OFFSET_HASH_STORED = 68,
    OFFSET_BLOCK_STORED = 76,
    OFFSET_HIBLOCK_STORED = 84,
    OFFSET_HET_STORED = 92,
    OFFSET_BET_STORED = 100,
    OFFSET_RAW_CHUNK = 108,
    OFFSET_BLOCK_MD5 = 112,
    OFFSET_HASH_MD5 = 128,
    OFFSET_HIBLOCK_MD5 = 144,
    OFFSET_BET_MD5 = 160,
    OFFSET_HET_MD5 = 176,
    OFFSET_HEADER_MD5 = 192,
};

// The stored size of a header of the given format version.
[[nodiscard]] constexpr u32 SizeForVersion(u32 version)
{
    return version == 0 ? kSizeV0 : version == 1 ? kSizeV1 : version == 3 ? kSizeV3 : kSizeV2;
}
} // namespace System_Vorna::Header
