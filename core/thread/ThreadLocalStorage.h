#pragma once
// Per-thread slots of the core library. A Slot is a static object; its key is created
// on first use, and each thread's value is made on that thread's first use by a
// factory and destroyed at thread exit by the slot's destructor. Slots may be used
// before main: a Slot is constant-initialised, and the module initialises itself when
// first used before its module registration.
//
// At most kMaxSlots slots exist at once (the thread module's own slot among them);
// beyond that a slot cannot be created and Get answers null.
//
//   constinit ThreadLocalStorage::Slot s_counter;
//   int* counter = static_cast<int*>(ThreadLocalStorage::Get(s_counter, NewCounter, nullptr, FreeCounter));

#include "core/base/Types.h"

#include <pthread.h>

#include <atomic>

namespace Halvorne::ThreadLocalStorage
{
using Destructor = void (*)(void* value);
using Factory = void* (*)(void* argument);

constexpr int kMaxSlots = 128;

struct Slot
{
    constexpr Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    pthread_key_t m_key{};
    Destructor m_destructor = nullptr; // may be null
    std::atomic<u8> m_created{0};
};

// The calling thread's value. The first use in the process creates the key with the
// destructor; the first use on a thread stores factory(factoryArg) (a null factory
// leaves the value null). Null when the key cannot be created.
[[nodiscard]] void* Get(Slot& slot, Factory factory, void* factoryArg, Destructor destructor);
// Destroys the calling thread's value, if it has one, and clears it. Always true.
bool Clear(Slot& slot);
// Creates the key and registers the slot; true at once when it was created already.
// False when the key cannot be created or kMaxSlots slots exist.
[[nodiscard]] bool CreateSlot(Slot& slot, Destructor destructor);
// CreateSlot under the registry lock, unless the slot exists.
[[nodiscard]] bool EnsureSlot(Slot& slot, Destructor destructor);
// Deletes the key and unregisters the slot. Values still held by threads are not
// destroyed.
void DeleteSlot(Slot& slot);
// For every registered slot with a destructor: destroys the calling thread's value and
// clears it (the module's shutdown callback, run on the exiting thread).
void RunDestructors();
[[nodiscard]] int SlotCount();

// Thin covers of the key.
[[nodiscard]] void* GetValue(const Slot& slot); // null for a slot not created
[[nodiscard]] bool SetValue(Slot& slot, void* value);
[[nodiscard]] bool IsCreated(const Slot& slot);
// Key creation and deletion without the registry.
[[nodiscard]] bool CreateKey(Slot& slot, Destructor destructor);
void DeleteKey(Slot& slot);
} // namespace Halvorne::ThreadLocalStorage
