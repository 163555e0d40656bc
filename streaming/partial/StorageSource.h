#pragma once
// Where a storage file's bytes come from: a source answers reads and classifies byte
// ranges into local and missing runs. A backing store is a source that also keeps
// chunks as they arrive (the partial files).

#include "core/base/Types.h"

namespace Halvorne::Storage
{
struct StorageRange
{
    i64 offset = 0;
    i64 size = 0; // may go negative while classifying
    u32 chunkCount = 0;
    bool reachesEnd = false;
};

struct MissingRange
{
    u64 offset = 0;
    u64 size = 0;
    u32 chunkCount = 0;
};

class StorageSource
{
public:
    enum Kind
    {
        SOURCE_HTTP = 0,
        SOURCE_PARTIAL_FILE = 3,
        SOURCE_CACHE = 4,
    };

    explicit StorageSource(int kind) : m_kind(kind) {}
    virtual ~StorageSource() = default;
    StorageSource(const StorageSource&) = delete;
    StorageSource& operator=(const StorageSource&) = delete;

    [[nodiscard]] int GetKind() const { return m_kind; }
    [[nodiscard]] virtual bool Read(void* buffer, u64 offset, u64 count) = 0;
    // False when the whole range is local; else true with range.offset at the first
    // byte that is not.
    [[nodiscard]] virtual bool SkipLocalPrefix(StorageRange& range) = 0;
    // From range.offset, range.size becomes the length of the missing run there.
    [[nodiscard]] virtual bool GetMissingRun(StorageRange& range) = 0;
    virtual void AlignRangeToChunks(StorageRange& range) = 0;

private:
    int m_kind;
};

class BackingStore : public StorageSource
{
public:
    using StorageSource::StorageSource;

    [[nodiscard]] virtual u32 GetChunkSize() const = 0;
    [[nodiscard]] virtual u64 GetLocalAmount() const = 0;
    // A whole chunk (or the short last one) at a chunk boundary.
    [[nodiscard]] virtual bool Write(const void* buffer, u64 offset, u32 count) = 0;
    [[nodiscard]] virtual bool FlushBitfield() = 0;
    virtual bool Close() = 0;
    // Bytes at any offset; chunks count as local once all their bytes arrived.
    [[nodiscard]] virtual bool WriteData(const void* buffer, u64 offset, u32 count) = 0;
    [[nodiscard]] virtual bool MarkRangeLocal(u64 offset, u32 count) = 0;
    [[nodiscard]] virtual bool IsRangeLocal(u64 offset, u64 count) const = 0;
    [[nodiscard]] virtual u64 GetLocalAmountInRange(u64 offset, u64 count) const = 0;
    virtual bool MarkRangeRemote(u64 offset, u64 count) = 0;
    [[nodiscard]] virtual bool IsComplete() const = 0;
    [[nodiscard]] virtual bool IsReadOnly() const = 0;
    [[nodiscard]] virtual bool FindMissingRange(u64 offset, u64 count, MissingRange& out) const = 0;
    [[nodiscard]] virtual bool Matches(const char* path, u64 size, u32 version) const = 0;
    [[nodiscard]] virtual bool MatchesVersion(u32 version) const = 0;
    virtual void MarkDirty(int firstChunk, int lastChunk) = 0;
};
} // namespace Halvorne::Storage
