// Several threads capture the contexts of others at once: the one sample slot is taken
// in turn, and each capture gets the registers of the thread it asked for.
#include "diagnostics/stackcrawl/ThreadContext.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Debug;

namespace
{
TEST(ThreadContextConcurrency, CapturesFromManyThreadsEachGetTheirThread)
{
    constexpr int kTargets = 2;
    constexpr int kCapturers = 4;
    constexpr int kRounds = 20;
    std::atomic<bool> stop{false};
    std::atomic<pid_t> targets[kTargets] = {};
    // Each target sleeps in short steps, so that it takes the signal at once under
    // every build; its stack pointer stays in its own stack.
    std::atomic<word> stackTop[kTargets] = {};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < kTargets; ++i)
    {
        sleepers.emplace_back(
            [&, i]
            {
                int local = 0;
                stackTop[i] = reinterpret_cast<word>(&local);
                targets[i] = gettid();
                while (!stop.load())
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
    }
    for (auto& target : targets)
    {
        while (target.load() == 0)
        {
            std::this_thread::yield();
        }
    }
    std::atomic<int> captured{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> capturers;
    for (int c = 0; c < kCapturers; ++c)
    {
        capturers.emplace_back(
            [&, c]
            {
                for (int round = 0; round < kRounds; ++round)
                {
                    const int index = (c + round) % kTargets;
                    ThreadContext context{};
                    if (!CaptureThreadContext(targets[index], &context, 5000))
                    {
                        continue;
                    }
                    ++captured;
                    // Below the top of that thread's own stack, and not far: its own registers.
                    const word top = stackTop[index];
                    if (context.thread != targets[index] || context.sp >= top + 4096 ||
                        context.sp + (1u << 20) < top)
                    {
                        ++wrong;
                    }
                }
            });
    }
    for (auto& thread : capturers)
    {
        thread.join();
    }
    stop = true;
    for (auto& thread : sleepers)
    {
        thread.join();
    }
    EXPECT_EQ(captured.load(), kCapturers * kRounds);
    EXPECT_EQ(wrong.load(), 0);
}
} // namespace
