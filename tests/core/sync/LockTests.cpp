/*
 * Pins down the contract of each lock primitive, in all but a few places from a single thread's
 * view: recursion and matched unlocks, one run per once record, wrap-around of the atomics, and
 * the difference between an event, which keeps one signal, and a semaphore, which counts. The
 * named-semaphore opener can be swapped out, which lets the tests force a name collision or a
 * refused open and check the retry and the unnamed fallback. Success of a timed call is the
 * object's own pointer, failure is null.
 */
#include "core/sync/Lock.h"
#include "core/sync/PrivateSemaphore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Lock;

namespace
{
using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string NameOf(const char* format, u32 number)
{
    char name[64];
    std::snprintf(name, sizeof name, format, number);
    return name;
}

// Replaces the named-semaphore opener for one test.
class OpenerOverride
{
public:
    // The setter hands back the opener it replaces, and the destructor restores it even when an
    // ASSERT leaves the test early. Declare it before the Event or Semaphore it is meant for,
    // since those open in their constructors.
    explicit OpenerOverride(Detail::NamedSemaphoreOpener opener)
        : m_previous(Detail::SetNamedSemaphoreOpenerForTesting(opener))
    {
    }
    ~OpenerOverride() { Detail::SetNamedSemaphoreOpenerForTesting(m_previous); }

private:
    Detail::NamedSemaphoreOpener m_previous;
};

// Fails the way sem_open does, with SEM_FAILED and errno. EACCES leads to the unnamed fallback,
// whereas EEXIST makes the event try another name.
sem_t* RefuseToOpen(const char*, int, mode_t, unsigned)
{
    errno = EACCES;
    return SEM_FAILED;
}

// ---- Mutexes

TEST(LockMutex, IsRecursive)
{
    Mutex mutex;
    ASSERT_EQ(Mutex::Init(&mutex), 0);
    EXPECT_EQ(Mutex::Lock(&mutex), 0);
    EXPECT_EQ(Mutex::Lock(&mutex), 0);
    EXPECT_EQ(TryLock(&mutex), &mutex);
    EXPECT_EQ(TimedLock(0, &mutex), &mutex) << "the owner gets it at once";
    EXPECT_EQ(TimedLock(1000, &mutex), &mutex);
    // Five unlocks for the five locks above: two Lock, one TryLock, two TimedLock.
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(Mutex::Unlock(&mutex), 0);
    }
    EXPECT_NE(Mutex::Unlock(&mutex), 0) << "every lock was matched; one more unlock is refused";
    {
        ScopedLock outer(&mutex);
        ScopedLock inner(&mutex);
    }
    EXPECT_EQ(Mutex::Destroy(&mutex), 0) << "the guards left it unlocked";
}

TEST(LockMutex, RMutexIsTheSame)
{
    RMutex mutex;
    ASSERT_EQ(RMutex::Init(&mutex), 0);
    ScopedLock first(&mutex);
    EXPECT_EQ(TryLock(&mutex), &mutex);
    // Matches the TryLock; the lock taken by the guard is released when the guard goes out of
    // scope.
    EXPECT_EQ(RMutex::Unlock(&mutex), 0);
}

// ---- Call-once and atomics

int g_onceRuns = 0;
// Tells which call ran the function, which the run count alone does not.
int g_onceArgument = 0;

int CountRun(int argument)
{
    ++g_onceRuns;
    g_onceArgument = argument;
    return 0;
}

TEST(LockCallOnce, RunsOncePerRecord)
{
    static OnceRecord first;
    static OnceRecord second;
    CallOnce(&first, CountRun, 7);
    // The record is already used, so the 8 is dropped and g_onceArgument stays 7. The second
    // record knows nothing of the first and runs the function again.
    CallOnce(&first, CountRun, 8);
    EXPECT_EQ(g_onceRuns, 1);
    EXPECT_EQ(g_onceArgument, 7);
    CallOnce(&second, CountRun, 9);
    EXPECT_EQ(g_onceRuns, 2);
    EXPECT_EQ(g_onceArgument, 9);
}

TEST(LockAtomic, ReturnsTheNewValueAndWrapsAtTheEdges)
{
    int value = 0;
    EXPECT_EQ(AtomicIncrement(&value), 1);
    EXPECT_EQ(AtomicIncrement(&value), 2);
    EXPECT_EQ(AtomicDecrement(&value), 1);
    EXPECT_EQ(value, 1);
    // A plain ++ on INT_MAX would be undefined behaviour; the atomic version has to wrap to
    // INT_MIN, and the decrement has to wrap back.
    value = INT_MAX;
    EXPECT_EQ(AtomicIncrement(&value), INT_MIN);
    EXPECT_EQ(AtomicDecrement(&value), INT_MAX);
}

