// The per-thread codec area and its bump allocation.
#include "archive/compression/CodecArena.h"

#include "archive/globals/ArchiveGlobals.h"
#include "core/thread/ThreadLocalStorage.h"

#include <cstdlib>

namespace System_SComp
{
// A bump allocator over one block per thread, with the heap as fallback. Allocation only moves the
// used count forward and a reset returns it to zero, which hands the same bytes out again, so
// pointers from before a reset must no longer be in use. Release tells the two sources apart by
// address.
struct CodecArena
{
    u8 bytes[kCodecArenaBytes];
    u32 used;
};

namespace
{
constinit Halvorne::ThreadLocalStorage::Slot s_arena;

void* NewArena(void*)
{
    CodecArena* arena = static_cast<CodecArena*>(std::malloc(sizeof(CodecArena)));
    if (arena != nullptr)
    {
        arena->used = 0;
    }
    return arena;
}

void DeleteArena(void* arena)
{
    std::free(arena);
}

bool Inside(const CodecArena* arena, const void* pointer)
{
    const u8* p = static_cast<const u8*>(pointer);
    return arena != nullptr && p >= arena->bytes && p < arena->bytes + kCodecArenaBytes;
}
} // namespace

CodecArena* GetCodecArena()
{
    return static_cast<CodecArena*>(Halvorne::ThreadLocalStorage::Get(s_arena, NewArena, nullptr, DeleteArena));
}

void ResetCodecArena(CodecArena* arena)
{
    if (arena != nullptr)
    {
        arena->used = 0;
    }
}

void* ArenaAllocate(CodecArena* arena, u64 size)
{
    if (arena != nullptr)
    {
        // Offsets round up to 16: with 20 bytes used, the next block starts at 32.
        const u64 start = (static_cast<u64>(arena->used) + 15) & ~static_cast<u64>(15);
        // Checking size first keeps the subtraction from wrapping.
        if (size <= kCodecArenaBytes && start <= kCodecArenaBytes - size)
        {
            arena->used = static_cast<u32>(start + size);
            return arena->bytes + start;
        }
    }
    // Zero bytes still asks for one, so null means failure here.
    return size == 0 ? std::malloc(1) : std::malloc(size);
}

void ArenaFree(CodecArena* arena, void* pointer)
{
    // Needs the same arena the pointer came from, or an inside pointer would reach free.
    if (pointer != nullptr && !Inside(arena, pointer))
    {
        std::free(pointer);
    }
}

void FreeCodecArena()
{
    (void)Halvorne::ThreadLocalStorage::Clear(s_arena);
}

void ShutdownArchiveLibraryOnThread()
{
    System_Vorna::ShutdownArchiveGlobals();
    FreeCodecArena();
}
} // namespace System_SComp
