// Part requests, block widening and digest checks of the MD5-blocked remote layout.
#include "streaming/transport/BlockLayout.h"

#include "core/hash/HashHex.h"
#include "core/hash/HashMD5.h"

#include <algorithm>
#include <cstring>

namespace Halvorne::Streaming::Transport
{
bool IsValidBlockFormat(const BlockFormat& format)
{
    // Zero for splitsize means no parts, while zero for md5size would later be a divisor.
    return format.md5size > 0 && format.splitsize >= 0;
}

// The division counts only whole blocks in a part: with M = 4 and S = 10 the part is 10 + 2 * 32 =
// 74 bytes.
u64 PartLength(const BlockFormat& format)
{
    const u64 s = static_cast<u64>(format.splitsize);
    return s + s / static_cast<u64>(format.md5size) * kDigestTextSize;
}

bool PartsCutBlocks(const BlockFormat& format)
{
    // Cuts miss the blocks only if a part is a whole number of records: with M = 4, S = 8 gives 72
    // = 2 * 36, but S = 10 gives 74, which leaves 2.
    return format.splitsize > 0 && PartLength(format) % (static_cast<u64>(format.md5size) + kDigestTextSize) != 0;
}

// With M = 4 and a file of 10 bytes, data [5, 8] becomes [4, 9] and then remote [36, 105], and 1
// is returned.
u64 WidenToBlocks(u64& first, u64& last, int md5size, u64 fileSize)
{
    const u64 m = static_cast<u64>(md5size);
    const u64 into = first % m;
    const u64 firstBlock = first / m;
    u64 lastData = (last / m) * m + m - 1;
    // The file's last block may be short, so its digest follows the last real data byte rather
    // than a full block.
    if (lastData > fileSize - 1)
    {
        lastData = fileSize - 1;
    }
    first = firstBlock * (m + kDigestTextSize);
    last = lastData + (lastData / m + 1) * kDigestTextSize;
    return into;
}

bool PlanParts(const BlockFormat* format, const std::string& path, u64 fileSize, u64 offset, u64 size,
               std::vector<PartRequest>& parts)
{
    parts.clear();
    // The order matters: offset is known to be below fileSize before the subtraction, so it cannot
    // wrap.
    if (size == 0 || fileSize > kMaxStreamedFileSize || offset >= fileSize || size > fileSize - offset)
    {
        return false;
    }
    if (format == nullptr)
    {
        parts.push_back({path, offset, offset + size - 1, offset, 0});
        return true;
    }
    if (!IsValidBlockFormat(*format))
    {
        return false;
    }
    const u64 m = static_cast<u64>(format->md5size);
    const u64 record = m + kDigestTextSize;
    u64 first = offset;
    u64 last = offset + size - 1;
    WidenToBlocks(first, last, format->md5size, fileSize);
    if (format->splitsize == 0)
    {
        parts.push_back({path, first, last, (first / record) * m, 0});
        return true;
    }
    const u64 partLength = PartLength(*format);
    // Continuing that example with S = 10, remote [36, 105] gives bytes 36 to 73 of part 0 and 0
    // to 31 of part 1. Part 1 begins at remote 74, 2 bytes into block 2, so its dataStart is 8 and
    // its blockOffset 2.
    for (u64 n = first / partLength; n <= last / partLength; ++n)
    {
        const u64 partStart = n * partLength;
        const u64 from = first > partStart ? first : partStart;
        const u64 to = last < partStart + partLength - 1 ? last : partStart + partLength - 1;
        parts.push_back({path + "." + std::to_string(n), from - partStart, to - partStart, (from / record) * m,
                         from % record});
    }
    return true;
}

void DecodeHexDigest(u8 digest[16], const char* text)
{
    for (int i = 0; i < 16; ++i)
    {
        digest[i] = static_cast<u8>(Hash::HexDigitValue(text[2 * i]) << 4 | Hash::HexDigitValue(text[2 * i + 1]));
    }
}

namespace
{
// Records digested together: whole records share a length, so their MD5s run side by
// side.
constexpr size_t kBatch = 64;

bool DigestMatchesText(const Hash::MD5Digest& actual, const char* text)
{
    u8 expected[16];
    DecodeHexDigest(expected, text);
    return std::memcmp(actual.m_bytes, expected, sizeof expected) == 0;
}
} // namespace

bool VerifyRecordsFrom(const std::string& body, int md5size, size_t& checked, bool all)
{
    if (md5size <= 0)
    {
        return false;
    }
    const size_t m = static_cast<size_t>(md5size);
    const size_t record = m + kDigestTextSize;
    const size_t whole = body.size() / record;
    const u8* bytes = reinterpret_cast<const u8*>(body.data());
    while (checked < whole)
    {
        // With 100 whole records this makes one batch of 64 and one of 36.
        const size_t count = std::min(kBatch, whole - checked);
        const u8* data[kBatch];
        Hash::MD5Digest actual[kBatch];
        for (size_t i = 0; i < count; ++i)
        {
            data[i] = bytes + (checked + i) * record;
        }
        Hash::MD5Many(data, static_cast<u32>(m), static_cast<u32>(count), actual);
        for (size_t i = 0; i < count; ++i)
        {
            if (!DigestMatchesText(actual[i], body.data() + (checked + i) * record + m))
            {
                // checked then names the bad record, so a caller can still use all data before it.
                checked += i; // the records before this one matched
                return false;
            }
        }
        checked += count;
    }
    const size_t rest = body.size() - whole * record;
    // Without all, a trailing piece is no error: its remaining bytes may still follow.
    if (!all || rest == 0)
    {
        return true;
    }
    if (rest <= kDigestTextSize)
    {
        return false; // a record with its digest but no data, or a cut digest
    }
    const size_t data = rest - kDigestTextSize;
    if (!DigestMatchesText(Hash::MD5Value(bytes + whole * record, static_cast<u32>(data)),
                           body.data() + whole * record + data))
    {
        return false;
    }
    // The short record counts too, so checked can end one above whole.
    ++checked;
    return true;
}

u64 BlockDataSize(u64 size, int md5size)
{
    const u64 m = static_cast<u64>(md5size);
    const u64 record = m + kDigestTextSize;
    const u64 whole = size / record;
    const u64 rest = size - whole * record;
    // A rest of 32 bytes or fewer holds no data: with M = 4, 106 bytes are 2 records and a rest of
    // 34, so 10 data bytes.
    return whole * m + (rest > kDigestTextSize ? rest - kDigestTextSize : 0);
}

void CopyBlockData(const std::string& body, int md5size, u64 skip, u8* out, u64 count)
{
    CopyBlockData(body.data(), md5size, skip, out, count);
}

void CopyBlockData(const char* records, int md5size, u64 skip, u8* out, u64 count)
{
    const u64 m = static_cast<u64>(md5size);
    const u64 record = m + kDigestTextSize;
    while (count > 0)
    {
        const u64 within = skip % m;
        const u64 take = std::min(count, m - within);
        // Source and target may overlap when the body is compacted in place. Going forward is safe
        // for unread records, since data byte x moves down from x + (x / m) * 32.
        std::memmove(out, records + (skip / m) * record + within, static_cast<size_t>(take));
        out += take;
        skip += take;
        count -= take;
    }
}

bool VerifyBlocks(std::string& body, int md5size)
{
    size_t checked = 0;
    // The empty body needs its own test, because VerifyRecordsFrom accepts one as having nothing
    // left to check.
    if (body.empty() || !VerifyRecordsFrom(body, md5size, checked, true))
    {
        return false;
    }
    const u64 data = BlockDataSize(body.size(), md5size);
    CopyBlockData(body, md5size, 0, reinterpret_cast<u8*>(body.data()), data);
    // The cut comes after the copy, which still reads records up to the old end.
    body.resize(static_cast<size_t>(data));
    return true;
}
} // namespace Halvorne::Streaming::Transport
