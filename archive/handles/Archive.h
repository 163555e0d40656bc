#pragma once
// The in-memory record of one open archive, directory archive or archive view.
// Callers never hold it: they hold an ArchiveHandle naming its slot, and every user
// (handle, view, open file, lookup) keeps it alive through a slot reference
// (ArchiveTable.h). The record's recursive mutex serialises table loading, writing and
// lookups on writable archives (ArchiveLock).

#include "archive/format/HeaderImage.h"
#include "archive/handles/ArchiveHandle.h"
#include "archive/handles/DigestTable.h"
#include "archive/handles/NamePool.h"
#include "archive/handles/SpaceGate.h"
#include "archive/het/HetTable.h"
#include "archive/stream/IOStream.h"
#include "archive/tables/HashEntry.h"
#include "core/hash/HashMD5.h"
#include "core/sync/Lock.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace System_Vorna
{
constexpr u32 kArchiveNameBytes = 1024;
constexpr u32 kDefaultSectorSize = 0x4000;

// Open flags.
enum ArchiveOpenFlag : u32
{
    ARCHIVE_OPEN_AT_START = 0x8,     // no 512-byte scan; one repair attempt
    ARCHIVE_OPEN_WRITABLE = 0x10,    // read-write with the write cache; classic tables only
    ARCHIVE_OPEN_LAST = 0x20,        // the last of several archives stored one after another
    ARCHIVE_OPEN_HET_BET = 0x400,    // work from HET/BET tables
    ARCHIVE_OPEN_LOAD_TABLES = 0x800,
    ARCHIVE_OPEN_NO_TRUNCATE = 0x4000,
    ARCHIVE_OPEN_WRITE_ACCESS = 0x8000,
    ARCHIVE_OPEN_PURGE_ALLOWED = 0x10000,
    ARCHIVE_OPEN_STREAMED = 0x20000, // the header area must be local; cleared after the open
};

struct CreationParameters
{
    u32 reserved = 0;
    u8 compressTables = 0;
    u8 extendedFormat = 0;
    i32 rawChunkSize = 0;
    u8 truncateOnWrite = 1;
    u64 minimumArchiveSize = 0;
};

struct Md5Key
{
    std::array<u8, 16> bytes;
    friend auto operator<=>(const Md5Key&, const Md5Key&) = default;
};

// The hash of a verified read that a stream closed before its end: resumed by the next
// open of the same entry (the checksum layer).
struct ChecksumResumeRecord
{
    i32 entryIndex;
    u64 hashed;
    Halvorne::Hash::MD5Context md5;
    u32 crc;
};

struct Archive
{
    Archive();
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    Halvorne::Lock::Mutex mutex{};
    ArchiveHandle handle = 0;
    ArchiveHandle parentHandle = 0; // views only
    HSFILERecord* stream = nullptr; // null for a directory archive
    u32 priority = 0;
    i32 serial = 0;
    HeaderImage header;
    u64 headerPosition = 0;
    u64 archiveEnd = 0;
    u64 userDataPosition = 0;
    u32 userDataSize = 0;
    u32 flags = 0;
    u32 sectorSize = kDefaultSectorSize;
    CreationParameters creation;
    char name[kArchiveNameBytes] = {};
    std::string root; // a directory archive's folder, or a view's root ending in '\'
    u32 attributeFlags = 0;

    std::unique_ptr<BetTable> bet;
    std::unique_ptr<HetTable> het;
    std::vector<BlockEntry> blocks;
    std::vector<HashEntry> hashes;
    std::multimap<Md5Key, u32> md5Index;
    bool md5IndexBuilt = false;
    std::atomic<bool> tablesLoaded{false};

    std::atomic<u16> locale{0}; // read by lookups without the lock
    std::atomic<u8> platform{0};
    u32 checksumFlags = 0;
    std::vector<u16> compression;
    void* signatureKey = nullptr; // a custom signature key context (strong signatures)
    void (*releaseSignatureKey)(void*) = nullptr; // wipes and frees it; null: std::free
    bool (*closeCallback)(Archive*) = nullptr;
    u32 userValue = 0;
    std::atomic<i32> disableCount{0};

    // Free-space tracking of writable archives.
    Halvorne::Lock::Mutex spaceMutex{};
    u64 nextFreePosition = ~0ull; // all ones until the tracker starts
    u64 reservedBytes = 0;
    // Physical size of a free block -> block index of the deleted entry describing it.
    std::multimap<u64, u32> freeBlocks;
    SpaceGate spaceGate; // held by a file writer from its first stored byte to its commit
    // While the write-cache backup of this modification exists: nothing below the
    // floor (the first free position of the session) that the stored tables still
    // describe is reused, so restoring the backup gives the archive back whole.
    bool backupLive = false;
    u64 backupFloor = 0;

    DigestTable digests;
    std::vector<ChecksumResumeRecord> checksumResumes; // under the archive's lock
    NameListState names; // the name list (files area); under the mutex

    // "(patch_metadata)", loaded at most once (with a terminating NUL added).
    Halvorne::Lock::Mutex patchMetadataMutex{};
    std::vector<u8> patchMetadata;
    bool patchMetadataLoaded = false;
    std::atomic<i32> referenceCount{0}; // external holders: returned handles, open files

    [[nodiscard]] bool IsView() const { return parentHandle != 0; }
    [[nodiscard]] IOStream* Stream() const { return stream != nullptr ? stream->stream : nullptr; }
};

// The serial of a new record (atomic; the first is 0x80000000).
[[nodiscard]] i32 NextArchiveSerial();
} // namespace System_Vorna
