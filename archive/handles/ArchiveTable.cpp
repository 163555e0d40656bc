// Slot claiming, handle validation, references and teardown.
#include "archive/handles/ArchiveTable.h"

#include "archive/globals/TeardownCounter.h"
#include "archive/handles/ArchiveDeletionLog.h"
#include "core/text/String.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace System_Vorna
{
namespace
{
// Only picks the slot a handle points at; whether that slot still belongs to the handle is settled
// by SlotHolds.
ArchiveHandleSlot& SlotOf(ArchiveHandle handle)
{
    return GetArchiveGlobals()->slots[SlotOfHandle(handle)];
}

// The two halves are loaded one after the other, so the value is only a snapshot. Code that goes
// on to use the record has to validate it through AcquireQuietly, as FindOpenArchive does.
ArchiveHandle HandleOfSlot(const ArchiveHandleSlot& slot)
{
    return (static_cast<ArchiveHandle>(slot.handleHigh.load(std::memory_order_acquire)) << 32) |
           slot.handleLow.load(std::memory_order_acquire);
}

bool SlotHolds(const ArchiveHandleSlot& slot, ArchiveHandle handle)
{
    return slot.handleLow.load(std::memory_order_acquire) == static_cast<u32>(handle) &&
           slot.handleHigh.load(std::memory_order_acquire) == static_cast<u32>(handle >> 32);
}

// The record with one more slot reference, or null; reports nothing.
Archive* AcquireQuietly(ArchiveHandle handle)
{
    ArchiveHandleSlot& slot = SlotOf(handle);
    // A stale handle is turned away here before it touches the count of a slot that may belong to
    // another record.
    if (!SlotHolds(slot, handle))
    {
        return nullptr;
    }
    // The reference comes first and the handle is checked again afterwards, because the slot can
    // be freed and claimed anew between the check above and this add.
    const i32 before = slot.count.fetch_add(1, std::memory_order_acq_rel);
    if (before <= -2)
    {
        // Claimed or being torn down: only the tearing thread may use it; the
        // teardown undoes or resets the increment.
        return TeardownDepth() != 0 ? slot.archive.load(std::memory_order_acquire) : nullptr;
    }
    Archive* archive = slot.archive.load(std::memory_order_acquire);
    if (!SlotHolds(slot, handle) || archive == nullptr)
    {
        // Reused meanwhile: give back the reference just taken on the slot's new record.
        if (archive != nullptr)
        {
            (void)ReleaseArchivePtr(archive);
        }
        else
        {
            // With no record in the slot there is nothing to tear down, so the add is simply
            // undone. Until then the non-zero count makes AllocArchiveHandle pass over the slot.
            slot.count.fetch_sub(1, std::memory_order_acq_rel);
        }
        return nullptr;
    }
    return archive;
}

// Entered only from ReleaseArchivePtr after its swap to kSlotBusy, so one thread at a time runs
// this for a slot. The result is overwritten as the steps go on: the callback's answer first,
// false if a signature key was still set, and for a view the outcome of the parent's release in
// place of both.
void TearDown(ArchiveHandleSlot& slot, Archive* archive, bool* result)
{
    // From here this thread may look up and release the record although its slot is busy, which
    // the close callback relies on.
    EnterTeardown();
    *result = archive->closeCallback != nullptr ? archive->closeCallback(archive) : true;
    if (archive->signatureKey != nullptr)
    {
        // A key without its own release function goes to free, so it must come from malloc.
        if (archive->releaseSignatureKey != nullptr)
        {
            archive->releaseSignatureKey(archive->signatureKey);
        }
        else
        {
            std::free(archive->signatureKey);
        }
        archive->signatureKey = nullptr;
        *result = false;
    }
    if (archive->IsView())
    {
        // Looked up without a new reference, so the release that follows drops one the view
        // already holds. If it was the parent's last, the parent is torn down inside this
        // teardown.
        Archive* parent = GetArchivePtr(archive->parentHandle, false);
        *result = parent != nullptr && ReleaseArchivePtr(parent);
    }
    LeaveTeardown();
    // The name lives in the record, so it is logged before the delete.
    WriteArchiveDeletion(archive->name);
    // Cleared before the delete, so that a later load from the slot gives null and not a freed
    // record.
    slot.archive.store(nullptr, std::memory_order_release);
    delete archive;
    slot.state.store(0, std::memory_order_relaxed);
    slot.handleLow.store(0, std::memory_order_relaxed);
    slot.handleHigh.store(0, std::memory_order_relaxed);
    // The count goes last: 0 is what AllocArchiveHandle looks for, and an earlier store would let
    // a new owner's handle be wiped by the lines above. Storing 0 also discards adds made by
    // lookups while the slot was busy.
    slot.count.store(0, std::memory_order_release);
}
} // namespace

// Tries the slots in turn from a shared cursor, each at most once if no other thread moves the
// cursor meanwhile. The caller keeps ownership of the record when this fails.
bool AllocArchiveHandle(Globals* globals, Archive* archive, u32* slotOut)
{
    for (int probe = 0; probe < kHandleSlots; ++probe)
    {
        // The mask wraps the cursor over the 256 slots: an old value of 254 gives slot 255, and
        // 255 gives slot 0.
        const u32 index = (globals->slotCursor.fetch_add(1, std::memory_order_relaxed) + 1) & 0xFF;
        ArchiveHandleSlot& slot = globals->slots[index];
        i32 expected = 0;
        // The plain load skips used slots cheaply; the exchange from 0 to kSlotBusy decides which
        // of several threads gets a free one.
        if (slot.count.load(std::memory_order_relaxed) != 0 ||
            !slot.count.compare_exchange_strong(expected, kSlotBusy, std::memory_order_acq_rel))
        {
            continue;
        }
        // Record and handle are filled in while the count is still busy, so a lookup that already
        // matches the handle gets null until the count is set.
        slot.archive.store(archive, std::memory_order_release);
        const ArchiveHandle handle = MakeArchiveHandle(index, static_cast<u32>(archive->serial), archive->priority);
        archive->handle = handle;
        slot.handleLow.store(static_cast<u32>(handle), std::memory_order_release);
        slot.handleHigh.store(static_cast<u32>(handle >> 32), std::memory_order_release);
        slot.state.store(0, std::memory_order_relaxed);
        // This store opens the slot to other threads and must follow the ones above. It sets 1
        // instead of adding, which drops stray adds from lookups on the busy slot.
        slot.count.store(1, std::memory_order_release);
        if (slotOut != nullptr)
        {
            *slotOut = index;
        }
        return true;
    }
    return false;
}

// Without addReference the pointer is good only as long as somebody else's reference keeps the
// record alive.
Archive* GetArchivePtr(ArchiveHandle handle, bool addReference)
{
    if (handle == 0)
    {
        return nullptr;
    }
    Archive* archive = nullptr;
    if (addReference)
    {
        archive = AcquireQuietly(handle);
    }
    else
    {
        const ArchiveHandleSlot& slot = SlotOf(handle);
        // The count is neither read nor changed, so this also finds a record whose teardown is
        // still running.
        archive = SlotHolds(slot, handle) ? slot.archive.load(std::memory_order_acquire) : nullptr;
    }
    // Errors are reported here and not in AcquireQuietly, so that the scan in FindOpenArchive can
    // skip slots without pushing any.
    if (archive == nullptr)
    {
        ReportError(ARCHIVE_ERROR_INVALID_HANDLE, "GetArchivePtr - SFILE_ERROR_INVALID_HANDLE");
    }
    return archive;
}

// Lowers the count by compare-and-swap in a loop, so that exactly one thread sees the step from
// the last reference. A count of 3 becomes 2 and gives true; a count of 1 becomes kSlotBusy and
// leads to TearDown.
bool ReleaseArchivePtr(Archive* archive)
{
    if (archive == nullptr)
    {
        return false;
    }
    ArchiveHandleSlot& slot = SlotOf(archive->handle);
    for (;;)
    {
        i32 c = slot.count.load(std::memory_order_acquire);
        // A negative count means the slot is busy. Within a teardown the release takes back the
        // add AcquireQuietly made on the busy slot; on other threads it changes nothing and gives
        // false.
        if (c < 0)
        {
            if (TeardownDepth() == 0)
            {
                return false;
            }
            slot.count.fetch_sub(1, std::memory_order_acq_rel);
            return true;
        }
        if (c > 1)
        {
            // The weak exchange may fail without cause or because another thread changed the
            // count; either way the loop loads it again.
            if (slot.count.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel))
            {
                return true;
            }
            continue;
        }
        // The count goes straight to kSlotBusy and not through 0, which would let
        // AllocArchiveHandle claim the slot while the record still exists.
        if (slot.count.compare_exchange_weak(c, kSlotBusy, std::memory_order_acq_rel))
        {
            break;
        }
    }
    bool result = true;
    TearDown(slot, archive, &result);
    return result;
}

