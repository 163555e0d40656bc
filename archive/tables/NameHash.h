#pragma once
// The format's name hash and its block cipher, over the scrambler material of
// ScramblerConstants.h. Names are hashed case-blind with '/' taken as '\'.

#include "core/base/Types.h"

#include <cstddef>

namespace System_Vorna
{
enum HashType : Halvorne::u32
{
    HASH_TYPE_INDEX = 0, // start index in the hash table
    HASH_TYPE_A = 1,
    HASH_TYPE_B = 2,
    HASH_TYPE_FILE_KEY = 3,
};

// Only the low 24 bits of type count; type t hashes with row t of the scrambler table
// (4, the cipher's row, included); a type past the five rows wraps around them.
[[nodiscard]] Halvorne::u32 HashString(const char* name, Halvorne::u32 type);
// In place on whole little-endian words; trailing bytes are left as they are.
void DecryptBlock(void* buffer, std::size_t length, Halvorne::u32 key);
void EncryptBlock(void* buffer, std::size_t length, Halvorne::u32 key);
} // namespace System_Vorna
