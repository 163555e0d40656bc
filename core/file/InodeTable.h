#pragma once
// The table of interned path identifiers ("Halvorne::Inode"): every spelling of one
// absolute path ('\' or '/', one trailing separator, "." and ".." components) gets the
// same number; letter case counts, as it does on the file system. Streaming storage
// keys its manifest files by these numbers. Ids start at 1 and are never given out
// twice in a process, not even after ClearPathIds.
//
// Safe to call from any thread: both tables and the counter are under one mutex.

#include "core/base/Types.h"

#include <cstddef>

namespace Halvorne::Inode
{
// The path's id; 0 when it cannot be made absolute (or does not fit PATH_MAX).
[[nodiscard]] u32 InternPath(const char* path);
// Empties both tables; the counter keeps counting.
void ClearPathIds();
// The module's shutdown: frees both tables.
void Shutdown();

// Entries of the text cache and of the normalised table.
[[nodiscard]] std::size_t CachedTextCount();
[[nodiscard]] std::size_t NormalizedPathCount();
} // namespace Halvorne::Inode
