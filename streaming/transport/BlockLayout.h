#pragma once
// The remote layout of a streamed file. With an MD5 block size M, the data is cut into
// blocks of M bytes (the last one shorter), each followed by the 32 hexadecimal digits
// of its MD5; data byte x lies at remote position x + (x div M) * 32. With a split size
// S the remote stream is cut into parts "<path>.<n>" of P = S + (S div M) * 32 bytes;
// with S = 0 it is one file under the path. Without a block size the file is stored
// plainly under its path. When S is not a multiple of M the cuts fall inside blocks:
// a block (or its digest) then begins in one part and ends in the next.
//
// A fetch of a data range asks each part it touches for the whole blocks (with their
// digests) that hold the range, checks the digests and copies each part's data to its
// own place in the caller's buffer.

#include "core/base/Types.h"

#include <string>
#include <vector>

namespace Halvorne::Streaming::Transport
{
constexpr u32 kDigestTextSize = 32;
// The largest file size a manifest may give (2^48 bytes); layouts beyond it are refused
// so that no remote position can wrap.
constexpr u64 kMaxStreamedFileSize = u64{1} << 48;

// The transport parameters of a file: bytes of data per MD5 block, data bytes per
// split part (0: none).
struct BlockFormat
{
    int md5size = 0;
    int splitsize = 0;
};

// Whether a format can be fetched: md5size above 0, splitsize 0 or above.
[[nodiscard]] bool IsValidBlockFormat(const BlockFormat& format);
// The remote bytes of one split part, S + (S div M) * 32 (0 without parts); and whether
// the cuts between parts fall inside blocks. For a valid format.
[[nodiscard]] u64 PartLength(const BlockFormat& format);
[[nodiscard]] bool PartsCutBlocks(const BlockFormat& format);

// One request of a fetch: the remote positions [first, last] of the file name, whose
// data (digests removed) begins at data position dataStart of the streamed file (where
// parts cut blocks: that of the block its first byte lies in).
struct PartRequest
{
    std::string name;
    u64 first = 0;
    u64 last = 0;
    u64 dataStart = 0;
    // How far into its block (data and digest) first lies: 0 unless parts cut blocks.
    u64 blockOffset = 0;

    [[nodiscard]] u64 Length() const { return last - first + 1; }
};

// The requests that bring the data range [offset, offset + size) of a file of fileSize
// bytes stored under path in the given format (null: plainly). False when the range is
// empty or outside the file, the format is invalid or the file too large.
[[nodiscard]] bool PlanParts(const BlockFormat* format, const std::string& path, u64 fileSize, u64 offset,
                             u64 size, std::vector<PartRequest>& parts);

// Turns the data range [first, last] into the remote range of its whole blocks with
// their digests (the last block ends at fileSize - 1); returns how far first lay into
// its block. md5size must be above 0 and last below fileSize.
u64 WidenToBlocks(u64& first, u64& last, int md5size, u64 fileSize);

// Reads 32 hexadecimal characters into 16 bytes; other characters count as 0.
void DecodeHexDigest(u8 digest[16], const char* text);

// Checks the records of body from record index checked on, and advances checked past
// those that matched: whole records only, or with all also the short last one (the
// body is then complete). False at the first mismatch, and with all for a last record
// that holds no data byte.
[[nodiscard]] bool VerifyRecordsFrom(const std::string& body, int md5size, size_t& checked, bool all);
// The data bytes of a body of records of size bytes (digests left out).
[[nodiscard]] u64 BlockDataSize(u64 size, int md5size);
// Copies count data bytes of a checked body of records, from data byte skip on, to out
// (which may lie in the body, before what it copies).
void CopyBlockData(const std::string& body, int md5size, u64 skip, u8* out, u64 count);
// The same from records that start at records.
void CopyBlockData(const char* records, int md5size, u64 skip, u8* out, u64 count);

// Checks every block of a body of records (M data bytes and 32 digest characters; the
// last record may hold fewer data bytes) and moves the data together at the start of
// the body, which is cut to the data. False for an empty body, a mismatch, or a last
// record that holds no data byte.
[[nodiscard]] bool VerifyBlocks(std::string& body, int md5size);
} // namespace Halvorne::Streaming::Transport
