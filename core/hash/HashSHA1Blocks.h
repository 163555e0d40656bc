#pragma once
// The SHA-1 block functions behind HashSHA1.cpp: the portable one and, on x86-64,
// one on the processor's SHA extensions. Both take the five state words in order
// and any number of whole 64-byte blocks at any alignment.

#include "core/base/Types.h"

#include <cstddef>

namespace Halvorne::Hash::Detail
{
void SHA1BlocksPortable(u32 state[5], const u8* p, std::size_t blocks);

// True where the processor has the SHA extensions and SSE4.1; false on other
// processors and in builds for other architectures.
[[nodiscard]] bool SHA1ExtensionsAvailable();
// Only to be called when SHA1ExtensionsAvailable() is true.
void SHA1BlocksExtensions(u32 state[5], const u8* p, std::size_t blocks);
} // namespace Halvorne::Hash::Detail
