// The header search of OpenArchive.
#include "archive/open/HeaderSearch.h"

#include "archive/globals/ArchiveGlobals.h"
#include "archive/index/ArchiveHooks.h"
#include "archive/index/TableLoad.h"
#include "core/base/ErrorChain.h"
#include "core/hash/HashMD5.h"

#include <cstring>
#include <memory>
#include <new>

namespace System_Vorna
{
namespace
{
namespace H = Header;

// Walks a file from the record's header position until a header is accepted, then fills in the
// archive record and, when asked, loads its tables. One heap window is reused throughout:
// OpenArchive refills it when it lacks the bytes at p, copies each candidate out of it, and after
// a repair takes the header from it again or reads it anew. A version 3 candidate has its MD5
// checked before Acceptable judges its fields. Finish runs after the search, since it moves the
// stream's base position.
constexpr u32 kMinimumHeaderBytes = 44;
constexpr u32 kMethodPairDefault = 0x0002;
constexpr u32 kChecksumCrcAndMd5 = 5;

// Rounds up to a multiple of step and stops at the largest u64 instead of wrapping: with step 512,
// 1000 becomes 1024 and 1024 stays.
u64 AlignUp(u64 value, u64 step)
{
    const u64 rest = value % step;
    return rest == 0 ? value : (value > ~0ull - (step - rest) ? ~0ull : value + (step - rest));
}

struct Window
{
    u8 bytes[kHeaderWindowBytes];
    u64 position = 0;
    u32 length = 0;
    bool valid = false;

