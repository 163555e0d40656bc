#pragma once
// The on-disk records of partial files, as plain bytes: the 24-byte trailer ("ptv3")
// behind a partial file's data and bitfield, and the 24-byte header ("PARTIAL1") of a
// split partial file's meta file. All numbers are little-endian.
//
// A partial file is data (size bytes), bitfield (B = ceil(ceil(size / chunk) / 8)
// bytes) and trailer: its length is size + B + 24. Every size here is computed in 64
// bits; a record whose values do not give a sound layout is refused.

#include "core/base/Types.h"

namespace Halvorne::Storage
{
constexpr u32 kTrailerSize = 24;
constexpr u32 kTrailerTag = 0x33767470; // "ptv3"
constexpr u32 kTrailerFormatVersion = 3;
constexpr u32 kMetaHeaderSize = 24;
// The most chunks a bitfield holds.
constexpr u64 kMaxChunkCount = 0x7FFFFFFFull;

struct PartialTrailer
{
    u32 tag = kTrailerTag;
    u32 formatVersion = kTrailerFormatVersion;
    u32 fileVersion = 0;
    u64 dataSize = 0;
    u32 chunkSize = 0;
};

// Chunks and bitfield bytes of a data size; false when the chunk size is 0 or the
// count does not fit a bitfield.
[[nodiscard]] bool ChunkLayout(u64 dataSize, u32 chunkSize, u64* chunks, u64* bitfieldBytes);

void EncodeTrailer(const PartialTrailer& trailer, u8 out[kTrailerSize]);
// Decodes without judging; IsTrailerValid judges.
[[nodiscard]] PartialTrailer DecodeTrailer(const u8 bytes[kTrailerSize]);
// Tag and format version match and the chunk size is not 0.
[[nodiscard]] bool IsTrailerValid(const PartialTrailer& trailer);
// A valid trailer that also fits a file of fileLength bytes: its chunk count fits a
// bitfield and fileLength is exactly data + bitfield + trailer.
[[nodiscard]] bool TrailerFitsLength(const PartialTrailer& trailer, u64 fileLength);
// The checks of an open file's trailer (HasPartialTrailer, TrailerMatches) on one
// already read: it carries the tag; and the tag, this data size and exactly this version.
[[nodiscard]] bool HasTrailerTag(const PartialTrailer& trailer);
[[nodiscard]] bool TrailerMatches(const PartialTrailer& trailer, u64 size, u32 version);
// The versions of a trailer and of the manifest agree when their magnitudes do.
[[nodiscard]] bool VersionsMatch(u32 a, u32 b);

struct MetaHeader
{
    u64 dataSize = 0;
    u32 fileVersion = 0;
    u32 chunkSize = 0;
};
void EncodeMetaHeader(const MetaHeader& header, u8 out[kMetaHeaderSize]);
// False unless the bytes start with "PARTIAL1".
[[nodiscard]] bool DecodeMetaHeader(const u8 bytes[kMetaHeaderSize], MetaHeader* out);

// The tail test of an archive that ends in a partial file's bitfield and trailer: the
// bytes are the file's tail from some start to its end (fileSize). True when the
// trailer says the file is whole: its data size is fileSize, or the bitfield in the
// tail (260 bytes in when the tail holds that much more, else at its start) has every
// chunk set. False when the tail does not hold the bytes it would need.
[[nodiscard]] bool IsTailComplete(const u8* tail, u64 tailSize, u64 fileSize);
} // namespace Halvorne::Storage
