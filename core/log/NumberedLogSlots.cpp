// The numbered logs' open-file slots: choosing a slot, the text pool of their names
// and paths, opening with headers, and closing what has been open or idle too long.
#include "core/log/NumberedLogDetail.h"

#include "core/text/String.h"

#include <cstdlib>
#include <cstring>

namespace Halvorne::Log
{
namespace Detail
{
namespace
{
// The pool never grows beyond this; live texts take at most two paths per slot.
constexpr u32 kMaxPoolBytes = 1u << 24;

u32 TextBytes(const char* text)
{
    return text != nullptr ? String::Length(text) + 1 : 0;
}

char* CopyInto(char* at, const char* text)
{
    const u32 bytes = TextBytes(text);
    std::memcpy(at, text, bytes);
    return at + bytes;
}

// Rebuilds the pool holding only the slots' texts, with room for extra bytes more.
bool RebuildPool(State& state, u32 extra)
{
    u64 live = 0;
    for (const Slot& slot : state.slots)
    {
        live += TextBytes(slot.name) + TextBytes(slot.path);
    }
    u64 capacity = state.poolSize != 0 ? state.poolSize : kInitialPoolBytes;
    while (capacity < live + extra)
    {
        capacity *= 2;
    }
    if (capacity > kMaxPoolBytes)
    {
        return false;
    }
    char* pool = static_cast<char*>(std::malloc(capacity));
    if (pool == nullptr)
    {
        return false;
    }
    char* at = pool;
    for (Slot& slot : state.slots)
    {
        if (slot.name != nullptr)
        {
            const char* name = at;
            at = CopyInto(at, slot.name);
            slot.name = name;
        }
        if (slot.path != nullptr)
        {
            const char* path = at;
            at = CopyInto(at, slot.path);
            slot.path = path;
        }
    }
    std::free(state.pool);
    state.pool = pool;
    state.poolSize = static_cast<u32>(capacity);
    state.poolUsed = static_cast<u32>(at - pool);
    return true;
}

// Puts both texts into the pool and points the slot at them.
bool StoreTexts(State& state, Slot& slot, const char* name, const char* path)
{
    // The slot's old texts are not kept: the new ones take their place.
    slot.name = nullptr;
    slot.path = nullptr;
    const u32 needed = TextBytes(name) + TextBytes(path);
    if (state.pool == nullptr || state.poolSize - state.poolUsed < needed)
    {
        if (!RebuildPool(state, needed))
        {
            return false;
        }
    }
    char* at = state.pool + state.poolUsed;
    slot.name = at;
    at = CopyInto(at, name);
    slot.path = at;
    at = CopyInto(at, path);
    state.poolUsed = static_cast<u32>(at - state.pool);
    return true;
}

// The slot for a name: its own, a never-used one, the least recently written closed
// one, or the least recently written open one (closed first). Ties: the lowest index.
Slot& FindSlot(State& state, const char* name, u32 now)
{
    for (Slot& slot : state.slots)
    {
        if (slot.name != nullptr && std::strcmp(slot.name, name) == 0)
        {
            return slot;
        }
    }
    for (Slot& slot : state.slots)
    {
        if (slot.name == nullptr)
        {
            return slot;
        }
    }
    for (const bool open : {false, true})
    {
        Slot* oldest = nullptr;
        for (Slot& slot : state.slots)
        {
            if (slot.file.IsOpen() == open &&
                (oldest == nullptr || now - slot.lastWriteTick > now - oldest->lastWriteTick))
            {
                oldest = &slot;
            }
        }
        if (oldest != nullptr)
        {
            CloseSlot(*oldest);
            return *oldest;
        }
    }
    return state.slots[0]; // not reached: every slot is open or closed
}

// More files than a run ever writes; past it a file may get its start header again.
constexpr u32 kMaxHeadedPaths = 1u << 16;

bool HasStartHeader(const State& state, const char* path)
{
    for (u32 i = 0; i < state.headedCount; ++i)
    {
        if (std::strcmp(state.headedPaths[i], path) == 0)
        {
            return true;
        }
    }
    return false;
}

void RememberStartHeader(State& state, const char* path)
{
    if (HasStartHeader(state, path))
    {
        return;
    }
    if (state.headedCount == state.headedCapacity)
    {
        if (state.headedCapacity >= kMaxHeadedPaths)
        {
            return;
        }
        const u32 capacity = state.headedCapacity != 0 ? state.headedCapacity * 2 : 16;
        void* grown = std::realloc(state.headedPaths, capacity * sizeof(char*));
        if (grown == nullptr)
        {
            return;
        }
        state.headedPaths = static_cast<char**>(grown);
        state.headedCapacity = capacity;
    }
    if (char* copy = String::Duplicate(path))
    {
        state.headedPaths[state.headedCount++] = copy;
    }
}

void WriteHeader(Slot& slot, HeaderFunction make)
{
    if (make == nullptr)
    {
        return;
    }
    if (char* header = make())
    {
        (void)slot.file.Write(header, String::Length(header));
        std::free(header);
    }
}
} // namespace

Slot* OpenLogFile(int log, const char* name, bool raw)
{
    State& state = GetState();
    if (name == nullptr || state.status.load(std::memory_order_relaxed) != STATUS_RUNNING)
    {
        return nullptr;
    }
    const u32 now = Tick();
    Slot& slot = FindSlot(state, name, now);
    if (slot.file.IsOpen())
    {
        if (slot.openedRaw == raw)
        {
            return &slot;
        }
        CloseSlot(slot);
    }
    LogFileMode mode = LOG_FILE_APPEND;
    if (!raw && !ParseLogFileMode(ModeOf(log), &mode))
    {
        return nullptr;
    }
    char path[kPathBytes];
    u32 trustedLength = 0;
    if (!ExpandFileNameLocked(log, name, path, sizeof path, true, &trustedLength) ||
        !StoreTexts(state, slot, name, path))
    {
        return nullptr;
    }
    // The start header goes once a run into each file, whichever slot writes it: a name
    // that lost its slot and comes back finds its file headed already.
    slot.headerWritten = HasStartHeader(state, path);
    slot.openTick = now;
    slot.lastWriteTick = now;
    slot.log = log;
    slot.openedRaw = raw;
    bool existed = false;
    if (!slot.file.OpenBelow(path, trustedLength, mode, &existed))
    {
        return nullptr;
    }
    const bool old = existed && mode == LOG_FILE_APPEND;
    if (!slot.headerWritten)
    {
        WriteHeader(slot, StartHeaderOf(log));
        slot.headerWritten = true;
        RememberStartHeader(state, path);
    }
    else if (!old)
    {
        WriteHeader(slot, DayHeaderOf(log));
    }
    StartFlushThread();
    return &slot;
}

void CloseSlot(Slot& slot)
{
    slot.file.Close();
}

void CloseIdleFiles(bool forced)
{
    State& state = GetState();
    const u32 now = Tick();
    for (Slot& slot : state.slots)
    {
        if (!slot.file.IsOpen())
        {
            continue;
        }
        // Limits compare as unsigned, so a negative one never closes.
        const u32 openFor = now - slot.openTick;
        const u32 idleFor = now - slot.lastWriteTick;
        if (forced || openFor > static_cast<u32>(MaxOpenMsOf(slot.log)) ||
            idleFor > static_cast<u32>(IdleMsOf(slot.log)))
        {
            CloseSlot(slot);
        }
    }
}

void FreeHeadedPaths()
{
    State& state = GetState();
    for (u32 i = 0; i < state.headedCount; ++i)
    {
        std::free(state.headedPaths[i]);
    }
    std::free(state.headedPaths);
    state.headedPaths = nullptr;
    state.headedCount = 0;
    state.headedCapacity = 0;
}

void FreePool()
{
    State& state = GetState();
    for (Slot& slot : state.slots)
    {
        slot.name = nullptr;
        slot.path = nullptr;
    }
    std::free(state.pool);
    state.pool = nullptr;
    state.poolSize = 0;
    state.poolUsed = 0;
}
} // namespace Detail
} // namespace Halvorne::Log