// ---- Events

TEST(LockEvent, HoldsAtMostOneSignal)
{
    Event event;
    ASSERT_TRUE(event.IsOpen());
    EXPECT_EQ(Event::TimedWait(0, &event), nullptr) << "a new event is not signalled";
    Event::Set(&event);
    Event::Set(&event);
    Event::Wait(&event); // returns at once
    EXPECT_EQ(Event::TimedWait(0, &event), nullptr) << "two Sets leave one signal";
    Event::Set(&event);
    EXPECT_EQ(Event::TimedWait(0, &event), &event);
    EXPECT_EQ(Event::TimedWait(0, &event), nullptr) << "TimedWait consumed the signal";
}

TEST(LockEvent, TimedWaitRunsForItsLimit)
{
    Event event;
    const auto start = Clock::now();
    EXPECT_EQ(Event::TimedWait(50, &event), nullptr);
    // Whole milliseconds are cut off, not rounded, hence 49 for a limit of 50.
    EXPECT_GE(MillisecondsSince(start), 49);
}

TEST(LockEvent, NameIsRemovedAtOnce)
{
    Event event;
    // An unnamed event has no name to look up, and the check below would prove nothing.
    ASSERT_FALSE(event.IsUnnamed());
    // A non-null marker that is not a real semaphore: finding null afterwards shows that a failed
    // OpenExisting writes to its output.
    sem_t* existing = reinterpret_cast<sem_t*>(1);
    EXPECT_EQ(Semaphore::OpenExisting(&existing, NameOf(kEventNameFormat, event.Number()).c_str()), nullptr);
    EXPECT_EQ(existing, nullptr);
}

TEST(LockEvent, ReopensAfterClose)
{
    Event event;
    Event::Set(&event);
    Event::Close(&event);
    EXPECT_FALSE(event.IsOpen());
    // A closed event gives null even though a signal was pending when it was closed.
    EXPECT_EQ(Event::TimedWait(0, &event), nullptr);
    Event::Set(&event); // nothing to set
    Event::Open(&event, kEventNameFormat);
    ASSERT_TRUE(event.IsOpen());
    EXPECT_EQ(Event::TimedWait(0, &event), nullptr) << "the new semaphore starts unsignalled";
    Event::Open(&event, kEventNameFormat); // reopening an open event replaces its semaphore
    Event::Set(&event);
    EXPECT_EQ(Event::TimedWait(0, &event), &event);
}

std::vector<std::string> g_triedNames;

sem_t* ExistsThreeTimes(const char* name, int flags, mode_t mode, unsigned value)
{
    g_triedNames.push_back(name);
    // The name is recorded first, so the size is 1, 2 and 3 for the refused calls; the fourth goes
    // through to the real sem_open.
    if (g_triedNames.size() <= 3)
    {
        errno = EEXIST;
        return SEM_FAILED;
    }
    return sem_open(name, flags, mode, value);
}

TEST(LockEvent, ExistingNameGivesANewName)
{
    // The list is a global shared with the opener, so names from an earlier run must go first.
    g_triedNames.clear();
    OpenerOverride override(ExistsThreeTimes);
    Event event;
    ASSERT_EQ(g_triedNames.size(), 4u);
    EXPECT_FALSE(event.IsUnnamed());
    for (std::size_t i = 0; i < g_triedNames.size(); ++i)
    {
        // rfind with position 0 looks at the start of the string alone, so a result of 0 means the
        // name has this prefix.
        EXPECT_EQ(g_triedNames[i].rfind("/com.halvorne.event-", 0), 0u) << g_triedNames[i];
        for (std::size_t j = 0; j < i; ++j)
        {
            EXPECT_NE(g_triedNames[i], g_triedNames[j]);
        }
    }
    // Number() must belong to the name that was finally accepted, not to the first one tried. The
    // format itself has no leading slash.
    EXPECT_EQ(g_triedNames.back(), "/" + NameOf(kEventNameFormat, event.Number()));
    Event::Set(&event);
    EXPECT_EQ(Event::TimedWait(0, &event), &event);
}

TEST(LockEvent, FailedNamedOpenFallsBackToAnUnnamedSemaphore)
{
    OpenerOverride override(RefuseToOpen);
    Event event;
    ASSERT_TRUE(event.IsOpen());
    EXPECT_TRUE(event.IsUnnamed());

    // Waits still wait instead of returning at once.
    auto start = Clock::now();
    EXPECT_EQ(Event::TimedWait(40, &event), nullptr);
    EXPECT_GE(MillisecondsSince(start), 39);

    Event::Set(&event);
    Event::Set(&event);
    Event::Wait(&event);
    // The fallback must keep the event's rule: two Sets and one Wait leave nothing behind.
    EXPECT_EQ(Event::TimedWait(0, &event), nullptr) << "still one signal at most";
    Event::Set(&event);
    EXPECT_EQ(Event::TimedWait(0, &event), &event);
    Event::Close(&event);
    EXPECT_FALSE(event.IsOpen());
}