    // Whether the window holds the bytes at p that a candidate needs.
    [[nodiscard]] bool Holds(u64 p, u64 fileSize) const
    {
        if (!valid || p < position || p - position >= length)
        {
            return false;
        }
        // Near the file's end fewer bytes than a full image are enough. With a file of 5000 bytes
        // and p at 4900 at most 100 are wanted, and a window at 4096 with 904 bytes holds them, as
        // 804 + 100 = 904. The caller makes sure that p is not past fileSize.
        const u64 wanted = fileSize - p < H::kImageSize ? fileSize - p : H::kImageSize;
        return p - position + wanted <= length;
    }
};

// Looks only at records added since depth, so an older transport error does not count against the
// latest read.
bool HasTransportError(int depth)
{
    for (const Halvorne::Debug::ErrorRecord* record : Halvorne::Debug::ErrorsSince(depth))
    {
        if (record->facility == Halvorne::Debug::FACILITY_STREAMING_TRANSPORT)
        {
            return true;
        }
    }
    return false;
}

// Fills in what versions 0 and 1 do not store.
void DeriveOlderFields(HeaderImage& h, u32 version)
{
    // The image was copied at full size, so behind a version 0 header these fields hold whatever
    // followed it in the file. They must be cleared before the positions below are read.
    if (version == 0)
    {
        h.SetU64(H::OFFSET_HIBLOCK_POS, 0);
        h.SetU16(H::OFFSET_HASH_POS_HIGH, 0);
        h.SetU16(H::OFFSET_BLOCK_POS_HIGH, 0);
    }
    h.SetU32(H::OFFSET_RAW_CHUNK, 0);
    const u64 hash = h.HashPosition();
    const u64 block = h.BlockPosition();
    const u64 hi = h.HiBlockPosition();
    const u64 blocks = h.BlockCount();
    // The stored size of a table is taken as the gap to the next one. A block table lying before
    // the hash table gives 0 here and is refused later by Acceptable.
    h.SetU64(H::OFFSET_HASH_STORED, block >= hash ? block - hash : 0);
    if (hi != 0)
    {
        h.SetU64(H::OFFSET_BLOCK_STORED, hi >= block ? hi - block : 0);
        h.SetU64(H::OFFSET_HIBLOCK_STORED, 2 * blocks);
        h.SetU64(H::OFFSET_ARCHIVE_SIZE64, hi + 2 * blocks);
    }
    else
    {
        h.SetU64(H::OFFSET_BLOCK_STORED, 16 * blocks);
        // Takes the smaller of the block table's end and the 32-bit size field: a table at 4096
        // with 10 blocks ends at 4256, so a field of 5000 gives 4256 and a field of 4200 stays.
        const u64 end = block + 16 * blocks;
        const u64 size32 = h.U32(H::OFFSET_ARCHIVE_SIZE32);
        h.SetU64(H::OFFSET_ARCHIVE_SIZE64, end <= 0xFFFFFFFFull && end < size32 ? end : size32);
    }
}

// Step c to e of a candidate: version, size, derived fields, positions.
bool Acceptable(HeaderImage& h, u64 fileSize)
{
    u32 version = h.Version();
    const u32 size = h.HeaderSize();
    // Versions 0 to 2 must have an exact size, while from version 3 on a larger header is accepted
    // too.
    if ((version == 0 && size != H::kSizeV0) || (version == 1 && size != H::kSizeV1) ||
        (version == 2 && size != H::kSizeV1 && size != H::kSizeV2) || (version >= 3 && size < H::kSizeV3))
    {
        return false;
    }
    if (version == 2)
    {
        // Read as version 1: its HET and BET positions are not used.
        version = 1;
        h.SetU16(H::OFFSET_VERSION, 1);
    }
    if (h.U16(H::OFFSET_SECTOR_SHIFT) > kMaxSectorShift)
    {
        return false;
    }
    // Has to come before the positions are read, because version 0 gets its high position words
    // cleared here.
    if (version <= 1)
    {
        DeriveOlderFields(h, version);
    }
    const u64 hash = h.HashPosition();
    const u64 block = h.BlockPosition();
    const u64 hi = h.HiBlockPosition();
    const u64 blocks = h.BlockCount();
    const u64 hashes = h.HashCount();
    // The tables must come in the order hash, block, hi-block, each starting no later than the
    // full size of the one before allows. With the hash table at 4096 and 16 entries, a block
    // table at 4352 passes and one at 4400 does not. A hi-block position of 0 means there is no
    // such table.
    return hash != 0 && hash <= fileSize && block >= hash && block <= fileSize && hash + 16 * hashes >= block &&
           hi <= fileSize && (hi == 0 || hi >= block) && hi <= block + 16 * blocks && hi + 2 * blocks <= fileSize &&
           (version < 3 || h.ArchiveSize() <= fileSize);
}

bool DigestMatches(const u8* header)
{
    u8 digest[16];
    Halvorne::Hash::MD5(digest, header, H::kDigestedBytes);
    return std::memcmp(digest, header + H::OFFSET_HEADER_MD5, 16) == 0;
}

bool NotAnArchive(Archive* archive)
{
    ReportError(ARCHIVE_ERROR_NOT_ARCHIVE, "OpenArchive - SFILE_ERROR_NOT_ARCHIVE - %s", archive->name);
    return false;
}

void Finish(Archive* archive, u64 p)
{
    archive->headerPosition = p;
    archive->archiveEnd = p + archive->header.ArchiveSize();
    // A shift of 3 gives 4096-byte sectors. Acceptable has already limited the shift to
    // kMaxSectorShift.
    archive->sectorSize = 512u << (archive->header.U16(H::OFFSET_SECTOR_SHIFT) % 32);
    if (archive->flags & ARCHIVE_OPEN_NO_TRUNCATE)
    {
        archive->creation.truncateOnWrite = 0;
    }
    archive->checksumFlags = kChecksumCrcAndMd5;
    archive->compression.assign(1, kMethodPairDefault);
    // From here on stream positions count from the header. The search itself works with positions
    // from the base it started with, so this must not happen earlier.
    archive->Stream()->basePosition = p;
}
} // namespace

// Leaves out untouched on failure; the handle is stored only after the tables, if wanted, have
// loaded.
bool OpenArchive(Archive* archive, u32 flags, ArchiveHandle* out)
{
    flags &= 0xFFFFFFu;
    IOStream* stream = archive->Stream();
    const u64 fileSize = StreamGetSize(stream);
    const std::unique_ptr<Window> window(new (std::nothrow) Window());
    if (window == nullptr)
    {
        return NotAnArchive(archive);
    }
    const bool streamed = (flags & ARCHIVE_OPEN_STREAMED) != 0;
    u64 p = archive->headerPosition;
    bool repairTried = false;
    bool haveLast = false;
    bool takeFirst = false;
    u64 lastAccepted = 0;
    for (;;)
    {
        // p is compared with the size first, since a user-data distance can carry it past the end
        // and the subtraction would then wrap.
        bool endOfData = p > fileSize || fileSize - p < kMinimumHeaderBytes;
        if (!endOfData && !window->Holds(p, fileSize))
        {
            if (streamed && IsFileRangeLocal(stream->file, p, kHeaderWindowBytes) != 1)
            {
                ReportError(ARCHIVE_ERROR_NOT_LOCAL, "OpenArchive - not local");
                return false;
            }
            // No further than the file's end: a window running past it would be a short
            // read, whose end-of-file record would stay on the chain of an open that
            // succeeds. (An unknown size reads the whole window.)
            const u32 want = fileSize - p < kHeaderWindowBytes ? static_cast<u32>(fileSize - p) : kHeaderWindowBytes;
            const int depth = Halvorne::Debug::ChainDepth();
            u32 got = 0;
            if (!StreamReadAt(stream, window->bytes, p, want, &got))
            {
                // A transport failure says nothing about the file's content, so it ends the search
                // with its own error. After another failed read the window counts as empty, which
                // is treated as the end of the data.
                if (HasTransportError(depth))
                {
                    ReportError(ARCHIVE_ERROR_NOT_LOCAL, "OpenArchive - HTTP error - %s", archive->name);
                    return false;
                }
                got = 0;
            }
            window->position = p;
            window->length = got;
            window->valid = true;
            endOfData = got < kMinimumHeaderBytes;
        }
        if (endOfData)
        {
            // The end was reached with an accepted header behind it, so the search goes back there
            // and takes it. takeFirst also stops a second return if that header is refused this
            // time.
            if ((flags & ARCHIVE_OPEN_LAST) && haveLast && !takeFirst)
            {
                p = lastAccepted;
                takeFirst = true;
                window->valid = false;
                continue;
            }
            return NotAnArchive(archive);
        }
        const u32 offset = static_cast<u32>(p - window->position);
        const u8* at = window->bytes + offset;
        // At least 44 bytes are left here, which covers the magic and the user-data fields at 4
        // and 8.
        const u32 available = window->length - offset;
        const u32 magic = ReadU32(at);
        bool accepted = false;
        if (magic == H::kUserDataMagic)
        {
            const u32 distance = ReadU32(at + 8);
            // A distance of 0 would examine the same place for ever: not an archive there.
            if (distance != 0)
            {
                archive->userDataPosition = p + H::kUserDataHeaderSize;
                archive->userDataSize = ReadU32(at + 4);
                p += distance;
                continue;
            }
        }
        else if (magic == H::kMagic)
        {
            // Works on a copy because Acceptable rewrites fields, while the window may still be
            // needed as read.
            HeaderImage image;
            std::memcpy(image.bytes, at, available < H::kImageSize ? available : H::kImageSize);
            bool usable = true;
            if (image.Version() >= 3 && image.HeaderSize() >= H::kSizeV3)
            {
                usable = available >= H::kImageSize && DigestMatches(image.bytes);
                if (!usable)
                {
                    PushArchiveError(ARCHIVE_ERROR_NOT_ARCHIVE, "%s - Failed to validate archive header hash - %s",
                                     "s_OpenArchive", archive->name);
                    if (!streamed && !RepairsDisabled() &&
                        HandleVNQHeaderV3Error(stream, window->bytes, window->position, window->length, offset))
                    {
                        // The repair replaced the window's bytes, so the copy is stale. It
                        // succeeds only with a whole image behind offset, which makes the
                        // full-length copy fit.
                        std::memcpy(image.bytes, window->bytes + offset, H::kImageSize);
                        usable = true;
                    }
                }
            }
            // The magic is compared again because the repaired bytes were verified by MD5, version
            // and size alone.
            accepted = usable && ReadU32(image.bytes) == H::kMagic && Acceptable(image, fileSize);
            if (accepted)
            {
                archive->header = image;
                const u64 end = p + image.ArchiveSize();
                if (!(flags & ARCHIVE_OPEN_LAST) || takeFirst)
                {
                    break;
                }
                haveLast = true;
                lastAccepted = p;
                // The next archive is sought at the following 512-byte boundary: one at 0 with
                // size 1000 continues at 1024. An archive size of 0 would leave p in place, so the
                // search then steps by 512 to keep moving.
                const u64 next = AlignUp(end, H::kSearchStep);
                p = next > p ? next : p + H::kSearchStep;
                continue;
            }
        }
        // Rejected here.
        if (!(flags & ARCHIVE_OPEN_AT_START))
        {
            p += H::kSearchStep;
            continue;
        }
        // One repair is allowed, after which the same position is read and judged again; without
        // repairTried a header that stays bad would be repaired for ever.
        if (!repairTried && !streamed && !RepairsDisabled() &&
            RepairArchiveHeaderWindow(stream, window->position, window->length))
        {
            repairTried = true;
            window->valid = false;
            continue;
        }
        return NotAnArchive(archive);
    }
    Finish(archive, p);
    if (flags & ARCHIVE_OPEN_LOAD_TABLES)
    {
        if (!InitializeTables(archive))
        {
            ReportError(ARCHIVE_ERROR_INIT_TABLES, "OpenArchive - INIT TABLE ERROR - %s", archive->name);
            return false;
        }
    }
    *out = archive->handle;
    archive->flags &= ~ARCHIVE_OPEN_STREAMED;
    return true;
}
} // namespace System_Vorna
