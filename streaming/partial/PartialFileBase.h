#pragma once
// What both partial-file layouts share: the data size, chunk size and file version, the
// chunk bitfield (bit i set = chunk i is on disk) and the lock, and every question
// about which byte ranges are local, answered from the bitfield alone. Chunk i covers
// bytes [i * c, (i + 1) * c); the last chunk may be short.
//
// Nothing here locks: writers are serialised by the storage mutex.

#include "core/file/FileStack.h"
#include "core/memory/Bitfield.h"
#include "streaming/partial/PartialFileLock.h"
#include "streaming/partial/StorageSource.h"

#include <map>
#include <memory>
#include <string>

namespace Halvorne::Storage
{
// Bytes received of chunks that arrived in parts. Entries left at destruction are kept
// per path for the next progress of that path (until ClearSavedChunkProgress).
class PartialChunkProgress
{
public:
    PartialChunkProgress(u64 size, u32 chunkSize, u32 chunkCount, std::string path);
    ~PartialChunkProgress();
    PartialChunkProgress(const PartialChunkProgress&) = delete;
    PartialChunkProgress& operator=(const PartialChunkProgress&) = delete;

    // True when these bytes complete the chunk.
    bool Add(u32 chunk, u32 bytes);

private:
    u32 m_lastChunkSize;
    u32 m_chunkSize;
    u32 m_chunkCount;
    std::map<u32, u32> m_received;
    std::string m_path;
};

// Forgets every saved progress.
void ClearSavedChunkProgress();

class PartialFileBase : public BackingStore
{
public:
    // Takes a reference to the stack (the layers beneath streaming) and the open data file.
    PartialFileBase(File::StackLayer** holder, File::File* data, u64 size, u32 chunkSize, u32 version,
                    std::unique_ptr<PartialFileLock> lock);
    ~PartialFileBase() override;

    // Both layouts keep the data at its offsets and follow the same rules for these.
    [[nodiscard]] bool Read(void* buffer, u64 offset, u64 count) override;
    [[nodiscard]] bool WriteData(const void* buffer, u64 offset, u32 count) override;
    [[nodiscard]] bool Matches(const char* path, u64 size, u32 version) const override;
    [[nodiscard]] bool MatchesVersion(u32 version) const override { return version == m_version; }
    [[nodiscard]] File::File* DataFile() const { return m_data; }

    [[nodiscard]] u64 Size() const { return m_size; }
    [[nodiscard]] u32 FileVersion() const { return m_version; }
    [[nodiscard]] u64 ChunkCount() const;
    [[nodiscard]] const Bitfield* Bits() const { return m_bits; }

    [[nodiscard]] bool SkipLocalPrefix(StorageRange& range) override;
    [[nodiscard]] bool GetMissingRun(StorageRange& range) override;
    void AlignRangeToChunks(StorageRange& range) override;
    [[nodiscard]] u32 GetChunkSize() const override { return m_chunkSize; }
    [[nodiscard]] u64 GetLocalAmount() const override;
    [[nodiscard]] bool MarkRangeLocal(u64 offset, u32 count) override;
    [[nodiscard]] bool IsRangeLocal(u64 offset, u64 count) const override;
    [[nodiscard]] u64 GetLocalAmountInRange(u64 offset, u64 count) const override;
    bool MarkRangeRemote(u64 offset, u64 count) override;
    [[nodiscard]] bool IsComplete() const override { return m_complete; }
    [[nodiscard]] bool IsReadOnly() const override { return m_lock == nullptr || !m_lock->IsHeld(); }
    [[nodiscard]] bool FindMissingRange(u64 offset, u64 count, MissingRange& out) const override;
    void MarkDirty(int, int) override {}

    [[nodiscard]] bool IsChunkLocal(i64 chunk) const;
    [[nodiscard]] bool CheckComplete() const;

protected:
    // A chunk write starts at a chunk boundary and covers whole chunks, only the file's
    // last chunk may be short; it writes the bytes and sets the chunks' bits.
    [[nodiscard]] bool WriteChunks(const void* buffer, u64 offset, u32 count, i64* first, i64* last);
    // Sets the bits of chunks first to last (clamped to the bitfield).
    void SetChunks(i64 first, i64 last);
    void DestroyBits();
    // The lock's path without ".lock": the data file's.
    [[nodiscard]] std::string DataPath() const;

    File::StackLayer* m_stack = nullptr; // a reference of our own
    File::File* m_data;
    u64 m_size;
    u32 m_chunkSize;
    u32 m_version;
    Bitfield* m_bits = nullptr; // through the bitfield factory
    bool m_complete = false;
    std::unique_ptr<PartialFileLock> m_lock;
    std::unique_ptr<PartialChunkProgress> m_progress;

private:
    bool AddPartial(u32 chunk, u32 bytes);
};
} // namespace Halvorne::Storage
