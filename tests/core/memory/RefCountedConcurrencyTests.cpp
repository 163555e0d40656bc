#include "core/memory/RefCounted.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Halvorne::Lock;

namespace
{
class Payload : public RefCounted
{
public:
    explicit Payload(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}
    ~Payload() override
    {
        // Written by the thread that made the object, read by the one that deletes it.
        EXPECT_EQ(m_value, 42);
        m_destroyed->fetch_add(1);
    }

    int m_value = 42;

private:
    std::atomic<int>* m_destroyed;
};

TEST(RefCountedConcurrency, LastReleaseOnAnyThreadDeletesOnce)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round)
    {
        std::atomic<int> destroyed{0};
        RefPtr<Payload> shared = MakeRef<Payload>(&destroyed);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            // Each thread gets its own reference, copies it about, and drops it.
            threads.emplace_back(
                [copy = shared]() mutable
                {
                    for (int i = 0; i < 20; ++i)
                    {
                        RefPtr<Payload> extra = copy;
                        EXPECT_GE(extra->RefCount(), 2);
                    }
                    copy.Reset();
                });
        }
        shared.Reset(); // a thread may now hold the last reference
        for (auto& thread : threads)
        {
            thread.join();
        }
        ASSERT_EQ(destroyed.load(), 1);
    }
}
} // namespace
