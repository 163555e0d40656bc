// The aligned-unit cache: reads and writes in whole 1 MiB units over the layer below.
#include "archive/writing/WritingLayers.h"

#include "archive/stream/IOStream.h"
#include "core/base/ErrorChain.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace System_Vorna
{
namespace
{
// Units lie on 1 MiB boundaries, so no real unit has this value. It also sorts behind every real
// unit.
constexpr u64 kEmptySlot = ~0ull;

// The unit is the byte offset of its first byte, not a running number. The data pointer moves with
// the slot when slots are reordered, so unit bytes are never copied for that.
struct UnitSlot
{
    u64 unit = kEmptySlot;
    bool dirty = false;
    u8* data = nullptr;
};

// Size is what callers see, including bytes that are still only cached; lowerSize is how far the
// layer below is known to reach, and lags until a write-back. Slots run from most to least
// recently used, and their data pointers lead into the one memory block.
struct AlignUnitState
{
    u64 base = 0;
    u64 size = 0;
    u64 lowerSize = 0;
    u32 unitSize = kAlignUnitBytes;
    // On, a run of whole units goes down in as few transfers as possible; off, one unit at a time.
    bool wholeRuns = true;
    // On, the last unit is written at its true length; off, it is padded with zeros to a whole
    // unit.
    bool directTail = true;
    bool noFlushBeforeDirectWrites = true;
    UnitSlot slots[kAlignUnitSlots];
    u8* memory = nullptr;
    u64 unitBase = 0; // the stream base the sizes and cached units count from
};

AlignUnitState* StateOf(IORequest* request)
{
    return static_cast<AlignUnitState*>(request->stream->alignUnitState);
}

// Sends a fresh request to the layer below. A transfer shorter than asked counts as a failure, so
// callers never have to look at the amount.
bool Lower(IOLayer* self, IOStream* stream, u32 op, u8* buffer, u64 offset, u32 amount)
{
    IORequest request{};
    request.op = op;
    request.stream = stream;
    request.buffer = buffer;
    request.offset = offset;
    request.amount = amount;
    return PassDown(self, &request) && request.amount == amount;
}

// Transfers of up to 4 GiB - 1 at a time; runs are whole units, so a piece ends on one.
bool LowerRange(IOLayer* self, IOStream* stream, u32 op, u8* buffer, u64 offset, u64 amount, u32 unitSize)
{
    // The largest multiple of the unit that fits the 32-bit amount: with 1 MiB units 0xFFFFFFFF /
    // 0x100000 is 4095, so a piece is at most 4095 MiB.
    const u64 most = (0xFFFFFFFFull / unitSize) * unitSize;
    while (amount > 0)
    {
        const u64 piece = amount < most ? amount : most;
        if (!Lower(self, stream, op, buffer, offset, static_cast<u32>(piece)))
        {
            return false;
        }
        buffer += piece;
        offset += piece;
        amount -= piece;
    }
    return true;
}

// Dirty units are dropped unwritten, so a caller that wants them kept must write back first. The
// slots are reset because their data pointers would dangle.
void FreeMemory(AlignUnitState* state)
{
    std::free(state->memory);
    state->memory = nullptr;
    for (UnitSlot& slot : state->slots)
    {
        slot = UnitSlot{};
    }
}

// Called from GetUnit, so a stream that only moves whole units directly never takes the memory.
// Further calls change nothing.
bool AllocateMemory(AlignUnitState* state)
{
    if (state->memory != nullptr)
    {
        return true;
    }
    // aligned_alloc expects a size that is a multiple of the alignment; a changed unit size or
    // slot count has to keep that true.
    const std::size_t bytes = static_cast<std::size_t>(state->unitSize) * kAlignUnitSlots;
    state->memory = static_cast<u8*>(std::aligned_alloc(kAlignUnitMemoryAlignment, bytes));
    if (state->memory == nullptr)
    {
        return false;
    }
    std::memset(state->memory, 0, bytes);
    for (u32 i = 0; i < kAlignUnitSlots; ++i)
    {
        state->slots[i] = UnitSlot{kEmptySlot, false, state->memory + static_cast<std::size_t>(i) * state->unitSize};
    }
    return true;
}

// Clean and empty slots succeed at once. After a failed write the slot stays dirty, so a later
// flush tries it again.
bool WriteBack(IOLayer* self, IOStream* stream, AlignUnitState* state, UnitSlot& slot)
{
    if (!slot.dirty || slot.unit == kEmptySlot)
    {
        return true;
    }
    if (slot.unit >= state->size)
    {
        slot.dirty = false; // cut off by a smaller size: nothing of it is kept
        return true;
    }
    // The unit is cut at the logical size: with a size of 2.5 MiB, the unit at 2 MiB has 0.5 MiB
    // left and only that much is written.
    const u64 left = state->size - slot.unit;
    u32 length = left < state->unitSize ? static_cast<u32>(left) : state->unitSize;
    if (!state->directTail)
    {
        std::memset(slot.data + length, 0, state->unitSize - length);
        length = state->unitSize;
    }
    if (!Lower(self, stream, IO_WRITE, slot.data, slot.unit, length))
    {
        return false;
    }
    // Raised only after the write succeeded, because GetUnit trusts this value when it decides how
    // much it can read from below.
    state->lowerSize = std::max(state->lowerSize, slot.unit + length);
    slot.dirty = false;
    return true;
}

bool WriteBackAll(IOLayer* self, IOStream* stream, AlignUnitState* state)
{
    if (state->memory == nullptr)
    {
        return true;
    }
    UnitSlot* order[kAlignUnitSlots];
    for (u32 i = 0; i < kAlignUnitSlots; ++i)
    {
        // Pointers are sorted rather than the slots, which keeps the recency order that eviction
        // depends on.
        order[i] = &state->slots[i];
    }
    // Ascending unit order (all-ones empty slots carry no data and are skipped).
    std::sort(order, order + kAlignUnitSlots, [](const UnitSlot* a, const UnitSlot* b) { return a->unit < b->unit; });
    bool ok = true;
    for (UnitSlot* slot : order)
    {
        // WriteBack stands before the && so that one failed unit does not keep the others from
        // being written.
        ok = WriteBack(self, stream, state, *slot) && ok;
    }
    return ok;
}

// Moves the state to the stream's current base. Dirty units are written back under
// the base they were cached at (the stream's base is put back for that), then the
// cache starts empty: its units would name other bytes now. A failed write-back
// keeps the old base, so nothing is read or written under the new one.
bool Rebase(IOLayer* self, IOStream* stream, AlignUnitState* state)
{
    const u64 base = stream->basePosition;
    if (state->unitBase == base)
    {
        return true;
    }
    stream->basePosition = state->unitBase;
    const bool written = WriteBackAll(self, stream, state);
    stream->basePosition = base;
    if (!written)
    {
        return false;
    }
    // The successful write-back left the slots clean, so clearing the unit is enough; the buffers
    // stay for reuse.
    for (UnitSlot& slot : state->slots)
    {
        slot.unit = kEmptySlot;
    }
    // Both sizes count from the stream base, so they have to be converted together with it.
    state->size = RebasedSize(state->size, state->unitBase, base);
    state->lowerSize = RebasedSize(state->lowerSize, state->unitBase, base);
    state->unitBase = base;
    return true;
}

// The state, moved to the stream's current base; null when there is none or the move
// failed.
AlignUnitState* CurrentState(IOLayer* self, IORequest* request)
{
    AlignUnitState* state = StateOf(request);
    return state != nullptr && Rebase(self, request->stream, state) ? state : nullptr;
}

// Writes back every dirty unit that overlaps [begin, end), so a direct transfer of
// that range sees (or replaces) what the cache holds.
bool WriteBackRange(IOLayer* self, IOStream* stream, AlignUnitState* state, u64 begin, u64 end)
{
    bool ok = true;
    for (UnitSlot& slot : state->slots)
    {
        // Half-open overlap: a unit at 1 MiB ends at 2 MiB, so a range that begins at 2 MiB leaves
        // it alone, while one that begins at 1.5 MiB writes it back. The unit stays cached, now
        // clean.
        if (slot.unit != kEmptySlot && slot.unit < end && slot.unit + state->unitSize > begin)
        {
            ok = WriteBack(self, stream, state, slot) && ok;
        }
    }
    return ok;
}

// The slots in front of the chosen one move back by one and keep their order: moving index 2 of A
// B C D gives C A B D.
void MoveToFront(AlignUnitState* state, u32 index)
{
    const UnitSlot chosen = state->slots[index];
    for (u32 i = index; i > 0; --i)
    {
        state->slots[i] = state->slots[i - 1];
    }
    state->slots[0] = chosen;
}

// The last slot is the one GetUnit reuses first, so an emptied slot put there is taken before a
// cached unit is evicted.
void MoveToBack(AlignUnitState* state, u32 index)
{
    const UnitSlot chosen = state->slots[index];
    for (u32 i = index; i + 1 < kAlignUnitSlots; ++i)
    {
        state->slots[i] = state->slots[i + 1];
    }
    state->slots[kAlignUnitSlots - 1] = chosen;
}

// Returns the buffer of a unit and makes it the most recently used, or null when memory, the
// write-back of the evicted unit or the read fails. The unit must be a unit's start. The pointer
// holds only until a later call reuses the slot or the memory is freed.
u8* GetUnit(IOLayer* self, IOStream* stream, AlignUnitState* state, u64 unit, bool dirty)
{
    if (!AllocateMemory(state))
    {
        return nullptr;
    }
    u32 index = kAlignUnitSlots;
    for (u32 i = 0; i < kAlignUnitSlots; ++i)
    {
        if (state->slots[i].unit == unit)
        {
            index = i;
            break;
        }
    }
    if (index == kAlignUnitSlots)
    {
        // The last slot is the least recently used. It is written back before reuse; if that fails
        // it keeps its unit and stays dirty, so no data is lost.
        index = kAlignUnitSlots - 1;
        UnitSlot& slot = state->slots[index];
        if (!WriteBack(self, stream, state, slot))
        {
            return nullptr;
        }
        // Emptied before the read, so a failed read cannot leave half-replaced bytes filed under
        // the old unit.
        slot.unit = kEmptySlot;
        slot.dirty = false;
        const u32 unitSize = state->unitSize;
        // The layer below has nothing at this offset, so the unit starts as zeros without a read.
        if (unit >= state->lowerSize)
        {
            std::memset(slot.data, 0, unitSize);
        }
        else
        {
            // Only what exists below is read: with lowerSize 2.25 MiB, the unit at 2 MiB gets 0.25
            // MiB from below and zeros for the remaining 0.75 MiB.
            const u64 present = state->lowerSize - unit;
            const u32 length = present < unitSize ? static_cast<u32>(present) : unitSize;
            if (!Lower(self, stream, IO_READ, slot.data, unit, length))
            {
                return nullptr;
            }
            std::memset(slot.data + length, 0, unitSize - length);
        }
        slot.unit = unit;
    }
    MoveToFront(state, index);
    // A read that hits a dirty unit must not clear the mark, or the pending write would be lost.
    state->slots[0].dirty = state->slots[0].dirty || dirty;
    return state->slots[0].data;
}

// Rounds down to the unit's start: with base 0 and 1 MiB units, 0x2A0000 gives 0x200000. The
// offset must not be below the base, since the subtraction is unsigned.
u64 UnitOf(const AlignUnitState* state, u64 offset)
{
    return offset - (offset - state->base) % state->unitSize;
}

// The layers below open first because the starting size is asked from them; it comes back in the
// request's offset.
bool Open(IOLayer* self, IORequest* request)
{
    if (!PassDown(self, request))
    {
        return false;
    }
    IORequest size{};
    size.op = IO_GET_SIZE;
    size.stream = request->stream;
    if (!PassDown(self, &size))
    {
        return false;
    }
    AlignUnitState* state = new (std::nothrow) AlignUnitState();
    if (state == nullptr)
    {
        return false;
    }
    // Nothing is cached yet, so the logical size and the size below start out equal.
    state->size = size.offset;
    state->lowerSize = size.offset;
    state->unitBase = request->stream->basePosition;
    request->stream->alignUnitState = state;
    return true;
}

bool Close(IOLayer* self, IORequest* request)
{
    AlignUnitState* state = StateOf(request);
    bool ok = true;
    if (state != nullptr)
    {
        // Written back while the layers below are still open. If the rebase fails, the second step
        // is skipped, as it would write old units under the new base.
        ok = Rebase(self, request->stream, state) && WriteBackAll(self, request->stream, state);
        FreeMemory(state);
        delete state;
        request->stream->alignUnitState = nullptr;
    }
    // Always passed down: a failed write-back must not leak the layers below.
    const bool closed = PassDown(self, request);
    return ok && closed;
}

// Reads [offset, offset + length) of the layer below into the buffer directly.
bool ReadDirect(IOLayer* self, IOStream* stream, AlignUnitState* state, u8* buffer, u64 offset, u64 length)
{
    // Dirty units are newer than the bytes below, so they have to go down before the direct read.
    return WriteBackRange(self, stream, state, offset, offset + length) &&
           LowerRange(self, stream, IO_READ, buffer, offset, length, state->unitSize);
}

// Splits a read into a partial first unit from the cache, whole units read directly, and a partial
// last unit from the cache. At 1.5 MiB for 3 MiB in a 10 MiB stream: 0.5 MiB from the unit at 1
// MiB, 2 MiB direct, 0.5 MiB from the unit at 4 MiB.
bool Read(IOLayer* self, IORequest* request)
{
    AlignUnitState* state = StateOf(request);
    IOStream* stream = request->stream;
    if (state != nullptr && !Rebase(self, stream, state))
    {
        return false;
    }
    u64 position = request->offset;
    // Only a position past the size is a range error; one exactly at the size succeeds below with
    // 0 bytes.
    if (state == nullptr || position < state->base || position > state->size)
    {
        Halvorne::Debug::PushError(10, "IOAlignUnit::Read - Range Error", Halvorne::Debug::FACILITY_FILE);
        Halvorne::Debug::SetLastError(10);
        return false;
    }
    if (request->amount == 0 || position == state->size)
    {
        request->amount = 0;
        return true;
    }
    const u64 available = state->size - position;
    // A read across the end is shortened to what is left. The cast loses nothing, since available
    // is then below a 32-bit amount.
    const u32 readable = available < request->amount ? static_cast<u32>(available) : request->amount;
    const u32 unitSize = state->unitSize;
    u8* out = request->buffer;
    u64 left = readable;
    // A read that ends at the size goes straight down: no partial last unit is loaded.
    if (state->directTail && state->wholeRuns && position + left == state->size)
    {
        if (!ReadDirect(self, stream, state, out, position, left))
        {
            return false;
        }
        request->amount = readable;
        return true;
    }
    if ((position - state->base) % unitSize != 0)
    {
        const u64 unit = UnitOf(state, position);
        const u8* data = GetUnit(self, stream, state, unit, false);
        if (data == nullptr)
        {
            return false;
        }
        const u64 inUnit = position - unit;
        const u64 count = std::min<u64>(unitSize - inUnit, left);
        std::memcpy(out, data + inUnit, count);
        out += count;
        position += count;
        left -= count;
    }
    if (left >= unitSize)
    {
        const u64 run = left - left % unitSize;
        if (state->wholeRuns)
        {
            if (!ReadDirect(self, stream, state, out, position, run))
            {
                return false;
            }
        }
        else
        {
            for (u64 done = 0; done < run; done += unitSize)
            {
                if (!ReadDirect(self, stream, state, out + done, position + done, unitSize))
                {
                    return false;
                }
            }
        }
        out += run;
        position += run;
        left -= run;
    }
    // Position plus left stays the same as the read advances, so this case arises only with
    // wholeRuns off; otherwise the check further up has already taken it.
    if (left > 0 && state->directTail && position + left == state->size)
    {
        if (!ReadDirect(self, stream, state, out, position, left))
        {
            return false;
        }
        left = 0;
    }
    if (left > 0)
    {
        // The head and the run have moved the position to a unit's start, so it names the unit
        // itself.
        const u8* data = GetUnit(self, stream, state, position, false);
        if (data == nullptr)
        {
            return false;
        }
        std::memcpy(out, data, left);
    }
    request->amount = readable;
    return true;
}

// Mirrors Read: 2.5 MiB at 0.75 MiB puts 0.25 MiB into the cached unit at 0, sends 2 MiB straight
// down from 1 MiB, and puts the last 0.25 MiB into the cached unit at 3 MiB. Cached parts reach
// the layer below on eviction, flush, close or a direct read over them.
bool Write(IOLayer* self, IORequest* request)
{
    AlignUnitState* state = CurrentState(self, request);
    IOStream* stream = request->stream;
    u64 position = request->offset;
    // The last test keeps position plus amount from wrapping around 64 bits.
    if (state == nullptr || position < state->base || request->amount > ~0ull - position)
    {
        return false;
    }
    const u32 unitSize = state->unitSize;
    const u8* in = request->buffer;
    u64 left = request->amount;
    if (left > 0 && (position - state->base) % unitSize != 0)
    {
        const u64 unit = UnitOf(state, position);
        u8* data = GetUnit(self, stream, state, unit, true);
        if (data == nullptr)
        {
            return false;
        }
        const u64 inUnit = position - unit;
        const u64 count = std::min<u64>(unitSize - inUnit, left);
        std::memcpy(data + inUnit, in, count);
        in += count;
        position += count;
        left -= count;
        // Raised before the next step, because GetUnit for the tail may evict this unit, and
        // WriteBack cuts off or drops whatever lies past the size.
        state->size = std::max(state->size, position);
    }
    if (left >= unitSize)
    {
        const u64 run = left - left % unitSize;
        // Cached copies of units the run replaces are dropped (moved last, empty).
        for (u32 i = 0; i < kAlignUnitSlots;)
        {
            const u64 unit = state->slots[i].unit;
            // A dirty copy left here would later be written over the newer bytes of the run, and a
            // clean one would serve old bytes to reads.
            if (unit != kEmptySlot && unit >= position && unit - position < run)
            {
                state->slots[i].unit = kEmptySlot;
                state->slots[i].dirty = false;
                MoveToBack(state, i);
                // The next slot has moved into this index and is still unchecked, so the index
                // stays. The loop ends because the slots moved back are empty and get skipped.
                continue;
            }
            ++i;
        }
        if (!state->noFlushBeforeDirectWrites && !WriteBackAll(self, stream, state))
        {
            return false;
        }
        bool ok = true;
        if (state->wholeRuns)
        {
            ok = LowerRange(self, stream, IO_WRITE, const_cast<u8*>(in), position, run, unitSize);
        }
        else
        {
            for (u64 done = 0; ok && done < run; done += unitSize)
            {
                ok = Lower(self, stream, IO_WRITE, const_cast<u8*>(in + done), position + done, unitSize);
            }
        }
        if (!ok)
        {
            return false;
        }
        in += run;
        position += run;
        left -= run;
        state->size = std::max(state->size, position);
        // The run is already in the layer below, so both sizes grow here; the cached head and tail
        // raise only the logical size.
        state->lowerSize = std::max(state->lowerSize, position);
    }
    if (left > 0)
    {
        u8* data = GetUnit(self, stream, state, position, true);
        if (data == nullptr)
        {
            return false;
        }
        std::memcpy(data, in, left);
        state->size = std::max(state->size, position + left);
    }
    return true;
}

bool Flush(IOLayer* self, IORequest* request)
{
    AlignUnitState* state = StateOf(request);
    const bool written =
        state == nullptr || (Rebase(self, request->stream, state) && WriteBackAll(self, request->stream, state));
    // Passed down even when the write-back failed, so the layers below still flush what they hold;
    // the result reports either failure.
    const bool flushed = PassDown(self, request);
    return written && flushed;
}

bool GetSize(IOLayer* self, IORequest* request)
{
    AlignUnitState* state = CurrentState(self, request);
    if (state == nullptr)
    {
        return false;
    }
    // Answered from the state, because the layer below may not yet have the cached bytes at the
    // end.
    request->offset = state->size;
    return true;
}

bool SetSize(IOLayer* self, IORequest* request)
{
    AlignUnitState* state = CurrentState(self, request);
    if (state == nullptr)
    {
        return false;
    }
    const u64 size = request->offset;
    // Only shrinking touches the cache: what lies past the new end must neither be written back
    // nor reappear when the stream grows again.
    if (state->memory != nullptr && size < state->size)
    {
        for (u32 i = 0; i < kAlignUnitSlots; ++i)
        {
            UnitSlot& slot = state->slots[i];
            if (slot.unit == kEmptySlot)
            {
                continue;
            }
            if (slot.unit >= size)
            {
                slot.unit = kEmptySlot;
                slot.dirty = false;
            }
            else if (size - slot.unit < state->unitSize)
            {
                // With a new size of 2.25 MiB, the unit at 2 MiB keeps 0.25 MiB and the other 0.75
                // MiB become zeros. Its dirty mark stays as it was.
                const u64 keep = size - slot.unit;
                std::memset(slot.data + keep, 0, state->unitSize - keep);
            }
        }
    }
    state->size = size;
    if (!PassDown(self, request))
    {
        return false;
    }
    // The layer below now holds exactly the new size (zeros past its old end).
    state->lowerSize = size;
    return true;
}

// Discards the cache, dirty units included. The memory goes before the rebase, which then has
// nothing to write and only converts the sizes.
bool Purge(IOLayer* self, IORequest* request)
{
    if (AlignUnitState* state = StateOf(request))
    {
        FreeMemory(state);
        (void)Rebase(self, request->stream, state); // nothing cached: cannot fail
    }
    return PassDown(self, request);
}

constexpr IOLayer kAlignUnitLayer = {
    IO_LAYER_ALIGN_UNIT, nullptr, {Open, Close, Read, Write, Flush, GetSize, SetSize, nullptr, nullptr, Purge, nullptr}};
} // namespace

const IOLayer& AlignUnitLayer()
{
    return kAlignUnitLayer;
}

// Lists the cached units, most recently used first, with all-ones for empty slots. Without a state
// it returns false and leaves the array untouched.
bool GetAlignUnitSlots(const IOStream* stream, u64 (&units)[kAlignUnitSlots])
{
    const auto* state = stream != nullptr ? static_cast<const AlignUnitState*>(stream->alignUnitState) : nullptr;
    if (state == nullptr)
    {
        return false;
    }
    for (u32 i = 0; i < kAlignUnitSlots; ++i)
    {
        units[i] = state->memory != nullptr ? state->slots[i].unit : kEmptySlot;
    }
    return true;
}
} // namespace System_Vorna
