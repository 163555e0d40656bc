// SFileCloseArchive.
#include "archive/open/ArchiveOpen.h"

#include "archive/handles/ArchiveTable.h"
#include "core/base/ErrorChain.h"

using namespace System_Vorna;

// Closes a handle once: the thread that swaps the slot's state to closed drops the references, and
// a later or losing caller gets an invalid handle error.
bool SFileCloseArchive(ArchiveHandle handle)
{
    Archive* archive = GetArchivePtr(handle, true);
    if (archive == nullptr)
    {
        return false;
    }
    std::atomic<u32>& state = GetArchiveGlobals()->slots[SlotOfHandle(handle)].state;
    u32 seen = state.load(std::memory_order_acquire);
    // A set sign bit means closed. A failed exchange reloads seen, so the loop ends when another
    // thread wins.
    while (static_cast<i32>(seen) >= 0)
    {
        if (state.compare_exchange_weak(seen, kSlotClosed, std::memory_order_acq_rel))
        {
            archive->referenceCount.fetch_sub(1, std::memory_order_relaxed);
            const bool first = ReleaseArchivePtr(archive);
            const bool second = ReleaseArchivePtr(archive);
            return first && second;
        }
    }
    Halvorne::Debug::SetLastError(ARCHIVE_ERROR_INVALID_HANDLE);
    // Reported before the release, while our reference still keeps the name valid.
    PushArchiveError(ARCHIVE_ERROR_INVALID_HANDLE, "SFileCloseArchive - Stale Archive Handle - %s", archive->name);
    return ReleaseArchivePtr(archive);
}
