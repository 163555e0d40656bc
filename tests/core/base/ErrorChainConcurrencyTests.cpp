/*
 * Starts eight threads that each set a last error and push a thousand records at once, then checks
 * after the joins that each thread saw only its own state.
 */
#include "core/base/ErrorChain.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Halvorne::Debug;

TEST(ErrorChainConcurrency, ThreadsPushIntoTheirOwnChains)
{
    std::vector<std::thread> threads;
    std::vector<int> lastErrors(8, -1);
    std::vector<int> codes(8, -1);
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back([t, &lastErrors, &codes] {
            SetLastError(t);
            for (int i = 0; i < 1000; ++i)
            {
                PushError(t * 1000 + i, "stress", 1);
            }
            lastErrors[t] = GetLastError();
            // The newest record heads the chain, so thread 3 ends on 3 * 1000 + 999 = 3999.
            codes[t] = GetThreadErrorState()->chain->code;
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    for (int t = 0; t < 8; ++t)
    {
        EXPECT_EQ(lastErrors[t], t);
        EXPECT_EQ(codes[t], t * 1000 + 999);
    }
}
