#pragma once
// A policy clock the test moves by hand; installed for the life of the object.

#include "agent/policy/PolicyClock.h"

#include <atomic>

namespace AgentTest
{
class FakePolicyClock
{
public:
    explicit FakePolicyClock(Halvorne::u64 start = 1000000000ull)
    {
        Now().store(start);
        Agent::SetPolicyClock(&Read);
    }
    ~FakePolicyClock() { Agent::SetPolicyClock(nullptr); }
    FakePolicyClock(const FakePolicyClock&) = delete;
    FakePolicyClock& operator=(const FakePolicyClock&) = delete;

    void Set(Halvorne::u64 now) { Now().store(now); }
    void Advance(Halvorne::u64 microseconds) { Now().fetch_add(microseconds); }
    [[nodiscard]] Halvorne::u64 Get() const { return Now().load(); }

private:
    static std::atomic<Halvorne::u64>& Now()
    {
        static std::atomic<Halvorne::u64> now{0};
        return now;
    }
    static Halvorne::u64 Read() { return Now().load(); }
};
} // namespace AgentTest
