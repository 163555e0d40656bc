#pragma once
// Demangling of C++ names through the C++ runtime's demangler. It allocates, so crash
// paths call it only before they stop other threads (the terminate path for the type of
// the exception), never after.

#include "core/base/Types.h"

namespace Halvorne::Crash
{
// Writes the readable form of name into buffer (always terminated, cut to fit). A size
// of 0 writes nothing and gives true; a null or empty name gives "" and true. A name
// that starts with "__" loses one underscore before it is demangled. When the name is
// not a mangled one it is copied unchanged (all its underscores kept) and the result is
// false.
bool DemangleSymbol(const char* name, char* buffer, u32 size);
} // namespace Halvorne::Crash
