/*
 * Gives storage-thread tests a file whose right contents follow from the offset alone, so a lost
 * or misplaced chunk shows when it is read back. Chunk fills a pool slot with that pattern and
 * returns a write for the test to queue. The queue's callback, CountWrite, tallies the outcome in
 * the Written that travels as the write's request pointer, and Holds compares the file with the
 * pattern. Writing happens on another thread, so a test waits for the tally before it calls Holds,
 * and the Written has to outlive its queued writes.
 */
#pragma once
// A partial file for the storage-thread tests, and chunks queued through the pool.

#include "streaming/partial/PartialFile.h"
#include "streaming/storage/ChunkBufferPool.h"
#include "streaming/storage/StorageThread.h"

#include "tests/support/TempDir.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace StorageTesting
{
using namespace Halvorne;

// Takes eight bits from the middle of a 64-bit product, so neighbouring offsets differ: offset 0
// gives 0, offset 1 gives 187 and offset 2 gives 119.
inline u8 ByteAt(u64 offset)
{
    return static_cast<u8>((offset * 2654435761u) >> 13);
}

struct Written
{
    std::atomic<int> ok{0};
    std::atomic<int> failed{0};
};

inline void CountWrite(void* request, bool failed)
{
    auto* written = static_cast<Written*>(request);
    (failed ? written->failed : written->ok).fetch_add(1);
}

class TestFile
{
public:
    TestFile(u64 size, u32 chunk) : m_chunk(chunk)
    {
        File::AcquireFileStack(&m_stack);
        Storage::SetPartialOpenQuickRetries(true);
        m_partial.reset(Storage::OpenPartialFile(&m_stack, (m_dir / "Data.bin").c_str(), size, 1, chunk, nullptr));
        Storage::GetChunkBufferPool().SetChunkSize(chunk);
    }
    ~TestFile()
    {
        // Closed before the stack it was opened through is released. The directory is a member, so
        // it goes only after this body has run.
        m_partial.reset();
        Storage::SetPartialOpenQuickRetries(false);
        (void)File::ReleaseLayer(m_stack);
    }
    // Null when the file could not be opened. Tests check this first, because Chunk and Holds use
    // the file without asking.
    Storage::PartialFile* Partial() { return m_partial.get(); }

    // A chunk copied into one pool slot; the write's ticket (0 when the pool is full).
    Storage::ChunkWrite Chunk(u64 index, void* request)
    {
        Storage::ChunkWrite write;
        write.request = request;
        write.offset = index * m_chunk;
        // The last chunk stops at the file's end: in a file of 10 * 4096 + 100 bytes, chunk 10
        // starts at 40960 and has 100 bytes.
        const u64 end = write.offset + m_chunk < m_partial->Size() ? write.offset + m_chunk : m_partial->Size();
        write.size = static_cast<u32>(end - write.offset);
        write.ticket = Storage::GetChunkBufferPool().AllocateExact(1);
        if (u8* bytes = Storage::GetChunkBufferPool().BufferOf(write.ticket))
        {
            for (u32 i = 0; i < write.size; ++i)
            {
                bytes[i] = ByteAt(write.offset + i);
            }
        }
        return write;
    }

    bool Holds(u64 offset, u32 count)
    {
        std::string buffer(count, '\0');
        if (!m_partial->Read(buffer.data(), offset, count))
        {
            return false;
        }
        for (u32 i = 0; i < count; ++i)
        {
            if (static_cast<u8>(buffer[i]) != ByteAt(offset + i))
            {
                return false;
            }
        }
        return true;
    }

private:
    TestSupport::TempDir m_dir;
    File::StackLayer* m_stack = nullptr;
    u32 m_chunk;
    std::unique_ptr<Storage::PartialFile> m_partial;
};
} // namespace StorageTesting
