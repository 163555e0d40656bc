/*
 * Checks when policies fall due, how a handler hands them out, and when it wakes the thread that
 * waits on it. The usual path is AddPolicy, then Collect, which leaves each returned policy busy,
 * then MarkRun, which makes it idle and starts its interval again. Every test creates its
 * FakePolicyClock before any handler or policy, because time is read from that clock without it
 * being passed in. The clock and GetInterval count microseconds, while intervals given to a policy
 * and GetWait are in milliseconds. Wake-ups stay pending on the handler's event, so tests drain
 * old ones before looking for a new one.
 */
#include "agent/policy/PolicyHandler.h"

#include "tests/agent/support/CountingMessage.h"
#include "tests/agent/support/FakePolicyClock.h"

#include <gtest/gtest.h>

namespace
{
using Agent::Policy;
using Agent::PolicyHandler;
using Agent::PolicyKey;
using Agent::Scoped;
using AgentTest::CountingMessage;
using AgentTest::FakePolicyClock;

// Gives each policy a CountingMessage of its own, so a restart count belongs to one policy alone.
Scoped<Policy> MakePolicy(Halvorne::u32 ms)
{
    return Agent::MakeRef<Policy>(Agent::MakeRef<CountingMessage>(), ms);
}

// Not a plain query: what it returns stays busy until MarkRun, and the pass also reckons the
// handler's wait anew. A second call therefore gives a different answer at the same clock time.
std::vector<Scoped<Policy>> Collect(PolicyHandler& handler)
{
    std::vector<Scoped<Policy>> due;
    handler.CollectDuePolicies(due);
    return due;
}

// Whether a wake-up is pending, consuming it.
bool Woken(PolicyHandler& handler) { return Halvorne::Lock::Event::TimedWait(0, &handler.GetEvent()) != nullptr; }

TEST(PolicyTest, IntervalsAreClampedAndMinusOneIsHeldWithoutOverflow)
{
    // 50 and 0 are raised to the 100 ms minimum, which is 100000 microseconds. 0xFFFFFFFF ms times
    // 1000 is 4294967295000, too large for 32 bits, so the conversion has to be done in 64 bits.
    FakePolicyClock clock;
    struct Case
    {
        Halvorne::u32 ms;
        Halvorne::u64 expected;
    } cases[] = {{50, 100000}, {0, 100000}, {100, 100000}, {60000, 60000000}, {0xFFFFFFFFu, 4294967295000ull}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(MakePolicy(c.ms)->GetInterval(), c.expected) << c.ms;
    }
    // Without an interval argument the policy gets the same 100 ms minimum, and it is triggered
    // from the start.
    Scoped<Policy> single = Agent::MakeRef<Policy>(Agent::MakeRef<CountingMessage>());
    EXPECT_EQ(single->GetInterval(), 100000u);
    EXPECT_TRUE(single->IsTriggered());
}

TEST(PolicyHandlerTest, ANewPolicyIsDueAtOnceThenOnlyAfterItsIntervalHasPassed)
{
    FakePolicyClock clock;
    Scoped<PolicyHandler> handler = Agent::MakeRef<PolicyHandler>();
    Scoped<Policy> policy = MakePolicy(1000);
    const PolicyKey key("Game Version");
    handler->AddPolicy(key, policy);
    EXPECT_TRUE(Woken(*handler));

    auto due = Collect(*handler);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_TRUE(policy->IsBusy());
    // A busy policy is never collected twice.
    EXPECT_TRUE(Collect(*handler).empty());
    // The policy handed out a moment ago counts with its full interval, so the thread may sleep
    // 1000 ms.
    EXPECT_EQ(handler->GetWait(), 1000u);

    handler->MarkRun(policy);
    EXPECT_FALSE(policy->IsBusy());
    EXPECT_FALSE(policy->IsTriggered());
    // MarkRun also restarts the policy's message, once for the one run.
    EXPECT_EQ(static_cast<CountingMessage*>(policy->GetMessage().Get())->restarts.load(), 1);

    // 400000 microseconds are 400 ms of the 1000, which leaves a wait of 600.
    clock.Advance(400000);
    EXPECT_TRUE(Collect(*handler).empty());
    EXPECT_EQ(handler->GetWait(), 600u);
    clock.Advance(600000); // elapsed equals the interval: not yet
    EXPECT_TRUE(Collect(*handler).empty());
    clock.Advance(1);
    EXPECT_EQ(Collect(*handler).size(), 1u);
}

TEST(PolicyHandlerTest, WithNoPoliciesTheWaitIsTheLongestOne)
{
    FakePolicyClock clock;
    PolicyHandler handler;
    // The wait starts at 100 ms and keeps that value until the first collection reckons it.
    EXPECT_EQ(handler.GetWait(), 100u);
    EXPECT_TRUE(Collect(handler).empty());
    EXPECT_EQ(handler.GetWait(), 0xFFFFFFFFu);
}

TEST(PolicyHandlerTest, RunNowOnAMissingKeyLeavesAnEmptyEntryAndWakesNobody)
{
    FakePolicyClock clock;
    PolicyHandler handler;
    // The lookup inserts the key with no policy behind it, so collecting and rescheduling must
    // both cope with an entry that holds none.
    handler.RunNow(PolicyKey("nobody"));
    EXPECT_EQ(handler.GetEntryCount(), 1u);
    EXPECT_FALSE(Woken(handler));
    EXPECT_TRUE(Collect(handler).empty());
    handler.Reschedule(PolicyKey("nobody"), 50);
    EXPECT_FALSE(Woken(handler));
}

TEST(PolicyHandlerTest, KeysDifferingInCaseAddressOneEntry)
{
    FakePolicyClock clock;
    PolicyHandler handler;
    Scoped<Policy> first = MakePolicy(1000);
    Scoped<Policy> second = MakePolicy(1000);
    handler.AddPolicy(PolicyKey("wyndmoor Update"), first);
    // An equal key replaces the policy already held instead of adding a second entry.
    handler.AddPolicy(PolicyKey("WYNDMOOR update"), second);
    EXPECT_EQ(handler.GetEntryCount(), 1u);
    EXPECT_EQ(handler.FindPolicy(PolicyKey("Wyndmoor UPDATE")), second);
    handler.RemovePolicy(PolicyKey("wyndmoor update"));
    EXPECT_EQ(handler.GetEntryCount(), 0u);
}

TEST(PolicyHandlerTest, RunNowOnABusyPolicyHasNoLastingEffect)
{
    FakePolicyClock clock;
    PolicyHandler handler;
    Scoped<Policy> policy = MakePolicy(60000);
    const PolicyKey key("busy");
    handler.AddPolicy(key, policy);
    ASSERT_EQ(Collect(handler).size(), 1u);
    // The policy is still busy here. MarkRun below sets the last run to the current clock, which
    // overwrites whatever RunNow did to it.
    handler.RunNow(key);
    clock.Advance(5000);
    handler.MarkRun(policy);
    EXPECT_EQ(policy->GetLastRun(), clock.Get());
    // One second after the run is far below the 60 second interval, so a collection here could
    // only come from a leftover of RunNow.
    clock.Advance(1000000);
    EXPECT_TRUE(Collect(handler).empty());
}

TEST(PolicyHandlerTest, RunNowMakesAnIdlePolicyDueAndWakes)
{
    FakePolicyClock clock;
    PolicyHandler handler;
    Scoped<Policy> policy = MakePolicy(60000);
    const PolicyKey key("idle");
    handler.AddPolicy(key, policy);
    handler.MarkRun(Collect(handler).front());
    (void)Woken(handler);
    // The first run is over and the wake-up left by AddPolicy is drained. The clock has not moved
    // since, so both the new wake-up and the due policy come from this call.
    handler.RunNow(key);
    EXPECT_TRUE(Woken(handler));
    EXPECT_EQ(Collect(handler).size(), 1u);
}

TEST(PolicyHandlerTest, MakingDueNeverMovesTheLastRunLaterAndStopsAtZero)
{
    // Now minus the interval would be 50000 - 1000000, which wraps around in unsigned arithmetic;
    // the last run has to stop at 0 instead.
    FakePolicyClock clock(50000); // the clock is below the interval
    Scoped<Policy> policy = MakePolicy(1000);
    policy->MakeDue();
    EXPECT_EQ(policy->GetLastRun(), 0u);
    // Now minus the interval is 9000000 this time. That is later than the last run of 0, so taking
    // it over would make the policy look younger than it is.
    clock.Set(10000000);
    policy->MakeDue();
    EXPECT_EQ(policy->GetLastRun(), 0u);
}

TEST(PolicyHandlerTest, RescheduleShorterMakesDueOnlyWhenAlreadyOlderAndLongerNever)
{
    FakePolicyClock clock;
    PolicyHandler handler;
    Scoped<Policy> policy = MakePolicy(60000);
    const PolicyKey key("reschedule");
    handler.AddPolicy(key, policy);
    handler.MarkRun(Collect(handler).front());

    // The policy stays 3 seconds old for the rest of the test, so each new interval is judged
    // against the same age.
    clock.Advance(3000000);
    handler.Reschedule(key, 0xFFFFFFFFu);
    EXPECT_EQ(policy->GetInterval(), 4294967295000ull);
    EXPECT_TRUE(Collect(handler).empty());

    handler.Reschedule(key, 5000); // 3 s old: not yet older than 5 s
    EXPECT_TRUE(Collect(handler).empty());
    (void)Woken(handler);
    handler.Reschedule(key, 1000); // older than the new interval, and shorter than the wait
    EXPECT_TRUE(Woken(handler));
    EXPECT_EQ(Collect(handler).size(), 1u);
}

TEST(PolicyHandlerTest, RunIfOlderThanRightAfterARunChangesNothing)
{
    FakePolicyClock clock;
    PolicyHandler handler;
    Scoped<Policy> policy = MakePolicy(300000);
    const PolicyKey key("games list policy");
    handler.AddPolicy(key, policy);
    handler.MarkRun(Collect(handler).front());
    // The age is exactly 100 ms, which does not count as older. The result is true while the last
    // run is recent enough, and false once the call has made the policy due.
    clock.Advance(100000);
    EXPECT_TRUE(policy->RunIfOlderThan(100));
    EXPECT_TRUE(Collect(handler).empty());
    clock.Advance(1);
    EXPECT_FALSE(policy->RunIfOlderThan(100));
    EXPECT_TRUE(policy->IsTriggered());
    // The policy's own interval of 300 seconds is nowhere near over, so it is collected only
    // because of the call above.
    EXPECT_EQ(Collect(handler).size(), 1u);
}

// A run that lost its turn: a policy without repeat runs once more after the retry's
// time, then never again by itself; one that repeats keeps its own next turn.
TEST(PolicyHandlerTest, ARetryRunsAPolicyWithoutRepeatOnceMore)
{
    FakePolicyClock clock;
    PolicyHandler handler;
    Scoped<Policy> once = MakePolicy(0xFFFFFFFFu);
    Scoped<Policy> hourly = MakePolicy(3600000);
    handler.AddPolicy(PolicyKey("once"), once);
    handler.AddPolicy(PolicyKey("hourly"), hourly);
    // Both run at the same clock time, so the retry and the hour are counted from one moment.
    ASSERT_EQ(Collect(handler).size(), 2u);
    handler.MarkRun(once);
    handler.MarkRun(hourly);
    (void)Woken(handler);

    handler.RetryIfNoRepeat(once, 1000);
    // Has no effect, since the hourly policy comes round again by its own interval.
    handler.RetryIfNoRepeat(hourly, 1000);
    EXPECT_TRUE(Woken(handler)) << "the wait is reckoned again";
    EXPECT_EQ(once->GetInterval(), 4294967295000ull) << "the interval stays";
    EXPECT_TRUE(Collect(handler).empty());
    // The retry in 1000 ms decides the wait, not the 3600000 ms of the hourly policy.
    EXPECT_EQ(handler.GetWait(), 1000u);
    clock.Advance(999000);
    EXPECT_TRUE(Collect(handler).empty());
    // Exactly 1000 ms have passed. A retry is due when its time is reached, unlike an interval,
    // which must be exceeded.
    clock.Advance(1000);
    auto due = Collect(handler);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0], once);
    handler.MarkRun(once);
    // Zero stands for no retry pending; a time left here would make the policy due again.
    EXPECT_EQ(once->GetRetryAt(), 0u);
    // With the 1000000 already advanced, this is exactly one hour after both runs, so the hourly
    // policy is not due yet either.
    clock.Advance(3600000000ull - 1000000u);
    EXPECT_TRUE(Collect(handler).empty()) << "a retry is one run";
    clock.Advance(1000001);
    due = Collect(handler);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0], hourly);
}

TEST(PolicyHandlerTest, DuePoliciesSortEarliestDueFirst)
{
    FakePolicyClock clock;
    PolicyHandler handler;
    Scoped<Policy> late = MakePolicy(5000);
    Scoped<Policy> early = MakePolicy(1000);
    handler.AddPolicy(PolicyKey("late"), late);
    handler.AddPolicy(PolicyKey("early"), early);
    auto due = Collect(handler);
    ASSERT_EQ(due.size(), 2u);
    // The two policies differ only in their intervals, so the shorter one has to come first
    // whatever order the handler returned them in.
    std::sort(due.begin(), due.end(), &Policy::CompareDueTime);
    EXPECT_EQ(due[0], early);
    EXPECT_EQ(due[1], late);
    // std::sort needs a strict ordering, in which an element never comes before itself.
    EXPECT_FALSE(Policy::CompareDueTime(early, early));
}
} // namespace
