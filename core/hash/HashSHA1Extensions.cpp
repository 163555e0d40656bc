// SHA-1 on the x86 SHA extensions: four rounds per sha1rnds4, the message schedule
// on sha1msg1/sha1msg2. Only this function is built for those instructions (target
// attributes), so the rest of the program runs on any x86-64 processor; the caller
// checks SHA1ExtensionsAvailable() first.

#include "core/hash/HashSHA1Blocks.h"

#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace Halvorne::Hash::Detail
{
#if defined(__x86_64__)
namespace
{
#define HALVORNE_SHA_TARGET gnu::target("sha,sse4.1"), gnu::always_inline

// One group of four rounds, G = 0..19. The hash value e alternates between two
// registers: e[G & 1] carries this group's e plus its message words, e[~G & 1] keeps
// a, from which sha1nexte derives the next group's e. Message words rotate through
// four registers; while group G runs, msg1, xor and msg2 prepare groups G+3, G+2
// and G+1 (FIPS 180-4's expansion, four words at a time).
template <int G>
[[HALVORNE_SHA_TARGET]] inline void Group(__m128i& abcd, __m128i (&e)[2], __m128i (&m)[4], const u8* p,
                                           __m128i byteOrder)
{
    if constexpr (G < 4)
    {
        m[G] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * G)), byteOrder);
    }
    if constexpr (G == 0)
    {
        e[0] = _mm_add_epi32(e[0], m[0]);
    }
    else
    {
        e[G & 1] = _mm_sha1nexte_epu32(e[G & 1], m[G & 3]);
    }
    e[(G + 1) & 1] = abcd;
    if constexpr (G >= 3 && G <= 18)
    {
        m[(G + 1) & 3] = _mm_sha1msg2_epu32(m[(G + 1) & 3], m[G & 3]);
    }
    abcd = _mm_sha1rnds4_epu32(abcd, e[G & 1], G / 5);
    if constexpr (G >= 1 && G <= 16)
    {
        m[(G + 3) & 3] = _mm_sha1msg1_epu32(m[(G + 3) & 3], m[G & 3]);
    }
    if constexpr (G >= 2 && G <= 17)
    {
        m[(G + 2) & 3] = _mm_xor_si128(m[(G + 2) & 3], m[G & 3]);
    }
}

template <int... G>
[[HALVORNE_SHA_TARGET]] inline void Groups(std::integer_sequence<int, G...>, __m128i& abcd, __m128i (&e)[2],
                                            __m128i (&m)[4], const u8* p, __m128i byteOrder)
{
    (Group<G>(abcd, e, m, p, byteOrder), ...);
}
} // namespace

[[gnu::target("sha,sse4.1")]] void SHA1BlocksExtensions(u32 state[5], const u8* p, std::size_t blocks)
{
    // Big-endian message words, and the state with a in the highest lane as the
    // instructions expect it.
    const __m128i byteOrder = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1b);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks != 0; --blocks, p += 64)
    {
        const __m128i abcdSaved = abcd;
        const __m128i eSaved = e0;
        __m128i e[2] = {e0, e0};
        __m128i m[4];
        Groups(std::make_integer_sequence<int, 20>(), abcd, e, m, p, byteOrder);
        e0 = _mm_sha1nexte_epu32(e[0], eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1b));
    state[4] = static_cast<u32>(_mm_extract_epi32(e0, 3));
}
#undef HALVORNE_SHA_TARGET

namespace
{
bool ProcessorHasSha()
{
#if defined(__clang__)
    // clang 14's __builtin_cpu_supports has no "sha": CPUID leaf 7, EBX bit 29.
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & (1u << 29)) != 0;
#else
    return __builtin_cpu_supports("sha");
#endif
}
} // namespace

bool SHA1ExtensionsAvailable()
{
    static const bool available = ProcessorHasSha() && __builtin_cpu_supports("sse4.1");
    return available;
}
#else
bool SHA1ExtensionsAvailable()
{
    return false;
}

void SHA1BlocksExtensions(u32 state[5], const u8* p, std::size_t blocks)
{
    SHA1BlocksPortable(state, p, blocks);
}
#endif
} // namespace Halvorne::Hash::Detail
