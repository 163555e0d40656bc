// Threads opening, using and closing archives at once, and sharing one handle.
#include "archive/handles/ArchiveQueries.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace ArchiveTest;

namespace
{
// Threads open, query, view and close archives at once while all of them also read through a
// single handle that the main thread keeps open. A second test closes a handle while other threads
// keep looking it up. In the first, workers add to an atomic counter and the main thread judges it
// after the joins, when no worker can still touch the handle table.
constexpr int kThreads = 8;
constexpr int kRounds = 40;

TEST(ArchiveHandleConcurrencyTest, OpenUseAndCloseFromManyThreads)
{
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "c.vnq", AsString(BuildArchive({{"a", "1"}, {"b", "22"}}, Options{}).bytes));
    const std::string path = dir / "c.vnq";
    ArchiveHandle shared = 0;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &shared));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
            {
                ArchiveHandle own = 0;
                // The thread number is the priority, so the same file is open under priorities 0
                // to 7 at once. After a failed open there is no handle to use, hence the jump to
                // the next round.
                if (!SFileOpenArchive(path.c_str(), static_cast<Halvorne::u32>(t), 0, &own))
                {
                    ++failures;
                    continue;
                }
                // Block indexes follow the order given to BuildArchive: "a" is 0 and "b" is 1.
                if (BlockOf(own, "b") != 1 || BlockOf(shared, "a") != 0)
                {
                    ++failures;
                }
                ArchiveHandle view = 0;
                const bool viewed = SFileOpenArchiveView(own, "v", 0, &view);
                const bool closed = SFileCloseArchive(own);
                // The view keeps the closed archive's record and tables alive.
                const bool tables = SFileArchiveHasTables(view);
                if (!viewed || !closed || !tables || !SFileCloseArchive(view))
                {
                    ++failures;
                }
                // Other threads change the table meanwhile, so no particular result can be
                // expected. The calls are here to walk the table during those changes.
                ArchiveHandle list[256];
                (void)ListArchiveHandles(list, 256);
                (void)SFileGetNextArchive(0);
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(SFileCloseArchive(shared));
    ArchiveHandle list[256];
    // The shared handle was the last one open, so a count of 0 shows that no worker left one
    // behind.
    EXPECT_EQ(ListArchiveHandles(list, 256), 0u);
}

TEST(ArchiveHandleConcurrencyTest, ReferencesRacingAClose)
{
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "r.vnq", AsString(BuildArchive({{"a", "1"}}, Options{}).bytes));
    for (int round = 0; round < 20; ++round)
    {
        ArchiveHandle h = 0;
        ASSERT_TRUE(SFileOpenArchive((dir / "r.vnq").c_str(), 0, 0, &h));
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
        {
            threads.emplace_back([&] {
                // The threads spin here until released together, so that their lookups overlap the
                // close instead of finishing before it.
                while (!go.load())
                {
                }
                for (int i = 0; i < 50; ++i)
                {
                    // Once the close has taken effect the lookup can come back empty, so the lock
                    // is tested before Get() is used.
                    System_Vorna::ArchiveLock lock(h);
                    if (lock)
                    {
                        (void)System_Vorna::FindBlockIndex(lock.Get(), "a");
                    }
                }
            });
        }
        go.store(true);
        EXPECT_TRUE(SFileCloseArchive(h));
        for (std::thread& thread : threads)
        {
            thread.join();
        }
        EXPECT_EQ(System_Vorna::GetArchivePtr(h, false), nullptr);
    }
}
} // namespace
