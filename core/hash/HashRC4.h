#pragma once
// The RC4 (ARC4) stream cipher.

#include "core/base/Types.h"

namespace Halvorne::Hash
{
struct RC4State
{
    u8 m_permutation[256];
    u8 m_i;
    u8 m_j;
};
static_assert(sizeof(RC4State) == 258);

// Builds the permutation with the published key schedule and sets i and j to 0.
// An empty or missing key has no schedule: the state is left as the identity
// permutation, and the call fails with error 87.
[[nodiscard]] bool RC4Init(RC4State* state, const u8* key, u32 keyLength);
// XORs the buffer in place with the key stream, carrying i and j in the state.
void RC4Process(RC4State* state, u8* buffer, u32 length);
} // namespace Halvorne::Hash
