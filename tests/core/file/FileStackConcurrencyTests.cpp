// The global slot under concurrent use: readers acquiring and dispatching while
// layers are pushed and popped, first requests racing to install the system layers,
// and thread exit giving each thread's reference back.
#include "core/file/FileStack.h"

#include "core/file/FileApi.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;

namespace
{
std::atomic<u64> g_forwarded{0};

// Sends each request on through the link to the layer beneath, so callers get the same answers
// whether or not this layer is on the stack at that moment.
bool CountAndForward(File::StackLayer** holder, File::StackRequest* request)
{
    g_forwarded.fetch_add(1, std::memory_order_relaxed);
    return File::DispatchRequest(&(*holder)->next, request);
}

// All slots are filled, so while the layer is in place each request passes through it and follows
// its next link, just when another thread may be popping it.
const File::StackHandlerTable kCounting = []
{
    File::StackHandlerTable table{};
    for (auto& handler : table.handlers)
    {
        handler = CountAndForward;
    }
    return table;
}();

// Compares the layer's table address with the four that can occur here. The caller must hold a
// reference while asking, since the layer itself is read.
bool KnownKind(const File::StackLayer* layer)
{
    const File::StackHandlerTable* source = layer->source;
    return source == &File::FileStack_Posix || source == &File::FileStack_Default || source == &kCounting ||
           source == &File::FileStack_Bootstrap;
}

// Also the number the start barrier of the second test waits for, so as many threads must be
// started there.
constexpr int kReaders = 8;

// One thread changes the top of the stack 2000 times while eight others read, acquire, dispatch
// and search. A layer freed too early or a request lost on the way shows up as a counted failure.
TEST(FileStackConcurrency, AcquireWhileLayersArePushedAndPopped)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "data";
    std::string data(4096, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
    {
        // 251 is not a divisor of 512, so neighbouring blocks differ and a read from the wrong
        // place is noticed: offset 512 starts with 512 % 251 = 10, offset 0 with 0.
        data[i] = static_cast<char>(i % 251);
    }
    TestSupport::WriteFile(path, data);
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), 0x1001, &file));

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t)
    {
        readers.emplace_back(
            [&, t]
            {
                char buffer[512];
                // Goes on until stop is set and at least 200 passes are done, so a reader that
                // starts late still does some work.
                for (int i = 0; !stop.load(std::memory_order_relaxed) || i < 200; ++i)
                {
                    // Stays below 3584 = 4096 - 512, so a full 512-byte read fits. For t = 3 and i
                    // = 100: (3700 + 1536) % 3584 = 1652.
                    const u64 offset = static_cast<u64>((i * 37 + t * 512) % 3584);
                    // Passed by address and checked after the read as the number of bytes
                    // delivered, so it is set afresh on each pass.
                    u32 count = sizeof buffer;
                    if (!File::ReadAt(file, buffer, offset, &count, 0) || count != sizeof buffer ||
                        data.compare(offset, sizeof buffer, buffer, sizeof buffer) != 0)
                    {
                        failures.fetch_add(1);
                    }
                    // The acquiring forms: always a live layer with its reference.
                    File::StackLayer* top = nullptr;
                    File::AcquireFileStack(&top);
                    if (!top || !KnownKind(top) || top->refCount.load() < 1)
                    {
                        failures.fetch_add(1);
                    }
                    // Given back after the checks above; without the reference the writer's next
                    // pop could free the layer while it is being read.
                    File::ReleaseLayer(top);
                    File::StackLayer* below = nullptr;
                    // Walks down the stack looking for a streaming layer while the top changes.
                    // There is none here, and the reference received is simply returned.
                    File::AcquireStackBelowStreaming(&below);
                    File::ReleaseLayer(below);
                    File::StackRequest kind{};
                    kind.op = File::STACK_OP_GET_PATH_KIND;
                    kind.path = path.c_str();
                    // The answer is written through this pointer, so it has to point at storage
                    // before the request is sent.
                    kind.info = &kind.infoData;
                    if (!File::DispatchRequest(File::GetFileStack(), &kind) ||
                        kind.infoData.kind != File::kKindFile)
                    {
                        failures.fetch_add(1);
                    }
                    // Null is as good an answer as a layer, depending on the moment. A layer that
                    // is found comes with a reference that must be returned.
                    if (File::StackLayer* found = File::FindLayer(&kCounting))
                    {
                        File::ReleaseLayer(found);
                    }
                }
            });
    }
    for (int round = 0; round < 2000; ++round)
    {
        ASSERT_TRUE(File::PushLayer(File::GetFileStack(), &kCounting));
        // In rounds 0, 3, 6 and so on a second layer with the same table goes on top. Each pop
        // takes one layer, so the first is still there for the pop below.
        if (round % 3 == 0)
        {
            ASSERT_TRUE(File::PushLayer(File::GetFileStack(), &kCounting));
            ASSERT_TRUE(File::PopLayer(File::GetFileStack(), &kCounting));
        }
        // Gives the readers a chance to run while the layer is on the stack, and not just between
        // rounds.
        std::this_thread::yield();
        ASSERT_TRUE(File::PopLayer(File::GetFileStack(), &kCounting));
    }
    stop.store(true);
    for (std::thread& reader : readers)
    {
        reader.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(File::FindLayer(&kCounting), nullptr);
    EXPECT_TRUE(File::Close(file));
}

