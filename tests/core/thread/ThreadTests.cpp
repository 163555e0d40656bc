/*
 * Covers threads from creation to the freeing of their records, along with stack sizes, names,
 * cancellation, the watchdog, timers and the start hook. Thread bodies get a probe or gate on the
 * test's stack and report through it, and the test joins or polls before reading the results. A
 * record is shared between its creator and its running thread through a reference count, which is
 * why many tests compare LiveCount with a baseline taken at the start. Default stack size, stall
 * handler and start hook are process-wide, so the tests that change them put them back.
 */
#include "core/thread/Thread.h"

#include "core/time/Time.h"

#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Thread;

namespace
{
using TestSupport::WaitFor;
using Clock = std::chrono::steady_clock;

// A body that runs until the test opens its gate.
struct Gate
{
    // Starts closed, so a new thread stays alive until the test lets it go.
    std::atomic<bool> open{false};
    std::atomic<int> runs{0};
    // Not atomic, so it is set before the thread is created.
    int exitCode = 0;
};

// Counts its entry first, then polls the gate, so runs tells a started thread from a suspended one
// even while the gate is closed.
int GatedBody(void* argument)
{
    auto* gate = static_cast<Gate*>(argument);
    gate->runs.fetch_add(1);
    while (!gate->open.load())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return gate->exitCode;
}

// ---- Record lifecycle: every order of the creator's calls and the thread's end frees
// the record exactly once (the live set shrinks back; ASan sees any double free or
// leak).

enum Op
{
    OP_OPEN,      // let the body return
    OP_AWAIT_END, // wait until the body has returned
    OP_RESUME,
    OP_JOIN,
    OP_RELEASE,
    OP_CANCEL,
    OP_DETACH,
    OP_FREE, // instead of the release: the record goes whatever its count
};

// One row of the table: the creation flags, the calls in order, and how often the body must have
// run by the end.
struct LifecycleCase
{
    const char* name;
    unsigned flags;
    std::vector<Op> ops;
    // 1 when the thread gets to start, 0 when it is cancelled while still suspended.
    int expectedRuns;
};

class ThreadLifecycle : public ::testing::TestWithParam<LifecycleCase>
{
};

TEST_P(ThreadLifecycle, FreesTheRecordOnce)
{
    const LifecycleCase& c = GetParam();
    // Other records, "Main" among them, are alive as well, so the test looks at the difference and
    // not at the total.
    const int baseline = LiveCount();
    Gate gate;
    gate.exitCode = 7;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(GatedBody, &gate, &record, "lifecycle", c.flags, 0));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(LiveCount(), baseline + 1);
    EXPECT_TRUE(IsAlive(record));
    bool released = false;
    for (Op op : c.ops)
    {
        switch (op)
        {
        case OP_OPEN:
            gate.open = true;
            break;
        case OP_AWAIT_END:
            ASSERT_TRUE(WaitFor([&] { return !IsAlive(record); }));
            break;
        case OP_RESUME:
            EXPECT_TRUE(Resume(record));
            break;
        case OP_JOIN:
            EXPECT_TRUE(Join(record));
            EXPECT_FALSE(IsAlive(record));
            // A thread cancelled before it was resumed never entered the body, so it has no 7 to
            // report.
            if (gate.runs > 0)
            {
                EXPECT_EQ(record->m_exitCode.load(), 7);
            }
            break;
        case OP_RELEASE:
            EXPECT_TRUE(Release(record));
            released = true;
            break;
        case OP_CANCEL:
            EXPECT_TRUE(Cancel(record));
            break;
        case OP_FREE:
            EXPECT_TRUE(FreeRecord(record));
            released = true;
            break;
        case OP_DETACH:
            EXPECT_TRUE(Detach(record));
            EXPECT_FALSE(Detach(record)) << "a handle is detached once";
            EXPECT_TRUE(Join(record)) << "a finished detached thread needs no platform join";
            break;
        }
        // Once the record is released, opening the gate is the one step still allowed before the
        // end of a case, because it touches the gate and not the record.
        ASSERT_FALSE(released && op != OP_RELEASE && op != OP_FREE && op != OP_OPEN)
            << "the case uses a released record";
    }
    // Catches a table row without OP_RELEASE or OP_FREE, which would keep the creator's reference
    // for good.
    ASSERT_TRUE(released);
    // Polled, because in rows such as ReleaseBeforeEnd the thread holds the last reference and
    // drops it some time after the gate opens. The wait also keeps gate in scope until then.
    EXPECT_TRUE(WaitFor([&] { return LiveCount() == baseline; })) << c.name;
    EXPECT_EQ(gate.runs.load(), c.expectedRuns) << c.name;
}

