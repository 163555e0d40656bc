/*
 * Eight threads wait on one latch and then make the first calls to the processor queries at nearly
 * the same moment. Every thread writes its own slot of the result vectors, so the vectors need no
 * lock. After the joins, each slot is compared with slot 0.
 */
#include "core/system/SystemInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::System;

namespace
{
// Each test runs in a process of its own, so the caches fill while threads race.
TEST(SystemInfoConcurrency, CachedValuesFillOnceUnderRacingFirstCalls)
{
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    // The vectors get their full size before a thread starts, since a later growth would move the
    // slots under the threads' references.
    std::vector<CpuInfo> infos(kThreads);
    std::vector<u32> features(kThreads);
    std::vector<int> counts(kThreads);
    std::vector<int> packages(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            (void)GetCpuInfo(&infos[t]);
            features[t] = GetCpuFeatures();
            counts[t] = GetCpuCount();
            packages[t] = GetPackageCount();
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    for (int t = 1; t < kThreads; ++t)
    {
        EXPECT_EQ(std::memcmp(&infos[t], &infos[0], sizeof(CpuInfo)), 0);
        EXPECT_EQ(features[t], features[0]);
        EXPECT_EQ(counts[t], counts[0]);
        EXPECT_EQ(packages[t], packages[0]);
    }
    EXPECT_EQ(infos[0].logicalCount, static_cast<u32>(counts[0]));
}
} // namespace
