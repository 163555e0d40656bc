// The table of whole thread names.
#include "diagnostics/inspection/ThreadNames.h"

#include "core/thread/Thread.h"
#include "diagnostics/inspection/ThreadList.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace Halvorne::Crash
{
namespace
{
constexpr u32 kNameWords = kThreadNameBytes / 8;
constexpr int kReadTries = 8;

// A name in words, so that a copy made while its owner rewrites it is an atomic read
// that the sequence count then throws away.
struct NameSlot
{
    std::atomic<pid_t> owner{0};
    std::atomic<u32> sequence{0}; // odd while the slot changes
    std::atomic<u64> words[kNameWords];
};

NameSlot g_slots[kMaxCrashThreads];

void Write(NameSlot& slot, const char* name)
{
    u64 words[kNameWords] = {};
    const std::size_t length = std::strlen(name);
    std::memcpy(words, name, length < kThreadNameBytes - 1 ? length : kThreadNameBytes - 1);
    slot.sequence.fetch_add(1, std::memory_order_acq_rel);
    // Release stores: a reader that sees one of them sees the odd count before it.
    for (u32 i = 0; i < kNameWords; ++i)
    {
        slot.words[i].store(words[i], std::memory_order_release);
    }
    slot.sequence.fetch_add(1, std::memory_order_release);
}

// Gives the calling thread's slot back when the thread ends: its id may come again for
// a thread that never named itself.
struct SlotRelease
{
    NameSlot* slot = nullptr;

    ~SlotRelease()
    {
        if (slot != nullptr)
        {
            Write(*slot, "");
            slot->owner.store(0, std::memory_order_release);
        }
    }
};

thread_local SlotRelease t_release;
} // namespace

void RememberThreadName(const char* name)
{
    const pid_t self = gettid();
    NameSlot* slot = t_release.slot;
    if (slot == nullptr)
    {
        if (name == nullptr || *name == '\0')
        {
            return;
        }
        for (NameSlot& candidate : g_slots)
        {
            pid_t free = 0;
            if (candidate.owner.compare_exchange_strong(free, self, std::memory_order_acq_rel))
            {
                slot = &candidate;
                break;
            }
        }
        if (slot == nullptr)
        {
            return; // more named threads than the table holds: the kernel's names stand
        }
        t_release.slot = slot;
    }
    Write(*slot, name ? name : "");
}

void RememberRecordName()
{
    if (const Thread::ThreadRecord* record = Thread::GetCurrentRaw())
    {
        RememberThreadName(record->Name());
    }
}

bool FindRememberedThreadName(pid_t thread, char* buffer, u32 size)
{
    if (size == 0)
    {
        return false;
    }
    buffer[0] = '\0';
    if (thread <= 0)
    {
        return false;
    }
    for (NameSlot& slot : g_slots)
    {
        if (slot.owner.load(std::memory_order_acquire) != thread)
        {
            continue;
        }
        for (int attempt = 0; attempt < kReadTries; ++attempt)
        {
            const u32 before = slot.sequence.load(std::memory_order_acquire);
            if (before % 2 != 0)
            {
                continue;
            }
            // Acquire loads, so the count is read again only after the words.
            u64 words[kNameWords];
            for (u32 i = 0; i < kNameWords; ++i)
            {
                words[i] = slot.words[i].load(std::memory_order_acquire);
            }
            if (slot.sequence.load(std::memory_order_relaxed) != before ||
                slot.owner.load(std::memory_order_acquire) != thread)
            {
                continue;
            }
            char name[kThreadNameBytes];
            std::memcpy(name, words, sizeof name);
            name[kThreadNameBytes - 1] = '\0';
            const std::size_t length = std::strlen(name);
            if (length == 0)
            {
                return false;
            }
            const std::size_t kept = length < size - 1 ? length : size - 1;
            std::memcpy(buffer, name, kept);
            buffer[kept] = '\0';
            return true;
        }
        return false;
    }
    return false;
}
} // namespace Halvorne::Crash
