#include "core/thread/BlockingQueue.h"
#include "core/thread/ThreadSafeQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Util;
using namespace std::chrono_literals;

namespace
{
// Long enough that a Pop which should block has had every chance to return wrongly;
// short enough for a quick test.
constexpr auto kBlockedFor = 100ms;
// Generous: a Pop that should return at once has returned well within it.
constexpr auto kAtOnce = 5s;

struct PopResult
{
    bool popped;
    std::string value;
};

// Runs one Pop on another thread, through the base interface.
std::future<PopResult> PopAsync(ThreadSafeQueue<std::string>& queue)
{
    return std::async(std::launch::async,
                      [&queue]
                      {
                          std::string value = "unchanged";
                          const bool popped = queue.Pop(value);
                          return PopResult{popped, value};
                      });
}

// ---- ThreadSafeQueue

TEST(ThreadSafeQueue, PopOnEmptyLeavesTheTargetUnchanged)
{
    ThreadSafeQueue<std::string> queue;
    std::string out = "kept";
    EXPECT_FALSE(queue.Pop(out));
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(queue.PopFront());
    EXPECT_TRUE(queue.Empty());
}

TEST(ThreadSafeQueue, KeepsFirstInFirstOutOrder)
{
    ThreadSafeQueue<std::string> queue;
    for (const char* item : {"a", "b", "c", "d"})
    {
        queue.Push(item);
    }
    EXPECT_EQ(queue.Size(), 4u);
    EXPECT_EQ(queue.Front(), "a");
    queue.Front() = "A"; // Front is a reference into the queue
    std::string out;
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_EQ(out, "A");
    EXPECT_TRUE(queue.PopFront()) << "drops b";
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_EQ(out, "c");
    {
        Lock::ScopedLock lock(queue.Mutex());
        ASSERT_TRUE(queue.PopUnlocked(out));
        EXPECT_EQ(out, "d");
        EXPECT_FALSE(queue.PopUnlocked(out));
        queue.Push("e"); // the mutex is recursive: the holder may still push
    }
    EXPECT_EQ(queue.Size(), 1u);
}

TEST(ThreadSafeQueue, PopFrontAndTheDestructorDestroyElements)
{
    auto tracker = std::make_shared<int>(0);
    {
        ThreadSafeQueue<std::shared_ptr<int>> queue;
        queue.Push(tracker);
        queue.Push(tracker);
        queue.Push(tracker);
        EXPECT_EQ(tracker.use_count(), 4);
        std::shared_ptr<int> out;
        ASSERT_TRUE(queue.Pop(out));
        EXPECT_EQ(tracker.use_count(), 4) << "Pop moves the element out";
        out.reset();
        ASSERT_TRUE(queue.PopFront());
        EXPECT_EQ(tracker.use_count(), 2);
    }
    EXPECT_EQ(tracker.use_count(), 1) << "the destructor released the remaining element";
}

TEST(ThreadSafeQueue, SwapDrainsEveryTaskAndLeavesLaterOnesForTheNextDrain)
{
    ThreadSafeQueue<std::function<void()>> queue;
    std::vector<int> ran;
    for (int i = 1; i <= 3; ++i)
    {
        queue.Push([&ran, i] { ran.push_back(i); });
    }
    // A task that queues another while the drain runs.
    queue.Push([&] { queue.Push([&ran] { ran.push_back(5); }); ran.push_back(4); });

    std::deque<std::function<void()>> tasks;
    queue.Swap(tasks);
    EXPECT_TRUE(queue.Empty());
    ASSERT_EQ(tasks.size(), 4u);
    for (auto& task : tasks)
    {
        task();
    }
    tasks.clear();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(queue.Size(), 1u) << "the task pushed during the drain waits for the next one";

    queue.Swap(tasks);
    ASSERT_EQ(tasks.size(), 1u);
    tasks.front()();
    EXPECT_EQ(ran.back(), 5);
}

// ---- BlockingQueue

TEST(BlockingQueue, SignalOfTheFirstPushStaysPendingUntilAPopFindsTheQueueEmpty)
{
    BlockingQueue<std::string> blocking;
    ThreadSafeQueue<std::string>& queue = blocking; // used through the base throughout
    queue.Push("A");
    queue.Push("B");

    std::string out;
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_EQ(out, "A");
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_EQ(out, "B");

    // The queue is empty and the first Push's signal is still pending: this Pop
    // consumes it and comes back empty-handed.
    auto third = PopAsync(queue);
    if (third.wait_for(kAtOnce) != std::future_status::ready)
    {
        queue.Push("unblock");
        FAIL() << "the third Pop waited although a signal was pending";
    }
    EXPECT_FALSE(third.get().popped);

    // Nothing is pending now: the fourth Pop sleeps until the next Push.
    auto fourth = PopAsync(queue);
    EXPECT_EQ(fourth.wait_for(kBlockedFor), std::future_status::timeout);
    queue.Push("C");
    ASSERT_EQ(fourth.wait_for(kAtOnce), std::future_status::ready);
    const PopResult result = fourth.get();
    EXPECT_TRUE(result.popped);
    EXPECT_EQ(result.value, "C");
}

TEST(BlockingQueue, SettingTheEventOnAnEmptyQueueWakesAPopWithFalse)
{
    BlockingQueue<std::string> queue;
    auto pop = PopAsync(queue);
    EXPECT_EQ(pop.wait_for(kBlockedFor), std::future_status::timeout);
    Lock::Event::Set(queue.Event());
    ASSERT_EQ(pop.wait_for(kAtOnce), std::future_status::ready);
    const PopResult result = pop.get();
    EXPECT_FALSE(result.popped);
    EXPECT_EQ(result.value, "unchanged");
}

TEST(BlockingQueue, OnlyThePushOntoAnEmptyQueueSetsTheEvent)
{
    BlockingQueue<std::string> queue;
    queue.Push("A");
    queue.Push("B");
    // One signal pending, from the first Push alone: it can be taken once.
    EXPECT_NE(Lock::Event::TimedWait(0, queue.Event()), nullptr);
    EXPECT_EQ(Lock::Event::TimedWait(0, queue.Event()), nullptr);

    std::deque<std::string> drained;
    queue.Swap(drained);
    EXPECT_EQ(drained.size(), 2u);
    queue.Push("C");
    EXPECT_NE(Lock::Event::TimedWait(0, queue.Event()), nullptr) << "the queue was empty again";
}

TEST(BlockingQueue, PopAndPopFrontOfTheBaseWorkThroughIt)
{
    BlockingQueue<std::string> queue;
    queue.Push("A");
    queue.Push("B");
    EXPECT_EQ(queue.Front(), "A");
    EXPECT_TRUE(queue.PopFront());
    std::string out;
    ASSERT_TRUE(queue.Pop(out)) << "a non-empty queue never waits";
    EXPECT_EQ(out, "B");
}
} // namespace
