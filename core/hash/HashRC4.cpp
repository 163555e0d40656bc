/*
 * Turns a key into a byte permutation and XORs the key stream drawn from it into a buffer. RC4Init
 * must succeed before RC4Process runs, and since XOR undoes itself, the same call from a freshly
 * keyed state both encrypts and decrypts.
 */
#include "core/hash/HashRC4.h"

#include "core/base/ErrorChain.h"

#include <utility>

namespace Halvorne::Hash
{
namespace
{
constexpr int kErrorInvalidParameter = 87;
constexpr int kNoFacility = 0;
} // namespace

bool RC4Init(RC4State* state, const u8* key, u32 keyLength)
{
    if (state == nullptr)
    {
        Debug::SetLastError(kErrorInvalidParameter);
        Debug::PushError(kErrorInvalidParameter, "RC4Init - no state", kNoFacility);
        return false;
    }
    u8* s = state->m_permutation;
    for (int n = 0; n < 256; ++n)
    {
        s[n] = static_cast<u8>(n);
    }
    state->m_i = 0;
    state->m_j = 0;
    if (key == nullptr || keyLength == 0)
    {
        Debug::SetLastError(kErrorInvalidParameter);
        Debug::PushError(kErrorInvalidParameter, "RC4Init - empty key", kNoFacility);
        return false;
    }
    u8 j = 0;
    u32 k = 0;
    for (int n = 0; n < 256; ++n)
    {
        // The u8 cast keeps j within the table, and k restarts at the key's end: a 3-byte key is
        // read as 0, 1, 2, 0, 1.
        j = static_cast<u8>(j + s[n] + key[k]);
        std::swap(s[n], s[j]);
        if (++k == keyLength)
        {
            k = 0;
        }
    }
    return true;
}

void RC4Process(RC4State* state, u8* buffer, u32 length)
{
    u8* s = state->m_permutation;
    u8 i = state->m_i;
    u8 j = state->m_j;
    for (u32 n = 0; n < length; ++n)
    {
        i = static_cast<u8>(i + 1);
        const u8 si = s[i];
        j = static_cast<u8>(j + si);
        const u8 sj = s[j];
        s[i] = sj;
        s[j] = si;
        buffer[n] ^= s[static_cast<u8>(si + sj)];
    }
    // Lets the next call continue the stream, so 10 bytes and then 10 more come out like 20 at
    // once.
    state->m_i = i;
    state->m_j = j;
}
} // namespace Halvorne::Hash
