#pragma once
// The archive log's deletion entry: when an archive log file is set, the release that
// deletes a record appends "Deleting archive '<name>'", the calling thread's return
// addresses (at most 16, the innermost frame skipped), one line each, and a line of 26
// dashes. The log is opened for appending and never through a symbolic link.
//
// Each address is written as the name of the function that holds it, through the
// symbol lookup the program hands over at start-up (the stack crawl, which sits above
// this library); without one, or when it knows no name, the address itself is written.

#include "core/base/Types.h"

namespace System_Vorna
{
void WriteArchiveDeletion(const char* name);
} // namespace System_Vorna

namespace System_Vorna::Hooks
{
// Writes the demangled name of the function holding the address into name (empty when
// none is known) and its offset into *offset when offset is not null; module and
// *further may be null.
using SymbolLookup = void (*)(Halvorne::word address, char* name, Halvorne::u32 nameSize,
                              Halvorne::u32* offset, char* module, Halvorne::u32 moduleSize,
                              Halvorne::u32* further);

// Set once at start-up; null (the default) leaves the deletion log with bare addresses.
void SetSymbolLookup(SymbolLookup hook);
[[nodiscard]] SymbolLookup GetSymbolLookup();
} // namespace System_Vorna::Hooks
