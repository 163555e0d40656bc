#include "agent/policy/PolicyHandler.h"

#include "tests/agent/support/CountingMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Agent::Policy;
using Agent::PolicyHandler;
using Agent::PolicyKey;
using Agent::Scoped;

// One thread runs the handler's turns as the manager's thread does; others make
// policies due and reschedule them. The calls are safe together, and every policy ends
// idle once the calls stop.
TEST(PolicyHandlerConcurrencyTest, PoliciesMadeDueFromOtherThreadsRunOnTheHandlerThread)
{
    Scoped<PolicyHandler> handler = Agent::MakeRef<PolicyHandler>();
    constexpr int kKeys = 8;
    std::vector<PolicyKey> keys;
    for (int i = 0; i < kKeys; ++i)
    {
        keys.emplace_back("game" + std::to_string(i) + " Update");
        handler->AddPolicy(keys.back(), Agent::MakeRef<Policy>(Agent::MakeRef<AgentTest::CountingMessage>(),
                                                               Agent::kNoRepeatMs));
    }

    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    std::thread loop([&] {
        while (!stop.load())
        {
            std::vector<Scoped<Policy>> due;
            handler->CollectDuePolicies(due);
            for (const Scoped<Policy>& policy : due)
            {
                ++runs;
                handler->MarkRun(policy);
            }
            (void)Halvorne::Lock::Event::TimedWait(std::min(handler->GetWait(), 20u), &handler->GetEvent());
        }
    });

    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
    {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
            {
                const PolicyKey& key = keys[static_cast<std::size_t>((t + i) % kKeys)];
                switch (i % 4)
                {
                case 0: handler->RunNow(key); break;
                case 1: handler->Reschedule(key, static_cast<Halvorne::u32>(100 + i)); break;
                case 2: handler->RunIfOlderThan(key, 0); break;
                default:
                    if (Scoped<Policy> policy = handler->FindPolicy(key))
                    {
                        (void)policy->IsBusy();
                    }
                }
            }
        });
    }
    for (std::thread& caller : callers)
    {
        caller.join();
    }
    // The last call made everything due once more; wait until it has all run.
    for (const PolicyKey& key : keys)
    {
        handler->Reschedule(key, Agent::kNoRepeatMs);
        handler->RunNow(key);
    }
    bool allIdle = false;
    for (int i = 0; i < 500 && !allIdle; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        allIdle = true;
        for (const PolicyKey& key : keys)
        {
            Scoped<Policy> policy = handler->FindPolicy(key);
            allIdle = allIdle && !policy->IsBusy() && !policy->IsTriggered();
        }
    }
    stop = true;
    handler->Wake();
    loop.join();
    EXPECT_TRUE(allIdle);
    // Every new policy ran; later wake-ups may land on a busy policy and merge.
    EXPECT_GE(runs.load(), kKeys);
}
} // namespace
