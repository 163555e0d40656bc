#pragma once
// Reading 64-bit ELF images held in memory: a file mapped whole (its symbol tables) or
// the note segment of a loaded image (its build id). The bytes come from outside the
// program, so every offset and size is checked against the span before it is used; a
// malformed image gives a failure, never a read outside the span. No allocation.

#include "core/base/Types.h"

namespace Halvorne::Crash
{
// A symbol handed to a visitor: name points into the image; value is the address the
// image's file gives it.
struct ElfSymbol
{
    const char* name;
    u32 nameLength;
    u64 value;
    u64 size;
};
// Returns false to stop the walk.
using ElfSymbolVisitor = bool (*)(const ElfSymbol& symbol, void* user);

// Calls visitor for every named function (and ifunc) symbol defined in the image, from
// .symtab, or from .dynsym when the image has no .symtab. False when the span is not a
// 64-bit little-endian ELF image or its section table is damaged.
[[nodiscard]] bool ForEachElfFunction(const u8* data, u64 size, ElfSymbolVisitor visitor, void* user);

// The address the image's first loadable segment gives file offset 0 (the link-time
// address of the image's start), so that a loaded image's bias is its load address
// minus this. False for a damaged header or no loadable segment.
[[nodiscard]] bool ElfImageStart(const u8* data, u64 size, u64* out);

// The GNU build id among ELF notes; up to capacity bytes are copied, *length gets the
// id's full length. False when the notes hold none or are damaged.
[[nodiscard]] bool FindBuildIdNote(const u8* notes, u64 size, u8* out, u32 capacity, u32* length);

// The build id of a loaded image whose ELF header lies at header, read through probed
// reads; up to 20 bytes. False when it has none or cannot be read.
[[nodiscard]] bool ReadLoadedBuildId(word header, u8* out, u32 capacity, u32* length);
} // namespace Halvorne::Crash
