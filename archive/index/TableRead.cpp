/*
 * Reads the stored tables of an archive into plain memory, checking, decrypting and unpacking them
 * on the way. ReadClassicTable and ReadExtTable both get their bytes through ReadTableVerified,
 * which compares the MD5 from the header and turns to HandleLoadAndVerify on a mismatch. The
 * digest covers the bytes as stored, so the check must come before decryption, and decryption
 * before unpacking. Sizes are held against the file or a fixed cap before memory is taken for
 * them, and a failure is returned as false for the caller to handle.
 */
#include "archive/index/TableRead.h"

#include "archive/globals/ArchiveGlobals.h"
#include "archive/globals/RepairLog.h"
#include "archive/het/HetTable.h"
#include "archive/index/ArchiveHooks.h"
#include "archive/tables/NameHash.h"
#include "core/hash/HashMD5.h"
#include "core/text/TextEncoding.h"

#include <cstring>
#include <memory>
#include <new>

namespace System_Vorna
{
namespace
{
// One repair request is followed by up to this many reads, each checked anew.
constexpr int kRereadAttempts = 3;
// Upper limit for stored sizes that need unpacking and for the unpacked size an extended table
// names. It is computed in 64 bits so the product does not wrap.
constexpr u64 kMaxTableBytes = static_cast<u64>(kMaxTableEntries) * kTableEntryBytes;

// Leaves the computed digest in actual, so a caller can report it beside the expected one.
bool Matches(const u8* buffer, u32 length, const u8 expected[16], u8 actual[16])
{
    Halvorne::Hash::MD5(actual, buffer, length);
    return std::memcmp(actual, expected, 16) == 0;
}

// Room for what a table unpacks to, sized by its header and left unwritten: the system
// gives its pages only as the decompressor fills them, so stored bytes that unpack to
// little cost little however large a table the header names.
std::unique_ptr<u8[]> UnwrittenRoom(u64 length)
{
    // Returns null instead of throwing when memory runs out, so each caller tests the pointer
    // before using it.
    return std::unique_ptr<u8[]>(new (std::nothrow) u8[length]);
}

} // namespace

// Has the damaged range repaired once, then rereads it into the same buffer until the digest
// matches. On false the buffer may hold bytes that failed the check and must not be used.
bool HandleLoadAndVerify(Archive* archive, u8* buffer, u64 position, u32 length, const u8 expected[16])
{
    const long long at = static_cast<long long>(position);
    RepairLogPrintf("Detected Vorna B/H table error: file = %s, offset = %lld, length = %d\n", archive->name, at,
                    static_cast<int>(length));
    // The repair takes an absolute file offset, while the reads below take the header-relative
    // position. The comparison keeps the sum of the two from wrapping.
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

// Fills the buffer with length stored bytes, still encrypted, and returns true once they match the
// digest at md5Offset in the header.
bool ReadTableVerified(Archive* archive, u8* buffer, u64 position, u32 length, u32 md5Offset)
{
    if (!StreamReadAt(archive->Stream(), buffer, position, length, nullptr))
    {
        return false;
    }
    // Without a chunk size in the header no digest is compared, and the bytes are accepted as
    // read.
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
    // With repairs turned off, a mismatch is final.
    if (RepairsDisabled())
    {
        return false;
    }
    u8 wanted[16];
    std::memcpy(wanted, expected, 16);
    return HandleLoadAndVerify(archive, buffer, position, length, wanted);
}

// Tells a plain table from a packed one by size alone: stored bytes equal to expectedSize are only
// decrypted, and a different size is decrypted and then unpacked. A table expected to take 65536
// bytes but stored in 40000 goes through the decompressor. The output pointer is reset at the
// start, so it is null after a failure.
bool ReadClassicTable(Archive* archive, u64 position, u64 storedSize, u32 expectedSize, u32 key, u32 md5Offset,
                      std::unique_ptr<u8[]>* table, bool* wasCompressed)
{
    *wasCompressed = false;
    table->reset();
    const u64 streamSize = StreamGetSize(archive->Stream());
    // The second test subtracts only once position is known to lie within the file, so it cannot
    // wrap.
    if (position > streamSize || storedSize > streamSize - position)
    {
        return false; // no room is sized for bytes the file does not have
    }
    if (storedSize == expectedSize)
    {
        std::unique_ptr<u8[]> bytes(new (std::nothrow) u8[expectedSize]);
        if (bytes == nullptr || !ReadTableVerified(archive, bytes.get(), position, expectedSize, md5Offset))
        {
            return false;
        }
        DecryptBlock(bytes.get(), expectedSize, key);
        *table = std::move(bytes);
        return true;
    }
    const Hooks::Decompressor decompress = Hooks::GetDecompressor();
    // Checked before the scratch buffer is sized; a packed table is also refused when no
    // decompressor is registered.
    if (storedSize == 0 || storedSize > kMaxTableBytes || decompress == nullptr)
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
        std::unique_ptr<u8[]> bytes = UnwrittenRoom(expectedSize);
        u32 written = 0;
        // The room was never cleared, so a decompressor that writes less than expectedSize would
        // leave undefined bytes to be decoded as entries. Only an exact fill is accepted.
        if (bytes == nullptr || !decompress(bytes.get(), expectedSize, &written, scratch.data(), length) ||
            written != expectedSize)
        {
            return false;
        }
        *table = std::move(bytes);
        *wasCompressed = true;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

// Reads a table that carries its own prefix: the signature at offset 0 and the unpacked size at
// offset 8. The digest covers prefix and payload together.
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
        // The prefix is stored unencrypted and has been read above, so decryption starts behind
        // it.
        u8* payload = stored.data() + kExtTablePrefixBytes;
        const u32 payloadLength = length - kExtTablePrefixBytes;
        DecryptBlock(payload, payloadLength, key);
        // Equal sizes mean the payload is not packed: a dataSize of 5000 with 5000 payload bytes
        // is copied as it is, while with 3000 it is unpacked.
        if (dataSize == payloadLength)
        {
            data->assign(payload, payload + payloadLength);
            return true;
        }
        const Hooks::Decompressor decompress = Hooks::GetDecompressor();
        // dataSize is read from the file, so it is held to the cap before room is made for it.
        if (decompress == nullptr || dataSize == 0 || dataSize > kMaxTableBytes)
        {
            return false;
        }
        std::unique_ptr<u8[]> unpacked = UnwrittenRoom(dataSize);
        u32 written = 0;
        // As for the classic tables, the output must fill the room exactly before it is copied
        // out.
        if (unpacked == nullptr || !decompress(unpacked.get(), dataSize, &written, payload, payloadLength) ||
            written != dataSize)
        {
            return false;
        }
        data->assign(unpacked.get(), unpacked.get() + dataSize);
        *wasCompressed = true;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace System_Vorna
