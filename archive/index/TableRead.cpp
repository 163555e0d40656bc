#include "archive/index/TableRead.h"

#include "archive/globals/ArchiveGlobals.h"
#include "archive/globals/RepairLog.h"
#include "archive/het/HetTable.h"
#include "archive/index/ArchiveHooks.h"
#include "archive/tables/NameHash.h"
#include "core/hash/HashMD5.h"
#include "core/text/TextEncoding.h"

#include <cstring>
#include <new>

namespace System_Vorna
{
namespace
{
constexpr int kRereadAttempts = 3;
constexpr u64 kMaxTableBytes = static_cast<u64>(kMaxTableEntries) * kTableEntryBytes;

bool Matches(const u8* buffer, u32 length, const u8 expected[16], u8 actual[16])
{
    Halvorne::Hash::MD5(actual, buffer, length);
    return std::memcmp(actual, expected, 16) == 0;
}

} // namespace

bool HandleLoadAndVerify(Archive* archive, u8* buffer, u64 position, u32 length, const u8 expected[16])
{
    const long long at = static_cast<long long>(position);
    RepairLogPrintf("Detected Vorna B/H table error: file = %s, offset = %lld, length = %d\n", archive->name, at,
                    static_cast<int>(length));
    if (archive->stream == nullptr || position > ~0ull - archive->headerPosition ||
        !RepairArchiveSection(archive->stream, archive->headerPosition + position, length))
    {
        return false;
    }
    for (int attempt = 0; attempt < kRereadAttempts; ++attempt)
    {
        u8 actual[16];
        if (StreamReadAt(archive->Stream(), buffer, position, length, nullptr) &&
            Matches(buffer, length, expected, actual))
        {
            RepairLogPrintf("Successfully re-read and verify the bad section: file = %s, offset = %lld, length = %d\n",
                            archive->name, at, static_cast<int>(length));
            return true;
        }
        char wanted[33];
        char got[33];
        (void)Halvorne::String::DigestToHex(expected, wanted, sizeof(wanted));
        (void)Halvorne::String::DigestToHex(actual, got, sizeof(got));
        PushArchiveError(ARCHIVE_ERROR_FILE_INVALID, "%s - fail md5 verification %s %s", "HandleLoadAndVerify", wanted,
                         got);
        RepairLogPrintf("Failed to re-read and verify the bad section: file = %s, offset = %lld, length = %d\n",
                        archive->name, at, static_cast<int>(length));
    }
    return false;
}

bool ReadTableVerified(Archive* archive, u8* buffer, u64 position, u32 length, u32 md5Offset)
{
    if (!StreamReadAt(archive->Stream(), buffer, position, length, nullptr))
    {
        return false;
    }
    if (archive->header.RawChunkSize() <= 0)
    {
        return true;
    }
    const u8* expected = archive->header.bytes + md5Offset;
    u8 actual[16];
    if (Matches(buffer, length, expected, actual))
    {
        return true;
    }
    if (RepairsDisabled())
    {
        return false;
    }
    u8 wanted[16];
    std::memcpy(wanted, expected, 16);
    return HandleLoadAndVerify(archive, buffer, position, length, wanted);
}

bool ReadClassicTable(Archive* archive, u8* destination, u64 position, u64 storedSize, u32 expectedSize, u32 key,
                      u32 md5Offset, bool* wasCompressed)
{
    *wasCompressed = false;
    if (storedSize == expectedSize)
    {
        if (!ReadTableVerified(archive, destination, position, expectedSize, md5Offset))
        {
            return false;
        }
        DecryptBlock(destination, expectedSize, key);
        return true;
    }
    const Hooks::Decompressor decompress = Hooks::GetDecompressor();
    if (storedSize == 0 || storedSize > kMaxTableBytes || decompress == nullptr ||
        storedSize > StreamGetSize(archive->Stream()))
    {
        return false;
    }
    try
    {
        std::vector<u8> scratch(storedSize);
        const u32 length = static_cast<u32>(storedSize);
        if (!ReadTableVerified(archive, scratch.data(), position, length, md5Offset))
        {
            return false;
        }
        DecryptBlock(scratch.data(), length, key);
        u32 written = 0;
        if (!decompress(destination, expectedSize, &written, scratch.data(), length) || written != expectedSize)
        {
            return false;
        }
        *wasCompressed = true;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool ReadExtTable(Archive* archive, u64 position, u64 storedSize, u32 key, u32 signature, u32 md5Offset,
                  std::vector<u8>* data, bool* wasCompressed)
{
    *wasCompressed = false;
    // The stored bytes must exist before a buffer is sized for them.
    if (storedSize < kExtTablePrefixBytes || storedSize > kMaxTableBytes ||
        storedSize > StreamGetSize(archive->Stream()))
    {
        return false;
    }
    try
    {
        std::vector<u8> stored(storedSize);
        const u32 length = static_cast<u32>(storedSize);
        if (!ReadTableVerified(archive, stored.data(), position, length, md5Offset) ||
            ReadU32(stored.data()) != signature)
        {
            return false;
        }
        const u32 dataSize = ReadU32(stored.data() + 8);
        u8* payload = stored.data() + kExtTablePrefixBytes;
        const u32 payloadLength = length - kExtTablePrefixBytes;
        DecryptBlock(payload, payloadLength, key);
        if (dataSize == payloadLength)
        {
            data->assign(payload, payload + payloadLength);
            return true;
        }
        const Hooks::Decompressor decompress = Hooks::GetDecompressor();
        if (decompress == nullptr || dataSize == 0 || dataSize > kMaxTableBytes)
        {
            return false;
        }
        data->assign(dataSize, 0);
        u32 written = 0;
        if (!decompress(data->data(), dataSize, &written, payload, payloadLength) || written != dataSize)
        {
            return false;
        }
        *wasCompressed = true;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace System_Vorna
