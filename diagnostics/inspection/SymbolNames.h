#pragma once
// Symbols through the dynamic loader, for code that runs outside a crash: the name of
// the exported symbol at an address, an address's offset in its image, and a symbol of
// a loaded image by its name. The loader takes its own lock, so none of this may run
// while other threads stand still (the crash-time lookup is Symbols.h).

#include "core/base/Types.h"

namespace Halvorne::Crash
{
// The name of the symbol that holds the address (dladdr), demangled when asked
// (otherwise as the image stores it); always terminated, cut to fit, and empty when no
// symbol is found. Whether one was found.
bool GetSymbolNameAt(word address, char* buffer, u32 size, bool demangle);
// Names the calling thread after the demangled symbol at the address (in a buffer of
// 256 bytes, of which the kernel keeps 15); the name stays when no symbol is found.
void NameCurrentThreadAfter(word address);
// The address minus the start of the image it lies in; 0 when it lies in none.
[[nodiscard]] word GetImageOffset(word address);
// The address of a symbol of an image that is loaded already (named by its path; the
// main program by its own): first the loader's answer for that image, failing that
// the image file's own symbol table, for a function the image does not export. 0 when
// the image is not loaded or does not define the name.
[[nodiscard]] word FindImageSymbol(const char* imagePath, const char* name);
} // namespace Halvorne::Crash
