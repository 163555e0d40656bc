/*
 * Hashes a byte stream in 64-byte blocks into a state of four words. MD5Init sets the start
 * values, the updates pass whole blocks on through a shared buffering helper, and MD5Final pads,
 * finishes a copy of the state and writes it as sixteen bytes; the one-shot functions run these
 * steps in that order on a local context. The rounds themselves are in ProcessBlocks, which needs
 * aligned input, so HashBlocks stands in front of it for callers' data. A context must pass
 * through MD5Init before its first update.
 */
#include "core/hash/HashMD5.h"

#include "core/hash/HashBlockBuffer.h"
#include "core/hash/HashWords.h"

#include <cstdint>
#include <cstring>

namespace Halvorne::Hash
{
namespace
{
using Words::LoadLE32;
using Words::Rotl;
using Words::StoreLE32;

// One step each of the four rounds; xk is the message word plus the step's sine
// constant. The newest value b enters last so the rest of the sum is ready early.
[[gnu::always_inline]] inline void StepF(u32& a, u32 b, u32 c, u32 d, u32 xk, int s)
{
    // d ^ (b & (c ^ d)) takes the bit of c where b has a 1 and the bit of d where it has a 0. It
    // equals (b & c) | (~b & d) with one operation fewer.
    a += xk;
    a += d ^ (b & (c ^ d));
    a = b + Rotl(a, s);
}

[[gnu::always_inline]] inline void StepG(u32& a, u32 b, u32 c, u32 d, u32 xk, int s)
{
    // (b & d) | (c & ~d) with disjoint halves, so it can be added in two parts.
    a += xk;
    a += c & ~d;
    a += b & d;
    a = b + Rotl(a, s);
}

[[gnu::always_inline]] inline void StepH(u32& a, u32 b, u32 c, u32 d, u32 xk, int s)
{
    // The XOR of three words is their parity: a result bit is 1 when one or all three of the
    // inputs have it set.
    a += xk;
    a += b ^ c ^ d;
    a = b + Rotl(a, s);
}

[[gnu::always_inline]] inline void StepI(u32& a, u32 b, u32 c, u32 d, u32 xk, int s)
{
    a += xk;
    a += c ^ (b | ~d);
    a = b + Rotl(a, s);
}

// Hashes whole blocks read in place; p must be 4-byte aligned.
void ProcessBlocks(u32 state[4], const u8* p, std::size_t blocks)
{
    // The state lives in locals for the whole run, each block starting from the sums the last one
    // left, and goes back to the caller once at the end.
    u32 a = state[0];
    u32 b = state[1];
    u32 c = state[2];
    u32 d = state[3];
    for (; blocks != 0; --blocks, p += kMD5BlockSize)
    {
        // This is a promise to the compiler and checks nothing: a misaligned p is undefined
        // behaviour here, which is why HashBlocks tests the address first.
        const u8* block = static_cast<const u8*>(__builtin_assume_aligned(p, 4));
        // Lets the steps below write x[k] for message word k. Each use loads straight from the
        // block, so no array of sixteen words is filled first.
        struct
        {
            const u8* block;
            u32 operator[](int k) const { return LoadLE32(block + 4 * k); }
        } x{block};
        // Kept to be added back after the four rounds. Without that sum the rounds could be run
        // backwards from the result.
        const u32 a0 = a;
        const u32 b0 = b;
        const u32 c0 = c;
        const u32 d0 = d;

        // The arguments rotate by one place each step, so the word just written becomes the next
        // step's b and no values need moving. This round takes the message words in order, 0 to
        // 15.
        StepF(a, b, c, d, x[0] + 0xd76aa478u, 7);
        StepF(d, a, b, c, x[1] + 0xe8c7b756u, 12);
        StepF(c, d, a, b, x[2] + 0x242070dbu, 17);
        StepF(b, c, d, a, x[3] + 0xc1bdceeeu, 22);
        StepF(a, b, c, d, x[4] + 0xf57c0fafu, 7);
        StepF(d, a, b, c, x[5] + 0x4787c62au, 12);
        StepF(c, d, a, b, x[6] + 0xa8304613u, 17);
        StepF(b, c, d, a, x[7] + 0xfd469501u, 22);
        StepF(a, b, c, d, x[8] + 0x698098d8u, 7);
        StepF(d, a, b, c, x[9] + 0x8b44f7afu, 12);
        StepF(c, d, a, b, x[10] + 0xffff5bb1u, 17);
        StepF(b, c, d, a, x[11] + 0x895cd7beu, 22);
        StepF(a, b, c, d, x[12] + 0x6b901122u, 7);
        StepF(d, a, b, c, x[13] + 0xfd987193u, 12);
        StepF(c, d, a, b, x[14] + 0xa679438eu, 17);
        StepF(b, c, d, a, x[15] + 0x49b40821u, 22);

        // The word index starts at 1 and goes up by 5 modulo 16: 1, 6, 11, 0, 5 and so on, so each
        // word is used once.
        StepG(a, b, c, d, x[1] + 0xf61e2562u, 5);
        StepG(d, a, b, c, x[6] + 0xc040b340u, 9);
        StepG(c, d, a, b, x[11] + 0x265e5a51u, 14);
        StepG(b, c, d, a, x[0] + 0xe9b6c7aau, 20);
        StepG(a, b, c, d, x[5] + 0xd62f105du, 5);
        StepG(d, a, b, c, x[10] + 0x02441453u, 9);
        StepG(c, d, a, b, x[15] + 0xd8a1e681u, 14);
        StepG(b, c, d, a, x[4] + 0xe7d3fbc8u, 20);
        StepG(a, b, c, d, x[9] + 0x21e1cde6u, 5);
        StepG(d, a, b, c, x[14] + 0xc33707d6u, 9);
        StepG(c, d, a, b, x[3] + 0xf4d50d87u, 14);
        StepG(b, c, d, a, x[8] + 0x455a14edu, 20);
        StepG(a, b, c, d, x[13] + 0xa9e3e905u, 5);
        StepG(d, a, b, c, x[2] + 0xfcefa3f8u, 9);
        StepG(c, d, a, b, x[7] + 0x676f02d9u, 14);
        StepG(b, c, d, a, x[12] + 0x8d2a4c8au, 20);

        // Here the index starts at 5 and goes up by 3 modulo 16: 5, 8, 11, 14, 1.
        StepH(a, b, c, d, x[5] + 0xfffa3942u, 4);
        StepH(d, a, b, c, x[8] + 0x8771f681u, 11);
        StepH(c, d, a, b, x[11] + 0x6d9d6122u, 16);
        StepH(b, c, d, a, x[14] + 0xfde5380cu, 23);
        StepH(a, b, c, d, x[1] + 0xa4beea44u, 4);
        StepH(d, a, b, c, x[4] + 0x4bdecfa9u, 11);
        StepH(c, d, a, b, x[7] + 0xf6bb4b60u, 16);
        StepH(b, c, d, a, x[10] + 0xbebfbc70u, 23);
        StepH(a, b, c, d, x[13] + 0x289b7ec6u, 4);
        StepH(d, a, b, c, x[0] + 0xeaa127fau, 11);
        StepH(c, d, a, b, x[3] + 0xd4ef3085u, 16);
        StepH(b, c, d, a, x[6] + 0x04881d05u, 23);
        StepH(a, b, c, d, x[9] + 0xd9d4d039u, 4);
        StepH(d, a, b, c, x[12] + 0xe6db99e5u, 11);
        StepH(c, d, a, b, x[15] + 0x1fa27cf8u, 16);
        StepH(b, c, d, a, x[2] + 0xc4ac5665u, 23);

        // Here it starts at 0 and goes up by 7 modulo 16: 0, 7, 14, 5, 12.
        StepI(a, b, c, d, x[0] + 0xf4292244u, 6);
        StepI(d, a, b, c, x[7] + 0x432aff97u, 10);
        StepI(c, d, a, b, x[14] + 0xab9423a7u, 15);
        StepI(b, c, d, a, x[5] + 0xfc93a039u, 21);
        StepI(a, b, c, d, x[12] + 0x655b59c3u, 6);
        StepI(d, a, b, c, x[3] + 0x8f0ccc92u, 10);
        StepI(c, d, a, b, x[10] + 0xffeff47du, 15);
        StepI(b, c, d, a, x[1] + 0x85845dd1u, 21);
        StepI(a, b, c, d, x[8] + 0x6fa87e4fu, 6);
        StepI(d, a, b, c, x[15] + 0xfe2ce6e0u, 10);
        StepI(c, d, a, b, x[6] + 0xa3014314u, 15);
        StepI(b, c, d, a, x[13] + 0x4e0811a1u, 21);
        StepI(a, b, c, d, x[4] + 0xf7537e82u, 6);
        StepI(d, a, b, c, x[11] + 0xbd3af235u, 10);
        StepI(c, d, a, b, x[2] + 0x2ad7d2bbu, 15);
        StepI(b, c, d, a, x[9] + 0xeb86d391u, 21);

        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

bool IsWordAligned(const void* p)
{
    // A multiple of four has its two low bits clear: an address ending in 0x6 gives 2 and takes
    // the copying way in HashBlocks.
    return (reinterpret_cast<std::uintptr_t>(p) & 3) == 0;
}

// Whole blocks from the caller's data: in place when aligned, else one block at a
// time through an aligned copy.
void HashBlocks(u32 state[4], const u8* p, std::size_t blocks)
{
    if (IsWordAligned(p))
    {
        ProcessBlocks(state, p, blocks);
        return;
    }
    alignas(4) u8 copy[kMD5BlockSize];
    for (; blocks != 0; --blocks, p += kMD5BlockSize)
    {
        std::memcpy(copy, p, kMD5BlockSize);
        ProcessBlocks(state, copy, 1);
    }
}

void WriteDigest(const u32 state[4], u8 digest[16])
{
    for (int i = 0; i < 4; ++i)
    {
        // Low byte first on any machine: a state word 0x67452301 is written as 01 23 45 67.
        StoreLE32(digest + 4 * i, state[i]);
    }
}
} // namespace

void MD5Init(MD5Context* context)
{
    // m_buffer is left unset, since a bit count of 0 means it holds no partial block yet.
    context->m_bitCount[0] = 0;
    context->m_bitCount[1] = 0;
    context->m_state[0] = 0x67452301u;
    context->m_state[1] = 0xefcdab89u;
    context->m_state[2] = 0x98badcfeu;
    context->m_state[3] = 0x10325476u;
}

void MD5Update(MD5Context* context, const void* data, u32 length)
{
    // The callback can be handed blocks at any address in the caller's data, so it goes through
    // HashBlocks and not straight to ProcessBlocks.
    Detail::BufferedUpdate(context->m_bitCount, context->m_buffer, data, length, [context](const u8* p, std::size_t n) {
        HashBlocks(context->m_state, p, n);
    });
}

void MD5UpdateString(MD5Context* context, const char* text)
{
    Detail::UpdateText(text, [context](const char* piece, u32 length) { MD5Update(context, piece, length); });
}

void MD5Final(MD5Context* context, u8 digest[16])
{
    // The closing blocks are hashed into this copy, so m_state keeps the value a later MD5Update
    // has to continue from.
    u32 state[4];
    std::memcpy(state, context->m_state, sizeof state);
    Detail::PadAndHash(
        context->m_bitCount, context->m_buffer,
        [&state](const u8* p, std::size_t n) { ProcessBlocks(state, p, n); },
        [context](u8* last8) {
            // The message length in bits fills the last eight bytes of the padding, low word
            // first: a 3-byte message stores 24, as 18 followed by seven zero bytes.
            StoreLE32(last8, context->m_bitCount[0]);
            StoreLE32(last8 + 4, context->m_bitCount[1]);
        });
    WriteDigest(state, digest);
}

void MD5Transform(u32 state[4], const u8 block[64])
{
    // Takes a block at any alignment, and changes only the state: no padding is added and no
    // length is counted.
    HashBlocks(state, block, 1);
}

void MD5(u8 digest[16], const void* data, u32 length)
{
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, data, length);
    MD5Final(&context, digest);
}

void MD5String(u8 digest[16], const char* text)
{
    MD5Context context;
    MD5Init(&context);
    MD5UpdateString(&context, text);
    MD5Final(&context, digest);
}

MD5Digest MD5Value(const void* data, u32 length)
{
    MD5Digest value;
    MD5(value.m_bytes, data, length);
    return value;
}

MD5Digest MD5Value(const char* text)
{
    MD5Digest value;
    MD5String(value.m_bytes, text);
    return value;
}
} // namespace Halvorne::Hash
