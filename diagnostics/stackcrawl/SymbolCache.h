#pragma once
// The process-wide cache behind the stack crawl's symbol lookups: a table of
// {address, name} pairs sorted by address, whose names live in 64 KiB arena blocks.
// A pair with a null name marks the end of a loaded segment. Each loaded segment's
// symbols are read from its image file once (the file mapped read-only, its ELF symbol
// tables read); a file that cannot be read is tried again at the next lookup. Not
// thread-safe: the stack crawl serialises its callers.

#include "core/base/Types.h"

#include <string>

namespace System_StackCrawl
{
using Halvorne::u32;
using Halvorne::u64;
using Halvorne::word;

// A loaded segment of an image.
struct Segment
{
    std::string path; // the image file
    word start;       // in memory
    word size;
    word bias;        // added to the file's addresses
};

// The segment that holds the address, from the dynamic loader's list; false when no
// loaded image holds it.
[[nodiscard]] bool FindSegment(word address, Segment* out);

// "%s + %d" with the name of the last symbol at or below the address and the distance,
// into buffer; false when no symbol precedes the address within its segment (the table
// is not loaded for it, or the entry before is an end marker).
[[nodiscard]] bool CacheLookup(word address, char* buffer, u32 size);
// Reads the segment's symbols into the table unless that happened before. False when
// the file cannot be read.
[[nodiscard]] bool LoadSegmentSymbols(const Segment& segment);
// Releases the table and every arena block.
void FreeCache();
// How many times an image file was read: once per segment.
[[nodiscard]] u32 SymbolFileLoads();
} // namespace System_StackCrawl
