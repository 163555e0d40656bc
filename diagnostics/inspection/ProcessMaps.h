#pragma once
// A copy of /proc/self/maps taken with raw reads into a static buffer, and the mappings
// read from it: the crash-time source of module ranges, stack ranges and paths. Taking
// and reading the copy allocates nothing and takes no lock of this process (the kernel
// answers from the memory map itself), so it works while other threads are stopped.
// One copy exists per process; Snapshot replaces it.

#include "core/base/Types.h"

namespace Halvorne::Crash
{
struct Mapping
{
    word start;
    word end; // one past the last byte
    word offset;
    bool readable;
    bool writable;
    bool executable;
    const char* path; // into the copy, not terminated; "" for an anonymous mapping
    u32 pathLength;
};

// Reads the memory map anew. False when it cannot be read (the previous copy is gone).
[[nodiscard]] bool SnapshotProcessMaps();
// The number of mappings in the copy.
[[nodiscard]] u32 MappingCount();
// The mapping at a position of the copy (ascending addresses); false past the end.
[[nodiscard]] bool GetMapping(u32 index, Mapping* out);
// The mapping that holds the address; false when none does.
[[nodiscard]] bool FindMapping(word address, Mapping* out);
// Whether [address, address + length) lies in readable mappings of the copy.
[[nodiscard]] bool IsMappedReadable(word address, word length);

// Parses one line of a maps text (without its line end). False for a malformed line.
[[nodiscard]] bool ParseMapsLine(const char* line, u32 length, Mapping* out);
} // namespace Halvorne::Crash
