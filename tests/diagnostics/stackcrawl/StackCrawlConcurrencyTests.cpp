// Lookups from several threads at once share the cache and the demangler under one lock.
#include "diagnostics/stackcrawl/StackCrawl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace System_StackCrawl;

namespace
{
namespace Functions
{
// First and Second differ in name and result, so each has its own code and symbol, and a mixed-up
// answer shows.
__attribute__((noinline)) int First(int value)
{
    asm volatile("" ::: "memory");
    return value + 1;
}
__attribute__((noinline)) int Second(int value)
{
    asm volatile("" ::: "memory");
    return value + 2;
}
} // namespace Functions

TEST(StackCrawlConcurrency, ParallelLookupsAllGetTheirNames)
{
    // An emptied cache makes the threads meet while it is being filled, not only while it is read.
    FreeSymbolCache();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                // Odd t asks for Second and even t for First, so two threads want each name at the
                // same time.
                const auto function = t % 2 ? &Functions::Second : &Functions::First;
                const std::string expected =
                    t % 2 ? "(anonymous namespace)::Functions::Second(int)" : "(anonymous namespace)::Functions::First(int)";
                for (int i = 0; i < 20; ++i)
                {
                    char name[256];
                    u32 offset = 0;
                    LookupSymbol(reinterpret_cast<word>(function) + 1, name, sizeof name, &offset, nullptr, 0, nullptr);
                    // The address is one byte past the entry, so the right pair is the thread's
                    // own name and offset 1.
                    if (expected != name || offset != 1)
                    {
                        // The workers only count; the check waits for the joins.
                        wrong.fetch_add(1);
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}
} // namespace
