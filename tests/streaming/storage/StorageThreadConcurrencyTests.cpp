// Many threads queueing chunks for several files at once while the storage thread
// writes them: every chunk lands, every slot comes back.
#include "streaming/storage/StorageThread.h"

#include "tests/streaming/storage/StorageThreadTestFile.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Storage;
using namespace StorageTesting;

TEST(StorageThreadConcurrency, ChunksQueuedFromManyThreadsAllLand)
{
    constexpr int kFiles = 3;
    constexpr u64 kChunks = 96;
    constexpr u32 kChunk = 4096;
    ASSERT_TRUE(StartStorageThread());
    std::vector<std::unique_ptr<TestFile>> files;
    std::vector<std::unique_ptr<StorageWriteQueue>> queues;
    for (int f = 0; f < kFiles; ++f)
    {
        files.push_back(std::make_unique<TestFile>(kChunks * kChunk, kChunk));
        ASSERT_NE(files.back()->Partial(), nullptr);
        queues.push_back(std::make_unique<StorageWriteQueue>(f + 1, files.back()->Partial(), CountWrite));
    }
    Written written;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
    {
        threads.emplace_back([&, t] {
            for (u64 i = static_cast<u64>(t); i < kChunks * kFiles; i += 6)
            {
                const int f = static_cast<int>(i % kFiles);
                ChunkWrite write = files[f]->Chunk(i / kFiles, &written);
                while (write.ticket == 0) // the pool is full: wait for the writer
                {
                    std::this_thread::yield();
                    write = files[f]->Chunk(i / kFiles, &written);
                }
                if (!queues[f]->Queue(write))
                {
                    GetChunkBufferPool().Release(write.ticket);
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    ASSERT_TRUE(TestSupport::WaitFor([&] { return written.ok.load() == static_cast<int>(kChunks * kFiles); }));
    EXPECT_EQ(written.failed.load(), 0);
    for (auto& file : files)
    {
        EXPECT_TRUE(file->Holds(0, kChunks * kChunk));
    }
    queues.clear();
    StopStorageThread();
    EXPECT_EQ(GetChunkBufferPool().GetStatistics().inUse, 0u);
}
