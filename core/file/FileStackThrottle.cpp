// FileStack_Throttle, a rate-limiting layer: Read and ReadAt are forwarded and then
// delayed so that reads average the process-wide rate; everything else is forwarded,
// and Shutdown answers true. No part of the system pushes it.
#include "core/file/FileStack.h"

#include "core/thread/Thread.h"
#include "core/time/Time.h"

#include <algorithm>
#include <atomic>

namespace Halvorne::File
{
namespace
{
constexpr u64 kDefaultRate = 56'888; // bytes per second
constexpr i64 kDebtFloor = -1'000'000'000;
constexpr i64 kSleepThreshold = 10'000'000; // 10 ms
constexpr i64 kNanosecondsPerMillisecond = 1'000'000;

std::atomic<u64> g_rate{kDefaultRate};
std::atomic<u32> g_preDelay{0}; // milliseconds
std::atomic<i64> g_debt{0};     // nanoseconds the readers are ahead of the rate

bool Forward(StackLayer** holder, StackRequest* request)
{
    return DispatchRequest(&(*holder)->next, request);
}

bool ThrottledRead(StackLayer** holder, StackRequest* request)
{
    const u64 start = Time::GetTickNanoseconds();
    const bool result = Forward(holder, request);
    ThrottleData(request->count, Time::GetTickNanoseconds() - start);
    return result;
}

bool Shutdown(StackLayer**, StackRequest*)
{
    return true;
}
} // namespace

void ThrottleData(u64 bytes, u64 elapsedNanoseconds)
{
    if (const u32 preDelay = g_preDelay.load(std::memory_order_relaxed))
    {
        (void)Thread::Sleep(preDelay);
    }
    const u64 rate = g_rate.load(std::memory_order_relaxed);
    const float ideal = static_cast<float>(bytes) / static_cast<float>(rate) * 1e9f;
    // Beyond the i64 range the value is meaningless anyway: clamp before converting.
    const i64 idealNs = ideal >= 9.2e18f ? INT64_MAX / 4 : static_cast<i64>(ideal);
    const i64 elapsed = static_cast<i64>(std::min<u64>(elapsedNanoseconds, INT64_MAX / 4));

    i64 debt = g_debt.load(std::memory_order_relaxed);
    i64 sleepMs = 0;
    for (;;)
    {
        i64 next = std::max(debt + idealNs - elapsed, kDebtFloor);
        sleepMs = next > kSleepThreshold ? next / kNanosecondsPerMillisecond : 0;
        next -= sleepMs * kNanosecondsPerMillisecond;
        if (g_debt.compare_exchange_weak(debt, next, std::memory_order_relaxed))
        {
            break;
        }
    }
    if (sleepMs > 0)
    {
        // Below 2^31 ms: the debt's floor and the clamps above keep it there.
        (void)Thread::Sleep(static_cast<unsigned>(std::min<i64>(sleepMs, INT32_MAX)));
    }
}

void SetThrottleRate(u64 bytesPerSecond)
{
    g_rate.store(bytesPerSecond ? bytesPerSecond : 1, std::memory_order_relaxed);
}

u64 GetThrottleRate()
{
    return g_rate.load(std::memory_order_relaxed);
}

void SetThrottlePreDelay(u32 milliseconds)
{
    g_preDelay.store(milliseconds, std::memory_order_relaxed);
}

void ResetThrottleDebt()
{
    g_debt.store(0, std::memory_order_relaxed);
}

i64 GetThrottleDebt()
{
    return g_debt.load(std::memory_order_relaxed);
}

namespace
{
// Every op forwarded except the sparse ones, which fall through; reads are metered.
constexpr StackHandlerTable MakeThrottleTable()
{
    StackHandlerTable table{};
    for (StackHandler& handler : table.handlers)
    {
        handler = Forward;
    }
    table.handlers[STACK_OP_QUERY_SPARSE_SUPPORT / 4] = nullptr;
    table.handlers[STACK_OP_SET_SPARSE / 4] = nullptr;
    table.handlers[STACK_OP_ZERO_RANGE / 4] = nullptr;
    table.handlers[STACK_OP_READ / 4] = ThrottledRead;
    table.handlers[STACK_OP_READ_AT / 4] = ThrottledRead;
    table.handlers[STACK_OP_SHUTDOWN / 4] = Shutdown;
    return table;
}
} // namespace

constinit const StackHandlerTable FileStack_Throttle = MakeThrottleTable();
} // namespace Halvorne::File
