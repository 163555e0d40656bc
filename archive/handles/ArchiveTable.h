#pragma once
// The 256-slot handle table: claiming a slot for a new record, validating a handle and
// taking a reference, and the release whose last reference tears the record down.
// No lock guards the table: slots change only by atomic compare-and-swap and add.
//
// A slot's count is the number of references, one of them the handle's own; while a
// slot is claimed or torn down it holds kSlotBusy. A thread inside a teardown (its
// teardown counter is non-zero) may still look the record up and release it, so the
// close callback and a view's parent release never deadlock or tear down twice.

#include "archive/globals/ArchiveGlobals.h"
#include "archive/handles/Archive.h"

namespace System_Vorna
{
// Claims a free slot for the record and gives it its handle (priority and serial must
// be set). False after 256 failed probes.
[[nodiscard]] bool AllocArchiveHandle(Globals* globals, Archive* archive, u32* slotOut);
// The record of a handle, or null. A zero handle gives null without an error; any
// other failure sets the last error 6 and pushes "GetArchivePtr - SFILE_ERROR_INVALID_HANDLE".
[[nodiscard]] Archive* GetArchivePtr(ArchiveHandle handle, bool addReference);
// Drops one slot reference; the last one tears the record down. The teardown's result
// is the close callback's (and a view's parent release's).
bool ReleaseArchivePtr(Archive* archive);
void AddArchiveRef(Archive* archive, bool alsoSlot);
void DropArchiveRef(Archive* archive);
[[nodiscard]] bool IsArchiveInUse(const Archive* archive);

// A new record with its serial and priority, holding a claimed slot; null (with the
// error pushed by the caller's text) when memory or slots run out.
[[nodiscard]] Archive* CreateArchiveRecord(u32 priority);

// The handle of the first slot (in slot order) whose record has this name and root
// (null: empty), both compared without regard to ASCII case; 0 when none.
[[nodiscard]] ArchiveHandle FindOpenArchive(const char* name, const char* root);
[[nodiscard]] ArchiveHandle FindOpenArchive(const char* name);

// Holds a reference to an archive and, when it is valid, its recursive mutex.
class ArchiveLock
{
public:
    explicit ArchiveLock(ArchiveHandle handle);
    ~ArchiveLock();
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;
    void Reset(ArchiveHandle handle);
    [[nodiscard]] Archive* Get() const { return m_archive; }
    [[nodiscard]] Archive* operator->() const { return m_archive; }
    [[nodiscard]] explicit operator bool() const { return m_archive != nullptr; }

private:
    Archive* m_archive = nullptr;
    bool m_locked = false;
};
} // namespace System_Vorna

// The largest open handle below after (below all ones for 0); 0 when none.
[[nodiscard]] ArchiveHandle SFileGetNextArchive(ArchiveHandle after);
// Copies up to capacity open handles in descending order and gives how many it
// copied; 256 for a null array, capacity 0, or an array it filled (it then holds
// capacity handles, and more may be open).
[[nodiscard]] Halvorne::u32 ListArchiveHandles(ArchiveHandle* out, Halvorne::u32 capacity);
