#pragma once
// Reads of memory that may not be mapped (a damaged stack, a module header), made
// through the kernel so that a bad address gives a failure instead of a fault. Each
// call is one system call: no allocation, no lock, safe in a signal handler.

#include "core/base/Types.h"

namespace Halvorne::Crash
{
// Whether every byte of [address, address + length) can be read now.
[[nodiscard]] bool IsMemoryReadable(word address, word length);
// Copies length bytes at address into out; false (out unspecified) when any byte of
// the range cannot be read.
[[nodiscard]] bool ReadMemory(word address, void* out, word length);
// One word at address; false when it cannot be read.
[[nodiscard]] bool ReadWord(word address, word* out);
} // namespace Halvorne::Crash
