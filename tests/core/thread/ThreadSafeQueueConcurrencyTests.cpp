/*
 * Stresses both queues with four producers pushing at once and checks that nothing is lost,
 * doubled or reordered. Items are plain numbers that encode producer and position, so a finished
 * run can be checked without extra bookkeeping. Consumers either sleep in a blocking Pop, poll, or
 * drain the queue by swapping it out. In each variant the end is signalled after the last push,
 * and the consumers then empty the queue once more before they stop.
 */
#include "core/thread/BlockingQueue.h"
#include "core/thread/ThreadSafeQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Util;

namespace
{
constexpr int kProducers = 4;
constexpr int kItemsPerProducer = 5000;

// An item tells who produced it and its place in that producer's sequence.
int ItemOf(int producer, int sequence)
{
    // Gives every pair its own number, since sequence stays below 5000: producer 2 at position 7
    // becomes 10007, and 10007 / 5000 and 10007 % 5000 give back 2 and 7.
    return producer * kItemsPerProducer + sequence;
}

void Produce(ThreadSafeQueue<int>& queue, int producer)
{
    for (int sequence = 0; sequence < kItemsPerProducer; ++sequence)
    {
        queue.Push(ItemOf(producer, sequence));
    }
}

std::vector<std::thread> StartProducers(ThreadSafeQueue<int>& queue)
{
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
    {
        // std::thread copies its arguments, so std::ref is needed to make all producers share the
        // one queue.
        producers.emplace_back(Produce, std::ref(queue), p);
    }
    return producers;
}

void JoinAll(std::vector<std::thread>& threads)
{
    for (auto& thread : threads)
    {
        thread.join();
    }
}

// Every item arrived exactly once.
void ExpectEveryItemOnce(const std::vector<int>& received)
{
    // One counter for each possible item, 4 * 5000 = 20000 in all. A lost item leaves a 0 and a
    // doubled one a 2.
    std::vector<int> seen(kProducers * kItemsPerProducer, 0);
    for (int item : received)
    {
        // The range is checked before the item is used as an index; a failure returns from this
        // helper.
        ASSERT_GE(item, 0);
        ASSERT_LT(item, static_cast<int>(seen.size()));
        ++seen[item];
    }
    for (size_t i = 0; i < seen.size(); ++i)
    {
        ASSERT_EQ(seen[i], 1) << "item " << i;
    }
}

// The consumer loop of a blocking queue's owner thread: pops while the running flag is
// set (looking at it after every Pop: the stop signal may be consumed by a Pop that
// still found an element), takes what is left without waiting, and passes the wake-up
// on to the next consumer.
std::vector<int> Consume(BlockingQueue<int>& queue, const std::atomic<bool>& running)
{
    std::vector<int> received;
    int item = -1;
    while (running.load())
    {
        if (queue.Pop(item))
        {
            received.push_back(item);
        }
    }
    // The qualified call picks the base Pop, which does not wait on an empty queue. The blocking
    // one could sleep here for good, as no more pushes come.
    while (queue.ThreadSafeQueue<int>::Pop(item))
    {
        received.push_back(item);
    }
    // One Set wakes one waiter, so each consumer that leaves sets the event again until the last
    // has gone.
    Lock::Event::Set(queue.Event());
    return received;
}

TEST(BlockingQueueConcurrency, OneConsumerGetsEveryItemInEachProducersOrder)
{
    BlockingQueue<int> queue;
    std::atomic<bool> running{true};
    std::vector<int> received;
    std::thread consumer([&] { received = Consume(queue, running); });

    auto producers = StartProducers(queue);
    JoinAll(producers);
    // Cleared before the event is set. The other way round, a consumer could wake, still see true
    // and go back to sleep with no signal left.
    running.store(false);
    Lock::Event::Set(queue.Event());
    consumer.join();

    ExpectEveryItemOnce(received);
    // Holds the sequence number expected next from each producer; a gap or a swap shows at the
    // first item that differs.
    std::vector<int> next(kProducers, 0);
    for (int item : received)
    {
        const int producer = item / kItemsPerProducer;
        ASSERT_EQ(item % kItemsPerProducer, next[producer]) << "producer " << producer << " out of order";
        ++next[producer];
    }
}

TEST(BlockingQueueConcurrency, SeveralConsumersShareTheItemsAndAllStop)
{
    constexpr int kConsumers = 3;
    BlockingQueue<int> queue;
    std::atomic<bool> running{true};
    // Sized up front, so each consumer writes its own element without a lock and the vector never
    // reallocates under them.
    std::vector<std::vector<int>> received(kConsumers);
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c)
    {
        consumers.emplace_back([&, c] { received[c] = Consume(queue, running); });
    }

    auto producers = StartProducers(queue);
    JoinAll(producers);
    running.store(false);
    Lock::Event::Set(queue.Event());
    JoinAll(consumers);

    std::vector<int> all;
    for (const auto& part : received)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    ExpectEveryItemOnce(all);
    EXPECT_TRUE(queue.Empty());
}

TEST(ThreadSafeQueueConcurrency, SwapDrainRunsEveryTaskOnceInPushOrder)
{
    ThreadSafeQueue<std::function<void()>> queue;
    std::atomic<int> producersLeft{kProducers};
    // Written only by the draining thread (the tasks run there).
    std::vector<int> ran;

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
    {
        producers.emplace_back(
            [&, p]
            {
                for (int sequence = 0; sequence < kItemsPerProducer; ++sequence)
                {
                    queue.Push([&ran, item = ItemOf(p, sequence)] { ran.push_back(item); });
                }
                // Counted down after this producer's last Push, so a value of 0 means that every
                // item is already in the queue or drained.
                producersLeft.fetch_sub(1);
            });
    }

    std::deque<std::function<void()>> tasks;
    bool lastRound = false;
    while (!lastRound)
    {
        // Seen before the drain: once no producer is left, this drain is the last one.
        lastRound = producersLeft.load() == 0;
        queue.Swap(tasks);
        for (auto& task : tasks)
        {
            task();
        }
        // Emptied before the next Swap, so that no task that has already run stays in the deque.
        tasks.clear();
        std::this_thread::yield();
    }
    JoinAll(producers);

    EXPECT_TRUE(queue.Empty());
    ExpectEveryItemOnce(ran);
    std::vector<int> next(kProducers, 0);
    for (int item : ran)
    {
        const int producer = item / kItemsPerProducer;
        ASSERT_EQ(item % kItemsPerProducer, next[producer]);
        ++next[producer];
    }
}

TEST(ThreadSafeQueueConcurrency, PollingConsumersTakeEachItemOnce)
{
    constexpr int kConsumers = 3;
    ThreadSafeQueue<int> queue;
    std::atomic<bool> producing{true};
    std::vector<std::vector<int>> received(kConsumers);
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c)
    {
        consumers.emplace_back(
            [&, c]
            {
                for (;;)
                {
                    // Read before the queue is emptied. Read afterwards, it could miss items
                    // pushed between the last failed Pop and the flag's change, and the consumer
                    // would leave them behind.
                    const bool last = !producing.load();
                    int item = -1;
                    while (queue.Pop(item))
                    {
                        received[c].push_back(item);
                    }
                    if (last)
                    {
                        return;
                    }
                    std::this_thread::yield();
                }
            });
    }
    auto producers = StartProducers(queue);
    JoinAll(producers);
    producing.store(false);
    JoinAll(consumers);

    std::vector<int> all;
    for (const auto& part : received)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    // Only completeness is checked, because joining the parts loses the order in which different
    // consumers took their items.
    ExpectEveryItemOnce(all);
}
} // namespace