// Raises the record's own counter, which is separate from the slot's. DropArchiveRef gives back
// one of each, so with alsoSlot false the caller must already own the slot reference that will be
// dropped.
void AddArchiveRef(Archive* archive, bool alsoSlot)
{
    archive->referenceCount.fetch_add(1, std::memory_order_relaxed);
    if (alsoSlot)
    {
        SlotOf(archive->handle).count.fetch_add(1, std::memory_order_acq_rel);
    }
}

void DropArchiveRef(Archive* archive)
{
    // Lowered before the release, which may delete the record.
    archive->referenceCount.fetch_sub(1, std::memory_order_relaxed);
    (void)ReleaseArchivePtr(archive);
}

// The handle's own reference counts too, so an archive is in use from the moment its slot is
// claimed.
bool IsArchiveInUse(const Archive* archive)
{
    return archive->referenceCount.load(std::memory_order_relaxed) != 0 ||
           SlotOf(archive->handle).count.load(std::memory_order_relaxed) > 0;
}

Archive* CreateArchiveRecord(u32 priority)
{
    Archive* archive = new (std::nothrow) Archive();
    if (archive == nullptr)
    {
        return nullptr;
    }
    // Priority and serial must be set first, because AllocArchiveHandle builds the handle from
    // them.
    archive->priority = priority;
    archive->serial = NextArchiveSerial();
    if (!AllocArchiveHandle(GetArchiveGlobals(), archive, nullptr))
    {
        // No slot was claimed, so the record is deleted directly; ReleaseArchivePtr needs a valid
        // handle to find its slot.
        delete archive;
        return nullptr;
    }
    return archive;
}

