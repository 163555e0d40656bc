// Per-thread slots and their registry.
#include "core/thread/ThreadLocalStorage.h"

#include "core/thread/ThreadDetail.h"

namespace Halvorne::ThreadLocalStorage
{
namespace
{
// Under Thread::Detail::g_registryLock.
Slot* g_slots[kMaxSlots] = {};
int g_slotCount = 0;
// RunDestructors tests this instead of calling Thread::Initialize, so a run before initialisation
// does not touch a lock that is not set up yet.
std::atomic<bool> g_ready{false};

Lock::Mutex* RegistryLock()
{
    return &Thread::Detail::g_registryLock;
}
} // namespace

namespace Detail
{
// EnsureSlot calls this with the registry lock held and it takes the lock again, so the mutex has
// to be recursive. It does not call Thread::Initialize, since InitializeOnce itself comes through
// here.
bool RegisterSlot(Slot& slot, Destructor destructor)
{
    Lock::ScopedLock lock(RegistryLock());
    if (slot.m_created.load(std::memory_order_acquire))
    {
        return true;
    }
    if (g_slotCount >= kMaxSlots)
    {
        return false;
    }
    pthread_key_t key;
    if (pthread_key_create(&key, destructor) != 0)
    {
        return false;
    }
    slot.m_key = key;
    slot.m_destructor = destructor;
    g_slots[g_slotCount++] = &slot;
    // Published last with release order: a reader that sees 1 without taking the lock also sees
    // the key and the destructor.
    slot.m_created.store(1, std::memory_order_release);
    return true;
}

void MarkReady()
{
    g_ready.store(true, std::memory_order_release);
}
} // namespace Detail

// The destructor counts only on the call that creates the slot; later calls keep the stored one. A
// factory that answers null stores nothing, so the next Get on this thread calls it again.
void* Get(Slot& slot, Factory factory, void* factoryArg, Destructor destructor)
{
    if (!slot.m_created.load(std::memory_order_acquire) && !EnsureSlot(slot, destructor))
    {
        return nullptr;
    }
    void* value = pthread_getspecific(slot.m_key);
    if (!value && factory)
    {
        value = factory(factoryArg);
        if (value && pthread_setspecific(slot.m_key, value) != 0)
        {
            // The value could not be stored, so thread exit would not destroy it; that is done
            // here.
            if (slot.m_destructor)
            {
                slot.m_destructor(value);
            }
            return nullptr;
        }
    }
    return value;
}

bool Clear(Slot& slot)
{
    if (!slot.m_created.load(std::memory_order_acquire))
    {
        return true;
    }
    if (void* value = pthread_getspecific(slot.m_key))
    {
        // Cleared first: a destructor that looks at the slot finds no freed value.
        (void)pthread_setspecific(slot.m_key, nullptr);
        if (slot.m_destructor)
        {
            slot.m_destructor(value);
        }
    }
    return true;
}

bool CreateSlot(Slot& slot, Destructor destructor)
{
    Thread::Initialize();
    return Detail::RegisterSlot(slot, destructor);
}

bool EnsureSlot(Slot& slot, Destructor destructor)
{
    Thread::Initialize();
    Lock::ScopedLock lock(RegistryLock());
    return slot.m_created.load(std::memory_order_acquire) || Detail::RegisterSlot(slot, destructor);
}

void DeleteSlot(Slot& slot)
{
    Thread::Initialize();
    Lock::ScopedLock lock(RegistryLock());
    if (!slot.m_created.load(std::memory_order_acquire))
    {
        return;
    }
    (void)pthread_key_delete(slot.m_key);
    slot.m_created.store(0, std::memory_order_release);
    for (int i = 0; i < g_slotCount; ++i)
    {
        if (g_slots[i] == &slot)
        {
            // The last entry fills the gap, so the array stays dense but loses its order: removing
            // A from A, B, C leaves C, B.
            g_slots[i] = g_slots[--g_slotCount];
            g_slots[g_slotCount] = nullptr;
            break;
        }
    }
}

void RunDestructors()
{
    if (!g_ready.load(std::memory_order_acquire))
    {
        return;
    }
    Lock::ScopedLock lock(RegistryLock());
    for (int i = 0; i < g_slotCount; ++i)
    {
        Slot* slot = g_slots[i];
        if (!slot->m_destructor)
        {
            continue;
        }
        // The value leaves its slot before its destructor runs, so the key's own destructor does
        // not get it again at thread exit.
        if (void* value = pthread_getspecific(slot->m_key))
        {
            (void)pthread_setspecific(slot->m_key, nullptr);
            slot->m_destructor(value);
        }
    }
}

int SlotCount()
{
    Thread::Initialize();
    Lock::ScopedLock lock(RegistryLock());
    return g_slotCount;
}

void* GetValue(const Slot& slot)
{
    return slot.m_created.load(std::memory_order_acquire) ? pthread_getspecific(slot.m_key) : nullptr;
}

bool SetValue(Slot& slot, void* value)
{
    return slot.m_created.load(std::memory_order_acquire) && pthread_setspecific(slot.m_key, value) == 0;
}

bool IsCreated(const Slot& slot)
{
    return slot.m_created.load(std::memory_order_acquire) != 0;
}

// Such a slot is not in g_slots: RunDestructors and SlotCount pass over it, though the platform
// still calls the destructor at thread exit.
bool CreateKey(Slot& slot, Destructor destructor)
{
    pthread_key_t key;
    if (pthread_key_create(&key, destructor) != 0)
    {
        return false;
    }
    slot.m_key = key;
    slot.m_destructor = destructor;
    slot.m_created.store(1, std::memory_order_release);
    return true;
}

void DeleteKey(Slot& slot)
{
    // The exchange lets only one of several callers delete the key.
    if (slot.m_created.exchange(0, std::memory_order_acq_rel))
    {
        (void)pthread_key_delete(slot.m_key);
    }
}
} // namespace Halvorne::ThreadLocalStorage
