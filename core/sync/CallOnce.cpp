// Call-once records.
#include "core/sync/Lock.h"

#include "core/sync/TimedPoll.h"

namespace Halvorne::Lock
{
void CallOnce(OnceRecord* record, int (*fn)(int), int arg)
{
    if (record->done.load(std::memory_order_acquire) != 0)
    {
        return;
    }
    if (record->counter.fetch_add(1, std::memory_order_acq_rel) == 0)
    {
        fn(arg);
        record->done.store(1, std::memory_order_release);
        return;
    }
    // Waiters never block on a lock, so a record may be used before threads exist.
    while (record->done.load(std::memory_order_acquire) == 0)
    {
        Detail::SleepOneMillisecond();
    }
}
} // namespace Halvorne::Lock