// The handle returned carries no reference and may be closed by another thread at once, so the
// caller has to validate it again. A null name matches nothing.
ArchiveHandle FindOpenArchive(const char* name, const char* root)
{
    Globals* globals = GetArchiveGlobals();
    const char* wantedRoot = root != nullptr ? root : "";
    for (ArchiveHandleSlot& slot : globals->slots)
    {
        const ArchiveHandle handle = HandleOfSlot(slot);
        if (handle == 0)
        {
            continue;
        }
        // The reference keeps the record and its name alive during the comparison.
        Archive* archive = AcquireQuietly(handle);
        if (archive == nullptr)
        {
            continue;
        }
        const bool match = name != nullptr && Halvorne::String::EqualNoCase(archive->name, name) &&
                           Halvorne::String::EqualNoCase(archive->root.c_str(), wantedRoot);
        (void)ReleaseArchivePtr(archive);
        if (match)
        {
            return handle;
        }
    }
    return 0;
}

// Finds only archives whose root is empty, since a null root is compared as an empty text.
ArchiveHandle FindOpenArchive(const char* name)
{
    return FindOpenArchive(name, nullptr);
}

ArchiveLock::ArchiveLock(ArchiveHandle handle)
{
    Reset(handle);
}

// Unlocks before releasing, because the release may delete the record together with its mutex.
ArchiveLock::~ArchiveLock()
{
    if (m_archive != nullptr)
    {
        if (m_locked)
        {
            (void)Halvorne::Lock::Mutex::Unlock(&m_archive->mutex);
        }
        (void)ReleaseArchivePtr(m_archive);
    }
}

// Lets go of the old archive before looking up the new one, so two archive mutexes are not held by
// one lock at a time. That also applies to the same handle: if it was closed elsewhere meanwhile,
// its last reference goes here and the lock ends up empty.
void ArchiveLock::Reset(ArchiveHandle handle)
{
    // An empty object, as in the constructor, locks what it gets; otherwise the earlier state
    // carries over.
    const bool lock = m_archive == nullptr || m_locked;
    if (m_archive != nullptr)
    {
        if (m_locked)
        {
            (void)Halvorne::Lock::Mutex::Unlock(&m_archive->mutex);
        }
        (void)ReleaseArchivePtr(m_archive);
    }
    m_archive = GetArchivePtr(handle, true);
    m_locked = m_archive != nullptr && lock;
    // The reference is already held at this point, so the record outlives the wait for its mutex.
    if (m_locked)
    {
        (void)Halvorne::Lock::Mutex::Lock(&m_archive->mutex);
    }
}
} // namespace System_Vorna

using namespace System_Vorna;

namespace
{
// Gathers handles in slot order without taking references; those beyond capacity are left out.
u32 CollectHandles(ArchiveHandle* out, u32 capacity)
{
    u32 n = 0;
    for (ArchiveHandleSlot& slot : GetArchiveGlobals()->slots)
    {
        const ArchiveHandle handle = HandleOfSlot(slot);
        if (handle != 0 && n < capacity)
        {
            out[n++] = handle;
        }
    }
    return n;
}
} // namespace

// Walks the open handles downwards by a full scan per call. With 30, 20 and 10 open, 0 gives 30,
// 30 gives 20 and 10 gives 0. The handle passed in need not be open any more, so a caller may
// close each archive as it goes.
ArchiveHandle SFileGetNextArchive(ArchiveHandle after)
{
    const ArchiveHandle limit = after == 0 ? ~0ull : after;
    ArchiveHandle best = 0;
    for (ArchiveHandleSlot& slot : GetArchiveGlobals()->slots)
    {
        const ArchiveHandle handle = HandleOfSlot(slot);
        if (handle != 0 && handle < limit && handle > best)
        {
            best = handle;
        }
    }
    return best;
}

u32 ListArchiveHandles(ArchiveHandle* out, u32 capacity)
{
    if (out == nullptr || capacity == 0)
    {
        return kHandleSlots;
    }
    const u32 n = CollectHandles(out, capacity);
    std::sort(out, out + n, [](ArchiveHandle a, ArchiveHandle b) { return a > b; });
    // A full array is reported as 256 even if nothing was left out: with capacity 4, three open
    // handles give 3 and four give 256.
    return n == capacity ? kHandleSlots : n;
}
