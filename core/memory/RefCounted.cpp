/*
 * Drops and conditionally takes references on the count inside the object, where reaching 0 is
 * final: Release deletes the object and AddRefIfAlive refuses it.
 */
#include "core/memory/RefCounted.h"

namespace Halvorne::Lock
{
int RefCounted::Release(RefCounted* object)
{
    if (object == nullptr)
    {
        return 0;
    }
    const int count = AtomicDecrement(&object->m_refCount);
    if (count == 0)
    {
        delete object;
    }
    return count;
}

bool RefCounted::AddRefIfAlive(RefCounted* object)
{
    if (object == nullptr)
    {
        return false;
    }
    std::atomic_ref<int> count(object->m_refCount);
    int seen = count.load(std::memory_order_acquire);
    while (seen > 0)
    {
        // A failed exchange reloads seen, so the loop tests the fresh count: if 1 has meanwhile
        // dropped to 0, it ends without a reference.
        if (count.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel))
        {
            return true;
        }
    }
    return false;
}

int RefCounted::RefCount() const
{
    // The count is only ever changed atomically; reading it needs no write access.
    return std::atomic_ref<int>(const_cast<int&>(m_refCount)).load(std::memory_order_acquire);
}
} // namespace Halvorne::Lock
