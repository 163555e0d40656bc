// Atomic counters on plain ints.
#include "core/sync/Lock.h"

namespace Halvorne::Lock
{
// The new value is formed in unsigned arithmetic: at the edges of the int range it
// wraps, as the atomic operation itself does, instead of overflowing.
int AtomicIncrement(int* value)
{
    const int previous = std::atomic_ref<int>(*value).fetch_add(1, std::memory_order_seq_cst);
    return static_cast<int>(static_cast<unsigned>(previous) + 1u);
}

int AtomicDecrement(int* value)
{
    const int previous = std::atomic_ref<int>(*value).fetch_sub(1, std::memory_order_seq_cst);
    return static_cast<int>(static_cast<unsigned>(previous) - 1u);
}
} // namespace Halvorne::Lock
