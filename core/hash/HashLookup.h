#pragma once
// Bob Jenkins' non-cryptographic hashes: lookup2's hash and lookup3's hashword,
// hashword2, hashlittle, hashlittle2 and hashbig, as published.

#include "core/base/Types.h"

#include <cstddef>

namespace Halvorne::Hash
{
// lookup2, started from the golden ratio and the initial value.
[[nodiscard]] u32 Lookup2(const void* data, std::size_t length, u32 initial);
// lookup2 over the bytes with 'A' to 'Z' taken as 'a' to 'z'.
[[nodiscard]] u32 Lookup2Lower(const void* data, std::size_t length, u32 initial);
// lookup2 over the text up to its terminator; a null text hashes as length 0.
[[nodiscard]] u32 Lookup2String(const char* text, u32 initial);

// lookup3 hashword over count 32-bit words.
[[nodiscard]] u32 HashWord(const u32* words, std::size_t count, u32 initial);
// lookup3 hashword2: *pc and *pb carry the two seeds in and the two hashes out.
void HashWord2(const u32* words, std::size_t count, u32* pc, u32* pb);
// lookup3 hashlittle: the bytes read as little-endian words, on any machine.
[[nodiscard]] u32 HashLittle(const void* data, std::size_t length, u32 initial);
// lookup3 hashlittle2: *pc and *pb carry the two seeds in and the two hashes out.
void HashLittle2(const void* data, std::size_t length, u32* pc, u32* pb);
// lookup3 hashbig: the bytes read as big-endian words, on any machine.
[[nodiscard]] u32 HashBig(const void* data, std::size_t length, u32 initial);
} // namespace Halvorne::Hash
