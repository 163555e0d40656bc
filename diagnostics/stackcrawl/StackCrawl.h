#pragma once
// Readable stack crawls outside a crash: return addresses turned into demangled
// function names and offsets, from the loaded images' ELF symbol tables (read once per
// segment into a sorted cache) and a long-running demangler program. Lookups are
// serialised by one recursive lock. Nothing is thrown; every failure gives an empty or
// shorter result.

#include "core/base/Types.h"

#include <string>

namespace System_StackCrawl
{
using Halvorne::u32;
using Halvorne::word;

// The demangler the lookups start; any program that answers each line with one line
// will do.
constexpr const char* kDemanglerPath = "/usr/bin/c++filt";

// Writes the demangled name of the function holding the address into name (empty when
// none is known) and its offset into *offset. The module buffer and *further are only
// cleared when no symbol is found. A null name or a size of 0 does nothing.
void LookupSymbol(word address, char* name, u32 nameSize, u32* offset, char* module, u32 moduleSize,
                  u32* further);
// Releases the cache; no lookup may run meanwhile (the core's module shutdown).
void FreeSymbolCache();

// Up to 256 return addresses of the calling thread (thread 0, from the return into the
// caller) or of another thread of the process, skipping the first skip; *count gives
// the room in and the number stored out. Without flag 2 the walk is FrameWalker.h's
// from the thread's registers (another thread's captured through the inspection
// signal, or saved when it was stopped), with bad frames at the end dropped and the
// interrupted frame of the core's signal handler given the fault's address. Flag 2
// asks for the fast walk: the own stack read directly, or a stopped thread's saved
// registers.
void CaptureBacktrace(u32 flags, word* addresses, u32* count, int thread, u32 skip);
// "Thread %d %s\n", then "%3d 0x%08llx %s+%u\n" (or without the name) per address, then
// "\n\n\n".
[[nodiscard]] std::string FormatBacktrace(const word* addresses, u32 count, int thread, const char* label);
// The formatted crawls of the current thread, or with flag 1 of every thread (the
// others stopped meanwhile), each limited to max frames when max is not 0. A text the
// caller frees with free(); null when out of memory.
[[nodiscard]] char* CrawlAllThreads(u32 flags, u32 max, u32 skip);

// Whether the demangler process runs now; its descriptor for tests, -1 when none.
[[nodiscard]] int DemanglerDescriptor();
} // namespace System_StackCrawl