// Eight threads send the first request together, twenty times over. Whoever wins, the stack must
// end up with one pair of system layers, and no thread may get an answer from an unfinished one.
TEST(FileStackConcurrency, FirstRequestsRaceToInstallTheSystemLayers)
{
    for (int round = 0; round < 20; ++round)
    {
        // Empties the slot, so that the next request is a first one again.
        File::ShutdownFileStack();
        std::atomic<int> ready{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kReaders; ++t)
        {
            threads.emplace_back(
                [&]
                {
                    ready.fetch_add(1);
                    // Spins instead of sleeping, so that the threads leave the barrier as close
                    // together as possible and really meet in the installation.
                    while (ready.load() < kReaders)
                    {
                    }
                    if (File::GetPathKind("/") != 2)
                    {
                        wrong.fetch_add(1);
                    }
                });
        }
        for (std::thread& thread : threads)
        {
            thread.join();
        }
        EXPECT_EQ(wrong.load(), 0);
        File::StackLayer* top = nullptr;
        File::AcquireFileStack(&top);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->source, &File::FileStack_Posix);
        ASSERT_NE(top->next, nullptr);
        EXPECT_EQ(top->next->source, &File::FileStack_Default);
        // A second installation on top of the first would show here as further layers.
        EXPECT_EQ(top->next->next, nullptr);
        // Released after the walk, because the reference on the top is what keeps the layer
        // beneath it alive.
        File::ReleaseLayer(top);
    }
}

// A thread that has used the global stack holds a reference to its top. The count at the end shows
// whether the eight finished threads have let go of theirs.
TEST(FileStackConcurrency, ThreadsGiveTheirReferenceBackWhenTheyEnd)
{
    ASSERT_TRUE(File::PushLayer(File::GetFileStack(), &kCounting));
    // The reference from this search keeps the layer readable after it has been popped.
    File::StackLayer* layer = File::FindLayer(&kCounting);
    ASSERT_NE(layer, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kReaders; ++t)
    {
        threads.emplace_back([] { EXPECT_EQ(File::GetPathKind("/"), 2); });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    ASSERT_TRUE(File::PopLayer(File::GetFileStack(), &kCounting));
    // This thread's own reference goes with its next call after the change.
    EXPECT_EQ(File::GetPathKind("/"), 2);
    // The slot's reference went with the pop, the eight threads' with their exit and this thread's
    // with the call above. A thread that had kept its own would make this 2 or more.
    EXPECT_EQ(layer->refCount.load(), 1); // only the one taken above
    File::ReleaseLayer(layer);
}
} // namespace
