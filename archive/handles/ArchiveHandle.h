#pragma once
// The 64-bit handle of an open archive: the low byte of the low word is the slot in
// the 256-slot handle table, the rest identifies the record (its serial) and carries
// the caller's search priority in the high word's top 16 bits. 0 means no archive.

#include "core/base/Types.h"

using ArchiveHandle = Halvorne::u64;

namespace System_Vorna
{
// low = (serial << 8) | slot; high = (priority << 16) | S | (serial >> 24), where S is
// 0xFF00 when the serial's top bit is set (serial << 8 sign-extended to 48 bits).
[[nodiscard]] constexpr ArchiveHandle MakeArchiveHandle(Halvorne::u32 slot, Halvorne::u32 serial,
                                                        Halvorne::u32 priority)
{
    const Halvorne::u32 low = (serial << 8) | (slot & 0xFF);
    const Halvorne::u32 sign = (serial & 0x80000000u) ? 0xFF00u : 0u;
    const Halvorne::u32 high = (priority << 16) | sign | (serial >> 24);
    return (static_cast<ArchiveHandle>(high) << 32) | low;
}

[[nodiscard]] constexpr Halvorne::u32 SlotOfHandle(ArchiveHandle handle)
{
    return static_cast<Halvorne::u32>(handle & 0xFF);
}
} // namespace System_Vorna
