#pragma once
// Crash-time symbol lookup: the module from the maps copy (named as its loaded bundle
// names it, Bundles.h), the symbol from the module file's own symbol tables, mapped
// read-only (system calls only: no allocation, no lock and no call into the dynamic
// loader). Names stay as the image stores them (mangled): the runtime's demangler
// allocates, so the crash report demangles through a program of its own
// (report/ReportDemangler.h). Files once mapped stay mapped for later lookups.

#include "core/base/Types.h"

namespace Halvorne::Crash
{
struct SymbolInfo
{
    char name[512];
    word offset; // of the address from the symbol's start
    char module[64];
    u32 moduleIndex;
    char file[256]; // never filled
    u32 line;       // never filled
};

// A zeroed record when the address lies in no module; the module alone when its file
// has no symbol at or before the address.
void LookupAddress(word address, SymbolInfo* out);
// The loaded address and size of a function by its (mangled) name, searched in every
// module; false when no module defines it.
[[nodiscard]] bool FindFunction(const char* name, word* start, word* size);
// The value the file at path gives a function of that (mangled) name, from its own
// symbol tables; false when the file is no image or does not define it.
[[nodiscard]] bool FindFunctionInFile(const char* path, const char* name, u64* value);
} // namespace Halvorne::Crash