TEST(LockEvent, NameTooLongForTheSystemFallsBack)
{
    // An event format the system cannot take as a name.
    const std::string format = std::string(300, 'n') + "-%08x";
    // The event is already open under its usual name, and Open replaces that semaphore. The name
    // comes to 300 + 9 = 309 characters.
    Event event;
    Event::Open(&event, format.c_str());
    ASSERT_TRUE(event.IsOpen());
    EXPECT_TRUE(event.IsUnnamed());
    Event::Set(&event);
    EXPECT_EQ(Event::TimedWait(0, &event), &event);
}
// ---- Semaphores

TEST(LockSemaphore, Counts)
{
    Semaphore semaphore;
    ASSERT_TRUE(semaphore.IsOpen());
    EXPECT_EQ(Semaphore::TimedWait(0, &semaphore), nullptr);
    // Three posts pay for the three successful waits below; the fourth wait finds the count at
    // zero and runs into its 30 ms limit.
    for (int i = 0; i < 3; ++i)
    {
        Semaphore::Post(&semaphore);
    }
    Semaphore::Wait(&semaphore);
    EXPECT_EQ(Semaphore::TimedWait(0, &semaphore), &semaphore);
    EXPECT_EQ(Semaphore::TimedWait(10, &semaphore), &semaphore);
    const auto start = Clock::now();
    EXPECT_EQ(Semaphore::TimedWait(30, &semaphore), nullptr);
    EXPECT_GE(MillisecondsSince(start), 29);
}

TEST(LockSemaphore, NameStaysUntilClose)
{
    Semaphore semaphore;
    ASSERT_FALSE(semaphore.IsUnnamed());
    const std::string name = NameOf(kSemaphoreNameFormat, semaphore.Number());
    EXPECT_EQ(name.rfind("com.halvorne.sem-", 0), 0u);

    sem_t* existing = nullptr;
    ASSERT_NE(Semaphore::OpenExisting(&existing, name.c_str()), nullptr);
    ASSERT_NE(existing, nullptr);
    Semaphore::Post(&semaphore);
    // The post went in through the object and comes out through the second handle, so both must
    // refer to one semaphore.
    EXPECT_EQ(sem_trywait(existing), 0) << "the same semaphore, reached by its name";
    Semaphore::CloseExisting(existing);

    ASSERT_NE(Semaphore::OpenExisting(&existing, ("/" + name).c_str()), nullptr) << "a POSIX name works as well";
    Semaphore::CloseExisting(existing);

    Semaphore::Close(&semaphore);
    EXPECT_EQ(Semaphore::OpenExisting(&existing, name.c_str()), nullptr);
    // existing still held the handle closed above; a failed lookup has to replace it with null.
    EXPECT_EQ(existing, nullptr);
}

TEST(LockSemaphore, OpenExistingRejectsBadArguments)
{
    sem_t* existing = nullptr;
    EXPECT_EQ(Semaphore::OpenExisting(&existing, "com.halvorne.sem-nothere"), nullptr);
    EXPECT_EQ(Semaphore::OpenExisting(&existing, nullptr), nullptr);
    EXPECT_EQ(Semaphore::OpenExisting(nullptr, "com.halvorne.sem-nothere"), nullptr);
    const std::string tooLong(2000, 'x');
    EXPECT_EQ(Semaphore::OpenExisting(&existing, tooLong.c_str()), nullptr);
    EXPECT_EQ(existing, nullptr);
}

TEST(LockSemaphore, FailedNamedOpenFallsBackToAnUnnamedSemaphore)
{
    OpenerOverride override(RefuseToOpen);
    Semaphore semaphore;
    ASSERT_TRUE(semaphore.IsOpen());
    EXPECT_TRUE(semaphore.IsUnnamed());
    const auto start = Clock::now();
    EXPECT_EQ(Semaphore::TimedWait(40, &semaphore), nullptr);
    EXPECT_GE(MillisecondsSince(start), 39);
    Semaphore::Post(&semaphore);
    Semaphore::Post(&semaphore);
    Semaphore::Wait(&semaphore);
    // Unlike the event's fallback, both posts count: Wait takes one, this call the other, and the
    // next finds none.
    EXPECT_EQ(Semaphore::TimedWait(0, &semaphore), &semaphore);
    EXPECT_EQ(Semaphore::TimedWait(0, &semaphore), nullptr);
}

} // namespace
