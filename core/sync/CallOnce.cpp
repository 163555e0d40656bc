// Call-once records.
#include "core/sync/Lock.h"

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
        record->done.notify_all();
        return;
    }
    // Waiters block on the flag itself (a futex), never on a lock, so a record may be
    // used before threads exist. The wait returns once done is no longer 0.
    record->done.wait(0, std::memory_order_acquire);
}
} // namespace Halvorne::Lock
