/*
 * Tests thread-local slots: lazy creation, per-thread values, destruction and the limited
 * registry. The factory and destructor callbacks count their calls, and the fixture sets both
 * counters to zero before each test. Each test works on its own slots, but the registry and the
 * main thread's values outlive a test. Counts of slots are therefore compared with the number at
 * the start, and values set on the main thread are cleared before the test ends.
 */
#include "core/thread/ThreadLocalStorage.h"

#include "core/thread/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::ThreadLocalStorage;

namespace
{
struct Value
{
    // Number of the factory call that made the value, counted from 0 since the last reset; it is
    // not a thread id.
    int thread;
    void* factoryArg;
};

std::atomic<int> g_made{0};
std::atomic<int> g_destroyed{0};

void* MakeValue(void* argument)
{
    // fetch_add returns the count before the call, so values made at the same time still get
    // different numbers.
    return new Value{g_made.fetch_add(1), argument};
}

void DestroyValue(void* value)
{
    g_destroyed.fetch_add(1);
    delete static_cast<Value*>(value);
}

class ThreadLocalStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_made = 0;
        g_destroyed = 0;
    }
};

constinit Slot g_perThread;

TEST_F(ThreadLocalStorageTest, EachThreadGetsItsOwnValueDestroyedAtItsExit)
{
    int marker = 0;
    constexpr int kThreads = 4;
    std::vector<int> seen(kThreads); // the factory call each thread's value came from
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            auto* first = static_cast<Value*>(Get(g_perThread, MakeValue, &marker, DestroyValue));
            auto* again = static_cast<Value*>(Get(g_perThread, MakeValue, &marker, DestroyValue));
            EXPECT_EQ(first, again) << "the factory runs once per thread";
            EXPECT_EQ(first->factoryArg, &marker);
            EXPECT_EQ(GetValue(g_perThread), first);
            seen[t] = first->thread;
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(g_made.load(), kThreads);
    EXPECT_EQ(g_destroyed.load(), kThreads) << "every value is destroyed when its thread ends";
    // Four different call numbers show that no two threads were given the same value.
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), static_cast<std::size_t>(kThreads));
}

constinit Slot g_createdThread;

int UseSlotOnOurThread(void*)
{
    return Get(g_createdThread, MakeValue, nullptr, DestroyValue) ? 0 : 1;
}

TEST_F(ThreadLocalStorageTest, DestructorRunsForThreadsStartedHereToo)
{
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::Create(UseSlotOnOurThread, nullptr, &record, "slot user"));
    ASSERT_TRUE(Thread::Join(record));
    // The exit code is read between Join and Release: before the join it may not be set, and after
    // the release the record may be gone.
    EXPECT_EQ(record->m_exitCode.load(), 0);
    Thread::Release(record);
    EXPECT_EQ(g_made.load(), 1);
    EXPECT_EQ(g_destroyed.load(), 1);
}

constinit Slot g_cleared;

TEST_F(ThreadLocalStorageTest, ClearDestroysTheValueOnceAndGetMakesANewOne)
{
    EXPECT_TRUE(Clear(g_cleared)) << "a slot never used";
    // This differs from the unused slot above: Get is given no factory and returns null, so the
    // Clear that follows meets a thread that has no value.
    EXPECT_EQ(Get(g_cleared, nullptr, nullptr, DestroyValue), nullptr) << "no factory, no value";
    EXPECT_TRUE(Clear(g_cleared)) << "a thread without a value";
    EXPECT_EQ(g_destroyed.load(), 0);

    void* first = Get(g_cleared, MakeValue, nullptr, DestroyValue);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(Clear(g_cleared));
    EXPECT_EQ(g_destroyed.load(), 1);
    EXPECT_EQ(GetValue(g_cleared), nullptr);
    EXPECT_TRUE(Clear(g_cleared));
    EXPECT_EQ(g_destroyed.load(), 1);
    EXPECT_NE(Get(g_cleared, MakeValue, nullptr, DestroyValue), nullptr);
    EXPECT_EQ(g_made.load(), 2);
    // The main thread lives on after the test. A value left here could be destroyed by
    // RunDestructors in another test and upset its count.
    EXPECT_TRUE(Clear(g_cleared));
}

constinit Slot g_atShutdown;
constinit Slot g_withoutDestructor;