// In a row that starts its thread, OP_OPEN must come before OP_JOIN or OP_AWAIT_END, or the wait
// would face a closed gate. ReleaseBeforeEnd leaves the freeing to the thread, EndBeforeRelease
// leaves it to the creator.
const LifecycleCase kLifecycleCases[] = {
    {"ReleaseBeforeEnd", 0, {OP_RELEASE, OP_OPEN}, 1},
    {"EndBeforeRelease", 0, {OP_OPEN, OP_AWAIT_END, OP_RELEASE}, 1},
    {"JoinThenRelease", 0, {OP_OPEN, OP_JOIN, OP_RELEASE}, 1},
    {"EndJoinRelease", 0, {OP_OPEN, OP_AWAIT_END, OP_JOIN, OP_RELEASE}, 1},
    {"JoinTwice", 0, {OP_OPEN, OP_JOIN, OP_JOIN, OP_RELEASE}, 1},
    {"SuspendedResumeJoinRelease", CREATE_SUSPENDED, {OP_RESUME, OP_OPEN, OP_JOIN, OP_RELEASE}, 1},
    {"SuspendedResumeReleaseEnd", CREATE_SUSPENDED, {OP_RESUME, OP_RELEASE, OP_OPEN}, 1},
    {"SuspendedCancelRelease", CREATE_SUSPENDED, {OP_CANCEL, OP_RELEASE}, 0},
    {"SuspendedCancelJoinRelease", CREATE_SUSPENDED, {OP_CANCEL, OP_JOIN, OP_RELEASE}, 0},
    {"DetachThenRelease", 0, {OP_OPEN, OP_AWAIT_END, OP_DETACH, OP_RELEASE}, 1},
    {"ResumeRunningIsHarmless", 0, {OP_RESUME, OP_OPEN, OP_JOIN, OP_RESUME, OP_RELEASE}, 1},
    {"JoinThenFree", 0, {OP_OPEN, OP_JOIN, OP_FREE}, 1},
    {"SuspendedCancelJoinFree", CREATE_SUSPENDED, {OP_CANCEL, OP_JOIN, OP_FREE}, 0},
};

// Uses the row's name as the test's suffix, so names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Orders, ThreadLifecycle, ::testing::ValuesIn(kLifecycleCases),
                         [](const ::testing::TestParamInfo<LifecycleCase>& info) { return info.param.name; });

TEST(Thread, FreeRecordRefusesNullAndTheMainRecord)
{
    const int live = LiveCount();
    EXPECT_FALSE(FreeRecord(nullptr));
    ThreadRecord* main = GetMainRecord();
    ASSERT_NE(main, nullptr);
    // The main record is refused even though it is valid; the checks below make sure that it kept
    // its identity and name and stayed in the live set.
    EXPECT_FALSE(FreeRecord(main));
    EXPECT_EQ(GetMainRecord(), main);
    EXPECT_STREQ(GetName(main), "Main");
    EXPECT_EQ(LiveCount(), live);
}

