#pragma once
// The names an archive knows: a pool of zero-filled blocks that hold the name texts
// (the loaded "(listfile)" is its first block, split in place), and the name list of
// (name, block index) pairs built from it on demand. The archive record owns both; they
// change only under the archive's mutex.

#include "core/base/Types.h"

#include <memory>
#include <vector>

namespace System_Vorna
{
using Halvorne::i32;
using Halvorne::u32;
using Halvorne::u8;

constexpr u32 kNamePoolBlockBytes = 260000;

struct NamePoolBlock
{
    std::unique_ptr<u8[]> buffer;
    u32 size = 0;
    u32 freeBytes = 0;
};

struct NamePool
{
    std::vector<const char*> names;
    std::vector<NamePoolBlock> blocks; // in chain order

    // Copies name into the first block with room for it and its terminator (a new
    // block of kNamePoolBlockBytes, or larger for a longer name, at the end when none
    // has) and appends the copy to names; null when memory runs out.
    [[nodiscard]] const char* Intern(const char* name);
    // Adds a block that takes over a zero-filled buffer of size bytes with no free bytes
    // (the loaded listfile); false when memory runs out.
    [[nodiscard]] bool AdoptBlock(std::unique_ptr<u8[]> buffer, u32 size);
};

struct NamePair
{
    const char* name; // into the pool
    i32 blockIndex;   // -1 for a special file found only by its hash
};

struct NameListState
{
    NamePool pool;
    bool poolCreated = false;
    std::vector<NamePair> list;
    i32 acquireCount = 0;
    u8 namesComplete = 0;
};
} // namespace System_Vorna