TEST_F(ThreadLocalStorageTest, RunDestructorsDestroysAndClearsTheCallingThreadsValues)
{
    int plain = 0;
    ASSERT_NE(Get(g_atShutdown, MakeValue, nullptr, DestroyValue), nullptr);
    // Registered without a destructor, to show that RunDestructors passes over such a slot and
    // leaves its value in place.
    ASSERT_TRUE(EnsureSlot(g_withoutDestructor, nullptr));
    ASSERT_TRUE(SetValue(g_withoutDestructor, &plain));
    RunDestructors();
    EXPECT_EQ(g_destroyed.load(), 1);
    EXPECT_EQ(GetValue(g_atShutdown), nullptr);
    EXPECT_EQ(GetValue(g_withoutDestructor), &plain) << "a slot without destructor keeps its value";
    RunDestructors();
    EXPECT_EQ(g_destroyed.load(), 1) << "a value is destroyed once";
    // The slot still points to a local variable, so it is emptied before that variable goes out of
    // scope.
    ASSERT_TRUE(SetValue(g_withoutDestructor, nullptr));
}

constinit Slot g_deleted;

TEST_F(ThreadLocalStorageTest, DeletedSlotIsCreatedAgainOnItsNextUse)
{
    const int before = SlotCount();
    ASSERT_TRUE(EnsureSlot(g_deleted, nullptr));
    EXPECT_TRUE(IsCreated(g_deleted));
    EXPECT_EQ(SlotCount(), before + 1);
    EXPECT_TRUE(EnsureSlot(g_deleted, nullptr));
    EXPECT_EQ(SlotCount(), before + 1) << "an existing slot is not registered twice";
    DeleteSlot(g_deleted);
    EXPECT_FALSE(IsCreated(g_deleted));
    EXPECT_EQ(SlotCount(), before);
    DeleteSlot(g_deleted); // nothing
    EXPECT_EQ(SlotCount(), before);
    // Get alone brings the deleted slot back, this time with a destructor, which the Clear below
    // uses to free the value.
    void* value = Get(g_deleted, MakeValue, nullptr, DestroyValue);
    EXPECT_NE(value, nullptr);
    EXPECT_EQ(SlotCount(), before + 1);
    EXPECT_TRUE(Clear(g_deleted));
    DeleteSlot(g_deleted);
}

// One more than the registry holds, so that a slot is left over to be refused even if the test
// fills every place itself.
constinit Slot g_many[kMaxSlots + 1];

TEST_F(ThreadLocalStorageTest, SlotsBeyondTheRegistryFailCleanly)
{
    int created = 0;
    // Slots left registered by other tests take up places, so the number created here varies: with
    // 3 already present it is kMaxSlots - 3.
    while (SlotCount() < kMaxSlots)
    {
        // Stops the loop before it runs off the array if SlotCount does not grow with each
        // creation.
        ASSERT_LT(created, kMaxSlots);
        ASSERT_TRUE(CreateSlot(g_many[created], DestroyValue));
        ++created;
    }
    Slot& beyond = g_many[created];
    EXPECT_FALSE(CreateSlot(beyond, DestroyValue));
    EXPECT_FALSE(EnsureSlot(beyond, DestroyValue));
    EXPECT_EQ(Get(beyond, MakeValue, nullptr, DestroyValue), nullptr);
    EXPECT_EQ(g_made.load(), 0) << "no value is made for a slot that has no key";
    EXPECT_FALSE(IsCreated(beyond));
    EXPECT_EQ(SlotCount(), kMaxSlots);
    // Clearing a slot without a key counts as success, the same as for a slot never used.
    EXPECT_TRUE(Clear(beyond));
    EXPECT_EQ(GetValue(beyond), nullptr);

    // A freed place can be taken again.
    DeleteSlot(g_many[0]);
    EXPECT_TRUE(CreateSlot(beyond, DestroyValue));
    DeleteSlot(beyond);
    // Starts at 1 because the first slot was deleted above to make room. The extra slot lies just
    // past this range and is already deleted too.
    for (int i = 1; i < created; ++i)
    {
        DeleteSlot(g_many[i]);
    }
}

TEST_F(ThreadLocalStorageTest, KeyCoversWithoutTheRegistry)
{
    Slot slot;
    const int before = SlotCount();
    // CreateKey makes a usable slot without taking a place in the registry, so SlotCount stays the
    // same. It is paired with DeleteKey, not DeleteSlot.
    ASSERT_TRUE(CreateKey(slot, nullptr));
    EXPECT_TRUE(IsCreated(slot));
    EXPECT_EQ(SlotCount(), before);
    int value = 0;
    EXPECT_TRUE(SetValue(slot, &value));
    EXPECT_EQ(GetValue(slot), &value);
    DeleteKey(slot);
    EXPECT_FALSE(IsCreated(slot));
    // Without a key, reading gives null and storing reports failure.
    EXPECT_EQ(GetValue(slot), nullptr);
    EXPECT_FALSE(SetValue(slot, &value));
}
} // namespace