TEST(Thread, SuspendedThreadWaitsForResume)
{
    Gate gate;
    // Open from the start, so that nothing but the suspension holds the body back.
    gate.open = true;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(GatedBody, &gate, &record, "suspended", CREATE_SUSPENDED, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(gate.runs.load(), 0);
    EXPECT_TRUE(IsAlive(record));
    EXPECT_EQ(record->m_runState.load(), RUN_STATE_SUSPENDED);
    Resume(record);
    EXPECT_TRUE(Join(record));
    EXPECT_EQ(gate.runs.load(), 1);
    Release(record);
}

TEST(Thread, CreateDetachedFreesItsRecordAtTheEnd)
{
    const int baseline = LiveCount();
    Gate gate;
    ASSERT_TRUE(CreateDetached(GatedBody, &gate, "detached"));
    EXPECT_TRUE(WaitFor([&] { return gate.runs.load() == 1; }));
    // The closed gate keeps the thread running, so its record must still be counted although
    // nobody else holds a handle to it.
    EXPECT_EQ(LiveCount(), baseline + 1);
    gate.open = true;
    EXPECT_TRUE(WaitFor([&] { return LiveCount() == baseline; }));
}

TEST(Thread, JoinOfNullAndOfTheMainRecord)
{
    // Null counts as success for Join and Release, since there is nothing to wait for or free, but
    // Cancel reports false for it.
    EXPECT_TRUE(Join(nullptr));
    // "Main" has no platform handle to join: a failed join, not a crash.
    EXPECT_FALSE(Join(GetMainRecord()));
    EXPECT_TRUE(Release(nullptr));
    EXPECT_FALSE(Cancel(nullptr));
    EXPECT_FALSE(Cancel(GetMainRecord()));
    EXPECT_EQ(GetNativeHandle(nullptr), pthread_t{});
}

TEST(Thread, CreateRefusesMissingArguments)
{
    // A marker that is never dereferenced; the refused create must replace it with null.
    ThreadRecord* record = reinterpret_cast<ThreadRecord*>(1);
    EXPECT_FALSE(Create(nullptr, nullptr, &record, "x"));
    EXPECT_EQ(record, nullptr);
    Gate gate;
    EXPECT_FALSE(Create(GatedBody, &gate, nullptr, "x"));
}

// ---- Stack sizes

struct StackProbe
{
    // Stays 0 if the attributes cannot be read, which then fails the caller's lower bound.
    std::size_t stackSize = 0;
};

int MeasureStack(void* argument)
{
    pthread_attr_t attributes;
    // Asks for the attributes of the running thread, so the size is the one it really got. The
    // call allocates, hence the destroy after reading.
    if (pthread_getattr_np(pthread_self(), &attributes) == 0)
    {
        std::size_t size = 0;
        pthread_attr_getstacksize(&attributes, &size);
        static_cast<StackProbe*>(argument)->stackSize = size;
        pthread_attr_destroy(&attributes);
    }
    return 0;
}

// Creates a thread with the given size, 0 meaning the current default, and returns what it
// measured. The probe is read after Join, when the thread has written it.
std::size_t StackOfThread(int stackSize)
{
    StackProbe probe;
    ThreadRecord* record = nullptr;
    EXPECT_TRUE(Create(MeasureStack, &probe, &record, "stack", 0, stackSize));
    EXPECT_TRUE(Join(record));
    Release(record);
    return probe.stackSize;
}

// The platform may hand a thread a cached stack somewhat larger than asked for (glibc
// reuses stacks up to four times the size), never a smaller one.
void ExpectStackOf(int requested, std::size_t size)
{
    EXPECT_GE(size, static_cast<std::size_t>(requested));
    // For a request of 65536 bytes this accepts anything from 65536 to 262143.
    EXPECT_LT(size, 4u * static_cast<std::size_t>(requested));
}

TEST(Thread, StackSizeIsApplied)
{
    ExpectStackOf(65536, StackOfThread(65536));
    ExpectStackOf(262144, StackOfThread(262144));
    // Below the platform minimum: raised to it rather than refused.
    EXPECT_GE(StackOfThread(1000), static_cast<std::size_t>(PTHREAD_STACK_MIN));
}

TEST(ThreadDeathTest, SixtyFourKilobytesGiveASixtyFourKilobyteStack)
{
    // In a fresh process no cached stack of another size can be handed out.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process can hand back its result only as an exit status: 0 for exactly 65536
    // bytes, 1 for anything else. Here the size must match exactly and not just fall in a range.
    EXPECT_EXIT(std::exit(StackOfThread(65536) == 65536u ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(Thread, DefaultStackSizeAppliesWhenCreateIsGivenZero)
{
    // Measured while no default is set, to compare with after the reset at the end.
    const std::size_t platformDefault = StackOfThread(0);
    EXPECT_GT(platformDefault, 1u << 20);
    SetDefaultStackSize(131072);
    EXPECT_EQ(GetDefaultStackSize(), 131072);
    ExpectStackOf(131072, StackOfThread(0));
    // An explicit size wins over the default of 131072.
    ExpectStackOf(65536, StackOfThread(65536));
    // 0 brings back the platform's own size. The setting is process-wide and would otherwise reach
    // the threads of later tests.
    SetDefaultStackSize(0);
    EXPECT_EQ(StackOfThread(0), platformDefault);
}

// ---- Names and the current thread

struct NameProbe
{
    std::string recordName;
    char kernelName[32] = {};
    ThreadRecord* current = nullptr;
    // Starts as the wrong answer, so a false proves that the body wrote it.
    bool isMain = true;
};

// Runs on the thread under test, because null for GetName and pthread_self both refer to the
// caller.
int ReadNames(void* argument)
{
    auto* probe = static_cast<NameProbe*>(argument);
    probe->recordName = GetName(nullptr);
    pthread_getname_np(pthread_self(), probe->kernelName, sizeof probe->kernelName);
    probe->current = GetCurrent();
    probe->isMain = IsMainThread();
    return 0;
}

struct NameCase
{
    const char* name;       // given to Create (null allowed)
    const char* systemName; // given to CreateWithSystemName, or null
    const char* recordName;
    const char* kernelName;
};

class ThreadNames : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(ThreadNames, RecordKeepsTheWholeNameTheKernelGetsFifteenBytes)
{
    const NameCase& c = GetParam();
    NameProbe probe;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(CreateWithSystemName(ReadNames, &probe, &record, c.name, c.systemName));
    ASSERT_TRUE(Join(record));
    EXPECT_STREQ(GetName(record), c.recordName);
    EXPECT_EQ(probe.recordName, c.recordName);
    EXPECT_STREQ(probe.kernelName, c.kernelName);
    EXPECT_EQ(probe.current, record);
    EXPECT_FALSE(probe.isMain);
    // The length counts bytes, not characters: the accented letter in the table takes two, so that
    // name has 14 + 2 + 3 = 19.
    EXPECT_EQ(record->m_nameLength, std::strlen(c.recordName));
    Release(record);
}

// The kernel name is cut to 15 bytes, so "Policy Handler Thread" keeps its second space and loses
// the rest. In the accented name 14 letters fit, but the next character needs bytes 15 and 16 and
// is dropped whole. Without any name the kernel shows "Halvorne" while the record's name stays
// empty.
const NameCase kNameCases[] = {
    {"Bootstrapper", nullptr, "Bootstrapper", "Bootstrapper"},
    {"Policy Handler Thread", nullptr, "Policy Handler Thread", "Policy Handler "},
    {"Process Monitor Thread (PID: 12345)", nullptr, "Process Monitor Thread (PID: 12345)", "Process Monitor"},
    {"exactly15bytes!", nullptr, "exactly15bytes!", "exactly15bytes!"},
    // A character whose bytes would straddle the cut is left out whole.
    {"abcdefghijklmn\xC3\xA9xyz", nullptr, "abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},
    {"", nullptr, "", "Halvorne"},
    {nullptr, nullptr, "", "Halvorne"},
    {"", "Halvorne Timer", "", "Halvorne Timer"},
    {"", "A system name that is long", "", "A system name t"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ThreadNames, ::testing::ValuesIn(kNameCases));

TEST(Thread, CreateWithSystemNameNamesTheKernelThread)
{
    NameProbe probe;
    ThreadRecord* record = nullptr;
    // With both names given, neither replaces the other: the record keeps the first and the kernel
    // gets the second.
    ASSERT_TRUE(CreateWithSystemName(ReadNames, &probe, &record, "record", "kernel"));
    ASSERT_TRUE(Join(record));
    EXPECT_EQ(probe.recordName, "record");
    EXPECT_STREQ(probe.kernelName, "kernel");
    Release(record);
}

TEST(Thread, MainRecordAndForeignThreads)
{
    ASSERT_NE(GetMainRecord(), nullptr);
    EXPECT_STREQ(GetMainRecord()->Name(), "Main");
    EXPECT_TRUE(IsMainThread());
    EXPECT_EQ(GetCurrent(), GetMainRecord());
    EXPECT_STREQ(GetName(nullptr), "Main");
    EXPECT_EQ(GetMainRecord()->m_runState.load(), RUN_STATE_RUNNING);

    // A thread not started here has no record.
    ThreadRecord* current = reinterpret_cast<ThreadRecord*>(1);
    // These start values are all wrong answers, so the checks after the join prove that the
    // foreign thread overwrote them.
    std::string name = "unset";
    bool isMain = true;
    // Started through the standard library and not through Create, so no record was ever made for
    // it.
    std::thread foreign([&] {
        current = GetCurrent();
        name = GetName(nullptr);
        isMain = IsMainThread();
    });
    foreign.join();
    EXPECT_EQ(current, nullptr);
    EXPECT_EQ(name, "");
    EXPECT_FALSE(isMain);
}

TEST(Thread, ResetMainThreadKeepsOneMainRecord)
{
    const int before = LiveCount();
    ResetMainThread();
    // An equal count shows that the reset did not leave a second main record beside the first.
    EXPECT_EQ(LiveCount(), before);
    EXPECT_TRUE(IsMainThread());
}

// ---- Cancel

struct CancelProbe
{
    std::atomic<bool> started{false};
    std::atomic<bool> unwound{false};
    // The loop's exit condition. The test never sets it, so cancellation is the only way out of
    // the body.
    std::atomic<bool> returned{false};
};

// The destructor is the evidence: it runs when the cancelled thread's stack is unwound.
struct MarkUnwound
{
    CancelProbe* probe;
    ~MarkUnwound() { probe->unwound = true; }
};

// Blocks in a cancellation point called straight from here: AddressSanitizer cannot
// unwind a cancellation through instrumented frames below the first cleanup.
int WaitForever(void* argument)
{
    auto* probe = static_cast<CancelProbe*>(argument);
    MarkUnwound mark{probe};
    // Set after mark exists, so a cancel that follows this flag is sure to find the destructor in
    // place.
    probe->started = true;
    while (!probe->returned.load())
    {
        pause();
    }
    return 0;
}

TEST(Thread, CancelEndsASleepingThreadAndJoinWaitsForIt)
{
    const int baseline = LiveCount();
    CancelProbe probe;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(WaitForever, &probe, &record, "cancelled"));
    ASSERT_TRUE(WaitFor([&] { return probe.started.load(); }));
    EXPECT_TRUE(Cancel(record));
    // The record stops counting as alive as soon as Cancel returns, even if the thread is still
    // unwinding.
    EXPECT_FALSE(IsAlive(record));
    // Waits for the unwinding to finish; until then unwound may still be false and probe may still
    // be in use.
    EXPECT_TRUE(Join(record));
    EXPECT_TRUE(probe.unwound.load()) << "the cancellation unwinds the body";
    EXPECT_FALSE(probe.returned.load());
    EXPECT_FALSE(Cancel(record)) << "a joined thread is not cancelled again";
    Release(record);
    // Checked without polling: after Join the thread is gone, so this Release must free the record
    // on the spot.
    EXPECT_EQ(LiveCount(), baseline);
}

// ---- Sleep

TEST(Thread, SleepWaitsAboutTheTimeAsked)
{
    const auto start = Clock::now();
    EXPECT_TRUE(Sleep(30));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(elapsed, 30);
    // A loose limit for busy machines; the lower one is strict, as a sleep must not end early.
    EXPECT_LT(elapsed, 3000);
    EXPECT_TRUE(Sleep(0));
}

// ---- ForEachThread

struct VisitProbe
{
    ThreadRecord* target = nullptr;
    Gate* gate = nullptr;
    bool sawTarget = false;
    std::string nameAfterEnd;
    int countDuringVisit = 0;
};

// Acts on the target record alone and ignores the others. It ends the target's thread from inside
// the walk, so the record is down to the walk's reference while its name is read.
void VisitRecord(ThreadRecord* record, void* user)
{
    auto* probe = static_cast<VisitProbe*>(user);
    if (record != probe->target)
    {
        return;
    }
    probe->sawTarget = true;
    // The creator let go of the record before the walk; now the thread ends and drops
    // its own reference. Only the walk's reference keeps the record.
    probe->gate->open = true;
    // Blocks the walk until the thread has dropped its reference, so the walk must not hold
    // anything that an ending thread needs for that.
    WaitFor([&] { return record->m_refCount.load() == 1; });
    probe->countDuringVisit = record->m_refCount.load();
    probe->nameAfterEnd = record->Name();
}

TEST(Thread, ForEachThreadHoldsEachRecordItHandsOut)
{
    const int baseline = LiveCount();
    Gate gate;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(GatedBody, &gate, &record, "visited"));
    // The body must be running before the creator lets go, so that the visit meets a live thread.
    ASSERT_TRUE(WaitFor([&] { return gate.runs.load() == 1; }));
    VisitProbe probe;
    probe.target = record;
    probe.gate = &gate;
    Release(record); // the thread's own reference is the only one left
    ForEachThread(VisitRecord, &probe);
    EXPECT_TRUE(probe.sawTarget);
    EXPECT_EQ(probe.countDuringVisit, 1);
    EXPECT_EQ(probe.nameAfterEnd, "visited");
    EXPECT_TRUE(WaitFor([&] { return LiveCount() == baseline; }));
}

void CountRecord(ThreadRecord*, void* user)
{
    ++*static_cast<int*>(user);
}

TEST(Thread, ForEachThreadVisitsEveryLiveRecord)
{
    // Gate holds atomics and cannot be moved, so the vector gets its full size at once and never
    // grows.
    std::vector<Gate> gates(3);
    std::vector<ThreadRecord*> records;
    for (Gate& gate : gates)
    {
        ThreadRecord* record = nullptr;
        ASSERT_TRUE(Create(GatedBody, &gate, &record, "counted"));
        records.push_back(record);
    }
    int visited = 0;
    ForEachThread(CountRecord, &visited);
    // The closed gates keep the three threads alive, so the walk and LiveCount see the same
    // records.
    EXPECT_EQ(visited, LiveCount());
    EXPECT_GE(visited, 4); // "Main" and the three
    for (std::size_t i = 0; i < gates.size(); ++i)
    {
        gates[i].open = true;
        EXPECT_TRUE(Join(records[i]));
        Release(records[i]);
    }
}

// ---- Watchdog

std::atomic<ThreadRecord*> g_watched{nullptr};
std::atomic<int> g_stallCalls{0};
// Calls for a record other than g_watched. The test expects none, so a report about the beating
// thread would show here.
std::atomic<int> g_foreignStallCalls{0};
std::atomic<u64> g_stallNow{0};

// Sorts the reports by record and copies the time out, so nothing relies on the pointer after the
// call.
void CountStall(ThreadRecord* record, const u64* now)
{
    if (record == g_watched.load())
    {
        g_stallCalls.fetch_add(1);
        g_stallNow = *now;
    }
    else
    {
        g_foreignStallCalls.fetch_add(1);
    }
}

struct WatchProbe
{
    std::atomic<bool> stop{false};
    bool beat = false;
};

int WatchedBody(void* argument)
{
    auto* probe = static_cast<WatchProbe*>(argument);
    // Null makes the calling thread watch itself, which is why this is called from the body and
    // not by the test.
    SetStallTimeout(nullptr, 50'000'000); // 50 ms
    while (!probe->stop.load())
    {
        if (probe->beat)
        {
            Heartbeat();
        }
        // At 5 ms a round, a beating thread has about ten chances within its 50 ms limit, so a
        // little scheduling delay does not make it look stalled.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Switches the watch off before the thread ends.
    SetStallTimeout(nullptr, 0);
    return 0;
}

TEST(ThreadWatchdog, ReportsAStalledThreadOnEveryPassAndNotABeatingOne)
{
    SetStallHandler(CountStall);
    WatchProbe beating;
    beating.beat = true;
    ThreadRecord* beatingRecord = nullptr;
    ASSERT_TRUE(Create(WatchedBody, &beating, &beatingRecord, "beating"));

    WatchProbe stalled;
    ThreadRecord* stalledRecord = nullptr;
    // Suspended until g_watched is stored; a thread already running could be reported first and be
    // counted as foreign.
    ASSERT_TRUE(Create(WatchedBody, &stalled, &stalledRecord, "stalled", CREATE_SUSPENDED));
    g_watched = stalledRecord;
    Resume(stalledRecord);

    // Passes are 250 ms apart; the stall shows on each of them.
    EXPECT_TRUE(WaitFor([] { return g_stallCalls.load() >= 2; }));
    // A stall is due no earlier than one full timeout after the last heartbeat, so the reported
    // time must be at least 50 ms past it.
    EXPECT_GE(g_stallNow.load(), stalledRecord->m_lastHeartbeat.load() + 50'000'000);
    stalled.stop = true;
    beating.stop = true;
    EXPECT_TRUE(Join(stalledRecord));
    EXPECT_TRUE(Join(beatingRecord));
    EXPECT_EQ(g_foreignStallCalls.load(), 0) << "a thread that beats is never reported";

    // No longer watched: no more calls.
    const int calls = g_stallCalls.load();
    // Long enough for two more passes at 250 ms each.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(g_stallCalls.load(), calls);
    // The handler goes before g_watched is cleared, so a report still on its way is not counted as
    // foreign.
    SetStallHandler(nullptr);
    g_watched = nullptr;
    Release(stalledRecord);
    Release(beatingRecord);
}

TEST(ThreadWatchdog, HeartbeatOfNullBeatsForTheCallingThread)
{
    ThreadRecord* main = GetMainRecord();
    // Taken before the beat, so the stored heartbeat cannot be smaller.
    const u64 before = Time::Now();
    Heartbeat();
    EXPECT_GE(main->m_lastHeartbeat.load(), before);
}

// ---- Timer thread

struct TimerProbe
{
    std::atomic<int> runs{0};
    int stopAfter = 0;     // 0 = never by count
    u64 intervalNs = 0;    // next due = now + interval
    std::atomic<bool> stop{false};
    // Set on the last run, just before the body returns. The body does not touch the probe after
    // that, so a test that has seen it may let the probe go.
    std::atomic<bool> removed{false};
};

// Returns the absolute time of the next run, or 0 to be removed. It ends when stop is set, when
// stopAfter runs are reached, or after one run if there is no interval.
u64 TimerBody(void* argument)
{
    auto* probe = static_cast<TimerProbe*>(argument);
    // fetch_add returns the old value, so the 1 makes this the number of the current run, starting
    // at 1.
    const int runs = probe->runs.fetch_add(1) + 1;
    if (probe->stop.load() || (probe->stopAfter != 0 && runs >= probe->stopAfter) || probe->intervalNs == 0)
    {
        probe->removed = true;
        return 0;
    }
    // Counted from the current run and not from the planned time, so delays add up and runs do not
    // bunch together to catch up.
    return Time::Now() + probe->intervalNs;
}

// The timer thread's consumed processor time, in nanoseconds; -1 when not found.
void FindTimer(ThreadRecord* record, void* user)
{
    if (std::strcmp(record->m_systemName, "Halvorne Timer") == 0)
    {
        *static_cast<pthread_t*>(user) = GetNativeHandle(record);
    }
}

// Walks the live records to find the timer thread by its system name, then reads that thread's
// processor clock. A handle that is still zero after the walk means that it was not found.
long long TimerThreadCpuNs()
{
    pthread_t handle{};
    ForEachThread(FindTimer, &handle);
    clockid_t clock;
    timespec used{};
    // The order matters: clock is set by the second test and used by the third, which is skipped
    // if an earlier one fails.
    if (handle == pthread_t{} || pthread_getcpuclockid(handle, &clock) != 0 || clock_gettime(clock, &used) != 0)
    {
        return -1;
    }
    return static_cast<long long>(used.tv_sec) * 1'000'000'000LL + used.tv_nsec;
}

TEST(ThreadTimer, RunsTheEarliestTimerFirstAndRemovesOnesThatAnswerZero)
{
    // A slow timer must not hold back a fast one.
    TimerProbe slow;
    slow.intervalNs = 300'000'000; // 300 ms
    TimerProbe fast;
    fast.intervalNs = 20'000'000; // 20 ms
    fast.stopAfter = 10;
    const auto start = Clock::now();
    // Added first, so a thread that served timers in order of arrival would make the fast one
    // wait.
    AddTimerNow(TimerBody, &slow);
    AddTimerNow(TimerBody, &fast);
    ASSERT_TRUE(WaitFor([&] { return fast.removed.load(); }));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Ten runs have nine gaps, 9 * 20 = 180 ms, less 5 ms of tolerance.
    EXPECT_GE(elapsed, 9 * 20 - 5);
    EXPECT_LT(elapsed, 1500) << "ten runs 20 ms apart";
    EXPECT_EQ(fast.runs.load(), 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(fast.runs.load(), 10) << "a timer that answered 0 is gone";
    // Four runs 300 ms apart already span 900 ms, far more than the roughly 280 ms expected up to
    // here.
    EXPECT_LE(slow.runs.load(), 4);

    slow.stop = true;
    // The slow timer notices stop at its next run, which can be up to 300 ms away.
    ASSERT_TRUE(WaitFor([&] { return slow.removed.load(); }));
    const int slowRuns = slow.runs.load();

    // With no timer left the thread blocks: it uses (almost) no processor time.
    const long long before = TimerThreadCpuNs();
    ASSERT_GE(before, 0) << "the timer thread runs under its kernel name";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long long after = TimerThreadCpuNs();
    // A tenth of the 300 ms just waited; a spinning thread would use close to all of it.
    EXPECT_LT(after - before, 30'000'000LL);
    EXPECT_EQ(slow.runs.load(), slowRuns);

    // And a new timer wakes it at once.
    TimerProbe once;
    // With no interval set, TimerBody answers 0 on its first run, so this timer runs once.
    AddTimerNow(TimerBody, &once);
    EXPECT_TRUE(WaitFor([&] { return once.removed.load(); }, std::chrono::seconds(2)));
    EXPECT_EQ(once.runs.load(), 1);
}

// A timer that asks once to come due again at a fixed distance ahead of now, or at a
// fixed time value.
struct FarTimer
{
    std::atomic<int> runs{0};
    u64 ahead = 0;
    u64 at = 0;
};

u64 FarTimerBody(void* argument)
{
    auto* timer = static_cast<FarTimer*>(argument);
    timer->runs.fetch_add(1);
    // A nonzero at is returned as it stands; otherwise ahead is added to the current time.
    return timer->at != 0 ? timer->at : Time::Now() + timer->ahead;
}

TEST(ThreadTimer, TimerDueFarAheadIsALongSleepNotASpin)
{
    // Due times past the range of a signed nanosecond wait, counted from now or from
    // the monotonic clock's own start.
    FarTimer last;
    // 2^64 - 2, far above the largest signed 64-bit value of 2^63 - 1.
    last.at = ~0ull - 1;
    FarTimer distant;
    // Fits a signed value as a distance, but adding the current time takes the due time past 2^63
    // - 1.
    distant.ahead = (1ull << 63) - 1000;
    for (FarTimer* timer : {&last, &distant})
    {
        AddTimerNow(FarTimerBody, timer);
        // The first run comes at once. The far due time applies from its return value on, so the
        // measurement starts after it.
        ASSERT_TRUE(WaitFor([&] { return timer->runs.load() == 1; }));
        const long long before = TimerThreadCpuNs();
        ASSERT_GE(before, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long long after = TimerThreadCpuNs();
        EXPECT_LT(after - before, 30'000'000LL) << "the thread waits for the due time";
        EXPECT_EQ(timer->runs.load(), 1);
    }
}

TEST(ThreadTimer, RepeatingTimerRunsAtItsIntervalWithoutSpinning)
{
    TimerProbe probe;
    probe.intervalNs = 50'000'000; // 50 ms
    AddTimerNow(TimerBody, &probe);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    probe.stop = true;
    const int runs = probe.runs.load();
    // About ten runs are expected in 500 ms. The lower bound allows for a slow machine, the upper
    // one catches a timer that ignores its interval.
    EXPECT_GE(runs, 3);
    EXPECT_LE(runs, 15);
    // The timer thread still uses probe until this flag is set, so the test must not return
    // earlier.
    ASSERT_TRUE(WaitFor([&] { return probe.removed.load(); }));
}
} // namespace

namespace
{
// What the start hook saw, read by the entry it precedes.
std::atomic<pid_t> g_hookThread{0};
std::atomic<int> g_hookCalls{0};

// A hook gets no argument, so it reports through the two globals.
void RecordingStartHook()
{
    g_hookThread.store(gettid());
    g_hookCalls.fetch_add(1);
}

struct HookSeen
{
    pid_t entryThread = 0;
    // The hook's thread id as the entry found it; it would be 0 if no hook had run by then.
    pid_t hookThreadAtEntry = 0;
};

int EntryAfterHook(void* argument)
{
    auto* seen = static_cast<HookSeen*>(argument);
    seen->entryThread = gettid();
    // Copied inside the entry and not read by the test later, because this is what proves that the
    // hook came first.
    seen->hookThreadAtEntry = g_hookThread.load();
    return 0;
}
} // namespace

TEST(Thread, StartHookRunsOnTheNewThreadBeforeItsEntry)
{
    // The counts below are exact, so the test starts only if no hook is installed.
    ASSERT_EQ(GetStartHook(), nullptr);
    SetStartHook(RecordingStartHook);
    EXPECT_EQ(GetStartHook(), RecordingStartHook);
    HookSeen seen;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(EntryAfterHook, &seen, &record, "hooked", 0, 0));
    EXPECT_TRUE(Join(record));
    Release(record);
    // Removed after the join, so later threads, including the second one here, start without it.
    SetStartHook(nullptr);

    EXPECT_EQ(g_hookCalls.load(), 1);
    EXPECT_NE(seen.entryThread, gettid());
    // Equal ids show that the hook ran on the new thread itself and not on the one that called
    // Create.
    EXPECT_EQ(seen.hookThreadAtEntry, seen.entryThread);

    // Without a hook nothing runs.
    HookSeen after;
    ASSERT_TRUE(Create(EntryAfterHook, &after, &record, "unhooked", 0, 0));
    EXPECT_TRUE(Join(record));
    Release(record);
    // Still 1 from the first thread, so the second start did not call the removed hook.
    EXPECT_EQ(g_hookCalls.load(), 1);
}
