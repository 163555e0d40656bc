// Bitfields in shared memory: one segment per (path, byte count), whose header holds a
// use count and a table of the processes that have it open, so that the last user
// removes its name and a segment left by crashed processes is taken over.
#include "streaming/bitfield/BitfieldFactory.h"

#include "core/file/FileApi.h"
#include "core/memory/SharedMemory.h"
#include "core/process/ProcessQuery.h"

#include <unistd.h>

#include <cstring>
#include <new>

namespace Halvorne::Storage
{
namespace
{
using Memory::SharedMemory;

// These index the segment's int header: element 1 is the use count and elements 2 to 65 hold
// process ids, with 0 for a free slot. Processes sharing a segment must agree on this layout.
constexpr int kUseCount = 1;
constexpr int kFirstSlot = 2;
constexpr int kSlotCount = 64;
constexpr int kSegmentNameLength = 30;

enum OpenResult
{
    OPEN_FAILED = 0,
    OPEN_FRESH = 1,
    OPEN_JOINED = 2,
};

// A negative first header element marks a segment that must not be used.
bool IsDamaged(const SharedMemory* segment)
{
    return segment->m_header[0] < 0;
}

// This is the deleter handed to Bitfield::Wrap, so it runs when the wrapping bitfield is
// destroyed. It gives back one use, not the whole process: a process that opened the segment twice
// has one slot but two uses.
void ReleaseSharedSegment(void* allocation)
{
    auto* segment = static_cast<SharedMemory*>(allocation);
    const int self = static_cast<int>(getpid());
    bool unlink = false;
    {
        Memory::SharedMemoryLock lock(self, &segment);
        int* header = segment->m_header;
        // The slots are looked at just when the count reaches 0. The name is then removed if no
        // process id other than this one is left in the table.
        if (--header[kUseCount] <= 0)
        {
            header[kUseCount] = 0;
            unlink = true;
            for (int i = 0; i < kSlotCount; ++i)
            {
                if (header[kFirstSlot + i] == self)
                {
                    header[kFirstSlot + i] = 0;
                }
                else if (header[kFirstSlot + i] != 0)
                {
                    unlink = false;
                }
            }
        }
        if (unlink)
        {
            (void)SharedMemory::Unlink(segment->m_name.c_str());
        }
    }
    // The lock's scope has ended by now, so the lock is not released through a segment that is
    // already closed.
    SharedMemory::Close(segment);
}

OpenResult OpenSharedSegment(const char* name, u32 byteCount, SharedMemory** out)
{
    SharedMemory* segment = SharedMemory::Open(name, byteCount);
    // Removing the name first keeps the second Open from finding the same damaged segment again.
    // If the second one is damaged too, the open fails instead of looping.
    if (segment != nullptr && IsDamaged(segment))
    {
        (void)SharedMemory::Unlink(name);
        SharedMemory::Close(segment);
        segment = SharedMemory::Open(name, byteCount);
        if (segment != nullptr && IsDamaged(segment))
        {
            SharedMemory::Close(segment);
            segment = nullptr;
        }
    }
    if (segment == nullptr)
    {
        return OPEN_FAILED;
    }
    const int self = static_cast<int>(getpid());
    OpenResult result = OPEN_JOINED;
    {
        Memory::SharedMemoryLock lock(self, &segment);
        int* header = segment->m_header;
        bool present = false;
        int occupied = 0;
        int freeSlot = -1;
        // One pass frees the slots of processes that no longer exist, notes whether this process
        // is listed and remembers a free slot. The occupied count is taken before this process is
        // added, so 0 means that no live process is registered.
        for (int i = 0; i < kSlotCount; ++i)
        {
            int& slot = header[kFirstSlot + i];
            if (slot != 0 && slot != self && !Process::ProcessExists(slot))
            {
                slot = 0;
            }
            if (slot == self)
            {
                present = true;
            }
            if (slot != 0)
            {
                ++occupied;
            }
            else
            {
                freeSlot = i;
            }
        }
        if (!present)
        {
            if (freeSlot >= 0)
            {
                header[kFirstSlot + freeSlot] = self;
            }
            // With all 64 slots held by live processes this one joins unregistered: it
            // still counts as a use, so the name stays while it is open.
            if (occupied == 0)
            {
                // A count left by crashed processes is meaningless once nobody is registered. A
                // leftover 3 becomes 0 here and 1 after the increment below.
                header[kUseCount] = 0;
                result = OPEN_FRESH;
            }
        }
        else if (occupied == 1 && header[kUseCount] == 0)
        {
            // This process is listed alone with no uses left. For example, A and B open, A closes
            // (count 1, its slot stays), B closes (count 0, B's slot cleared); when A opens again,
            // it is the sole entry and starts afresh.
            result = OPEN_FRESH;
        }
        ++header[kUseCount];
    }
    *out = segment;
    return result;
}
} // namespace

Bitfield* SharedLocalityFactory::MakeShared(const char* path, u64 bitCount, Bitfield* local)
{
    Bitfield* result = nullptr;
    char absolute[1024];
    char name[Memory::kSharedMemoryNameSize];
    // Rounds up to whole bytes: 9 bits need (9 + 7) / 8 = 2 bytes. A count of 0 gives 0 bytes, for
    // which no segment is made and the result is null.
    const u64 byteCount = (bitCount + 7) / 8;
    SharedMemory* segment = nullptr;
    if (bitCount <= 0x7FFFFFFFull && byteCount > 0 &&
        File::MakeAbsolutePath(path, absolute, sizeof absolute, false) &&
        Memory::SharedMemoryNameExact(absolute, static_cast<int>(byteCount), name))
    {
        name[kSegmentNameLength] = '\0';
        const OpenResult opened = OpenSharedSegment(name, static_cast<u32>(byteCount), &segment);
        if (opened != OPEN_FAILED)
        {
            // Just a fresh segment takes over the caller's bits. When joining, the bits already in
            // the segment are kept and the local ones are dropped, since other processes may be
            // using them.
            if (opened == OPEN_FRESH && local != nullptr && local->m_bits != nullptr)
            {
                std::memcpy(segment->m_data, local->m_bits,
                            static_cast<std::size_t>(local->m_byteCount < static_cast<int>(byteCount)
                                                         ? local->m_byteCount
                                                         : static_cast<int>(byteCount)));
            }
            result = new (std::nothrow) Bitfield;
            if (result == nullptr)
            {
                // Without a record there is no deleter to run later, so the use taken by
                // OpenSharedSegment is given back here.
                ReleaseSharedSegment(segment);
            }
            else
            {
                // The bits stay inside the segment rather than being copied, so the segment is
                // passed along as the allocation to release together with the bitfield.
                result->Wrap(static_cast<u8*>(segment->m_data), static_cast<int>(bitCount), segment,
                             ReleaseSharedSegment);
            }
        }
    }
    // Reached on success and on failure alike, so the caller must not touch local after the call,
    // even when the result is null.
    DestroyBitfield(local);
    return result;
}
} // namespace Halvorne::Storage
