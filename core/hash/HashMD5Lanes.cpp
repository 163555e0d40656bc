// MD5 of eight equal-length buffers at once, one buffer per 32-bit lane of the AVX2
// registers: the rounds are the scalar ones, on eight states side by side. Each block
// loads the eight buffers' 64 bytes as rows and transposes them, so word k of every
// lane sits in one register. Only these functions are built for AVX2 (target
// attributes), so the rest of the program runs on any x86-64 processor.

#include "core/hash/HashMD5.h"

#include "core/hash/HashWords.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Halvorne::Hash
{
namespace
{
// Eight 32-bit lanes fill one 256-bit register. Transpose is written out for exactly eight rows,
// so this number can't be changed by itself.
constexpr u32 kLanes = 8;
// Fewer buffers than this left over are cheaper one by one.
constexpr u32 kMinLanesForVector = 3;

#if defined(__x86_64__)
// The target attribute lets a helper use AVX2 intrinsics in a file built without AVX2. Forced
// inlining puts the helper's code inside its AVX2 callers, so no separate call has to pass 256-bit
// values.
#define HALVORNE_AVX2_TARGET gnu::target("avx2"), gnu::always_inline

// AVX2 has no 32-bit rotate, so two shifts are joined: for S = 7, the top seven bits pushed out on
// the left come back at the bottom through the right shift by 25. S is a template argument so that
// both counts are compile-time constants.
template <int S>
[[HALVORNE_AVX2_TARGET]] inline __m256i Rotl(__m256i v)
{
    return _mm256_or_si256(_mm256_slli_epi32(v, S), _mm256_srli_epi32(v, 32 - S));
}

// Eight separate sums: a carry out of one lane is dropped and never reaches its neighbour, which
// gives each lane the wrap modulo 2^32 that MD5 needs.
[[HALVORNE_AVX2_TARGET]] inline __m256i Add(__m256i x, __m256i y)
{
    return _mm256_add_epi32(x, y);
}

[[HALVORNE_AVX2_TARGET]] inline __m256i Xor(__m256i x, __m256i y)
{
    return _mm256_xor_si256(x, y);
}

// The cast keeps the bit pattern; the intrinsic takes a signed int and copies it to all eight
// lanes.
[[HALVORNE_AVX2_TARGET]] inline __m256i Const(u32 k)
{
    return _mm256_set1_epi32(static_cast<int>(k));
}

// a = b + rotl(a + f + x + k, s) for the four round functions.
template <int S>
[[HALVORNE_AVX2_TARGET]] inline void F(__m256i& a, __m256i b, __m256i c, __m256i d, __m256i x, u32 k)
{
    a = Add(a, Add(x, Const(k)));
    a = Add(a, Xor(d, _mm256_and_si256(b, Xor(c, d))));
    a = Add(b, Rotl<S>(a));
}

template <int S>
[[HALVORNE_AVX2_TARGET]] inline void G(__m256i& a, __m256i b, __m256i c, __m256i d, __m256i x, u32 k)
{
    a = Add(a, Add(x, Const(k)));
    // andnot inverts its first operand, so this is c & ~d. With the arguments swapped it would
    // compute d & ~c and every digest would be wrong.
    a = Add(a, _mm256_andnot_si256(d, c));
    a = Add(a, _mm256_and_si256(b, d));
    a = Add(b, Rotl<S>(a));
}

template <int S>
[[HALVORNE_AVX2_TARGET]] inline void H(__m256i& a, __m256i b, __m256i c, __m256i d, __m256i x, u32 k)
{
    a = Add(a, Add(x, Const(k)));
    a = Add(a, Xor(Xor(b, c), d));
    a = Add(b, Rotl<S>(a));
}

template <int S>
[[HALVORNE_AVX2_TARGET]] inline void I(__m256i& a, __m256i b, __m256i c, __m256i d, __m256i x, u32 k)
{
    a = Add(a, Add(x, Const(k)));
    // XOR with all ones stands in for ~d, as AVX2 has no NOT instruction.
    a = Add(a, Xor(c, _mm256_or_si256(b, Xor(d, Const(0xffffffffu)))));
    a = Add(b, Rotl<S>(a));
}

// Rows r[0..7] (eight words of one lane each) become columns: r[k] then holds word k
// of every lane, lane 0 lowest.
[[HALVORNE_AVX2_TARGET]] inline void Transpose(__m256i r[8])
{
    // Write 10 for row 1, word 0. The unpack instructions work inside each 128-bit half, so t0
    // holds 00 10 01 11 in its low half and 04 14 05 15 in its high half.
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
    const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
    const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    // Joining pairs of pairs gives four rows at a time: u0 holds 00 10 20 30 in its low half and
    // 04 14 24 34 in its high half, and u4 holds the same words of rows 4 to 7.
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
    const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
    const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
    const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    // 0x20 joins the low halves of its two inputs and 0x31 the high halves, so r[0] becomes 00 to
    // 70 and r[4] becomes 04 to 74. The rows can be overwritten now because everything needed is
    // already in the u values.
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Loads bytes [offset, offset + 32) of every lane's buffer, transposed.
[[HALVORNE_AVX2_TARGET]] inline void LoadWords(__m256i w[8], const u8* const p[kLanes], std::size_t offset)
{
    for (u32 lane = 0; lane < kLanes; ++lane)
    {
        // An unaligned load, so the buffers may start at any address. It reads a full 32 bytes,
        // which every lane must have from this offset on.
        w[lane] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[lane] + offset));
    }
    Transpose(w);
}

// Whole blocks: the same number from every lane's buffer.
[[gnu::target("avx2")]] void ProcessLanes(__m256i state[4], const u8* const p[kLanes], std::size_t blocks)
{
    // Each register holds one state word for all eight lanes, so a single pass through the steps
    // below advances eight independent hashes.
    __m256i a = state[0];
    __m256i b = state[1];
    __m256i c = state[2];
    __m256i d = state[3];
    for (std::size_t block = 0; block < blocks; ++block)
    {
        __m256i x[16];
        // A block has sixteen words and one transposition yields eight, so it takes two loads:
        // bytes 0 to 31 fill x[0] to x[7], bytes 32 to 63 fill x[8] to x[15].
        LoadWords(x, p, block * kMD5BlockSize);
        LoadWords(x + 8, p, block * kMD5BlockSize + 32);
        const __m256i a0 = a;
        const __m256i b0 = b;
        const __m256i c0 = c;
        const __m256i d0 = d;

        // Word order, rotations and constants must match ProcessBlocks in the scalar code step for
        // step, since one MD5Many call can produce digests by both ways.
        F<7>(a, b, c, d, x[0], 0xd76aa478u);
        F<12>(d, a, b, c, x[1], 0xe8c7b756u);
        F<17>(c, d, a, b, x[2], 0x242070dbu);
        F<22>(b, c, d, a, x[3], 0xc1bdceeeu);
        F<7>(a, b, c, d, x[4], 0xf57c0fafu);
        F<12>(d, a, b, c, x[5], 0x4787c62au);
        F<17>(c, d, a, b, x[6], 0xa8304613u);
        F<22>(b, c, d, a, x[7], 0xfd469501u);
        F<7>(a, b, c, d, x[8], 0x698098d8u);
        F<12>(d, a, b, c, x[9], 0x8b44f7afu);
        F<17>(c, d, a, b, x[10], 0xffff5bb1u);
        F<22>(b, c, d, a, x[11], 0x895cd7beu);
        F<7>(a, b, c, d, x[12], 0x6b901122u);
        F<12>(d, a, b, c, x[13], 0xfd987193u);
        F<17>(c, d, a, b, x[14], 0xa679438eu);
        F<22>(b, c, d, a, x[15], 0x49b40821u);

        G<5>(a, b, c, d, x[1], 0xf61e2562u);
        G<9>(d, a, b, c, x[6], 0xc040b340u);
        G<14>(c, d, a, b, x[11], 0x265e5a51u);
        G<20>(b, c, d, a, x[0], 0xe9b6c7aau);
        G<5>(a, b, c, d, x[5], 0xd62f105du);
        G<9>(d, a, b, c, x[10], 0x02441453u);
        G<14>(c, d, a, b, x[15], 0xd8a1e681u);
        G<20>(b, c, d, a, x[4], 0xe7d3fbc8u);
        G<5>(a, b, c, d, x[9], 0x21e1cde6u);
        G<9>(d, a, b, c, x[14], 0xc33707d6u);
        G<14>(c, d, a, b, x[3], 0xf4d50d87u);
        G<20>(b, c, d, a, x[8], 0x455a14edu);
        G<5>(a, b, c, d, x[13], 0xa9e3e905u);
        G<9>(d, a, b, c, x[2], 0xfcefa3f8u);
        G<14>(c, d, a, b, x[7], 0x676f02d9u);
        G<20>(b, c, d, a, x[12], 0x8d2a4c8au);

        H<4>(a, b, c, d, x[5], 0xfffa3942u);
        H<11>(d, a, b, c, x[8], 0x8771f681u);
        H<16>(c, d, a, b, x[11], 0x6d9d6122u);
        H<23>(b, c, d, a, x[14], 0xfde5380cu);
        H<4>(a, b, c, d, x[1], 0xa4beea44u);
        H<11>(d, a, b, c, x[4], 0x4bdecfa9u);
        H<16>(c, d, a, b, x[7], 0xf6bb4b60u);
        H<23>(b, c, d, a, x[10], 0xbebfbc70u);
        H<4>(a, b, c, d, x[13], 0x289b7ec6u);
        H<11>(d, a, b, c, x[0], 0xeaa127fau);
        H<16>(c, d, a, b, x[3], 0xd4ef3085u);
        H<23>(b, c, d, a, x[6], 0x04881d05u);
        H<4>(a, b, c, d, x[9], 0xd9d4d039u);
        H<11>(d, a, b, c, x[12], 0xe6db99e5u);
        H<16>(c, d, a, b, x[15], 0x1fa27cf8u);
        H<23>(b, c, d, a, x[2], 0xc4ac5665u);

        I<6>(a, b, c, d, x[0], 0xf4292244u);
        I<10>(d, a, b, c, x[7], 0x432aff97u);
        I<15>(c, d, a, b, x[14], 0xab9423a7u);
        I<21>(b, c, d, a, x[5], 0xfc93a039u);
        I<6>(a, b, c, d, x[12], 0x655b59c3u);
        I<10>(d, a, b, c, x[3], 0x8f0ccc92u);
        I<15>(c, d, a, b, x[10], 0xffeff47du);
        I<21>(b, c, d, a, x[1], 0x85845dd1u);
        I<6>(a, b, c, d, x[8], 0x6fa87e4fu);
        I<10>(d, a, b, c, x[15], 0xfe2ce6e0u);
        I<15>(c, d, a, b, x[6], 0xa3014314u);
        I<21>(b, c, d, a, x[13], 0x4e0811a1u);
        I<6>(a, b, c, d, x[4], 0xf7537e82u);
        I<10>(d, a, b, c, x[11], 0xbd3af235u);
        I<15>(c, d, a, b, x[2], 0x2ad7d2bbu);
        I<21>(b, c, d, a, x[9], 0xeb86d391u);

        a = Add(a, a0);
        b = Add(b, b0);
        c = Add(c, c0);
        d = Add(d, d0);
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

// The digests of eight buffers of length bytes.
[[gnu::target("avx2")]] void DigestLanes(const u8* const p[kLanes], u32 length, MD5Digest digests[kLanes])
{
    // The same start values as MD5Init, repeated in every lane.
    __m256i state[4] = {Const(0x67452301u), Const(0xefcdab89u), Const(0x98badcfeu), Const(0x10325476u)};
    const u32 blocks = length / kMD5BlockSize;
    ProcessLanes(state, p, blocks);

    // The tail and padding are the same shape in every lane: one or two blocks each.
    const u32 used = length % kMD5BlockSize;
    // The tail needs room for the 0x80 byte and eight length bytes. With used = 55 that makes 64
    // and fits one block; with used = 56 it makes 65 and takes two.
    const u32 tailBytes = used + 1 + 8 <= kMD5BlockSize ? kMD5BlockSize : 2 * kMD5BlockSize;
    // Widened before the multiplication, because from 0x20000000 bytes upwards the bit count no
    // longer fits in 32 bits.
    const u64 bits = u64{length} * 8;
    alignas(32) u8 tails[kLanes][2 * kMD5BlockSize];
    const u8* tailOf[kLanes];
    for (u32 lane = 0; lane < kLanes; ++lane)
    {
        u8* tail = tails[lane];
        // The leftover bytes are copied out so that the padding can follow them without writing
        // into the caller's buffer.
        std::memcpy(tail, p[lane] + std::size_t{blocks} * kMD5BlockSize, used);
        tail[used] = 0x80;
        // Zeros fill the gap up to the length field: used = 3 in a single block clears 52 bytes,
        // from 4 to 55, and used = 55 clears none.
        std::memset(tail + used + 1, 0, tailBytes - used - 1 - 8);
        Words::StoreLE32(tail + tailBytes - 8, static_cast<u32>(bits));
        Words::StoreLE32(tail + tailBytes - 4, static_cast<u32>(bits >> 32));
        tailOf[lane] = tail;
    }
    // Continues from the state the whole blocks left. Equal lengths give every lane the same
    // number of tail blocks, so one call finishes them all.
    ProcessLanes(state, tailOf, tailBytes / kMD5BlockSize);

    // The aligned store below needs the 32-byte alignment. words[i] holds state word i of all
    // lanes, so the loop after it regroups the words by lane to build each digest.
    alignas(32) u32 words[4][kLanes];
    for (int i = 0; i < 4; ++i)
    {
        _mm256_store_si256(reinterpret_cast<__m256i*>(words[i]), state[i]);
    }
    for (u32 lane = 0; lane < kLanes; ++lane)
    {
        for (int i = 0; i < 4; ++i)
        {
            Words::StoreLE32(digests[lane].m_bytes + 4 * i, words[i][lane]);
        }
    }
}
#undef HALVORNE_AVX2_TARGET

bool LanesAvailable()
{
    // The processor is asked once, on the first call; the language makes that initialisation of a
    // local static safe across threads.
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
#endif
} // namespace

// Tells only whether the lanes can be used: even when this is true, MD5Many hashes one or two
// leftover buffers with the scalar code.
bool MD5ManyUsesLanes()
{
#if defined(__x86_64__)
    return LanesAvailable();
#else
    return false;
#endif
}

void MD5Many(const u8* const* data, u32 length, u32 count, MD5Digest* digests)
{
    // Counts the buffers finished from the front. Both loops advance it, so the scalar loop starts
    // where the lanes stopped.
    u32 done = 0;
#if defined(__x86_64__)
    if (LanesAvailable())
    {
        // 19 buffers run as 8, 8 and 3, the last with five spare lanes; 18 run as 8 and 8 and
        // leave 2 for the loop below. lanes never exceeds count - done, so the subtraction can't
        // wrap.
        while (count - done >= kMinLanesForVector)
        {
            const u32 lanes = count - done < kLanes ? count - done : kLanes;
            const u8* p[kLanes];
            MD5Digest out[kLanes];
            for (u32 lane = 0; lane < kLanes; ++lane)
            {
                // Every lane is read for the full length, so a spare one needs a valid buffer; an
                // index past the group could run beyond the end of data.
                p[lane] = data[done + (lane < lanes ? lane : 0)]; // spare lanes repeat the first
            }
            DigestLanes(p, length, out);
            // Only the lanes in use are copied. The digests of spare lanes stay in out, so nothing
            // is written past digests[count - 1].
            std::memcpy(digests + done, out, lanes * sizeof(MD5Digest));
            done += lanes;
        }
    }
#endif
    // Takes the remainder, or all the buffers where the lanes can't be used.
    for (; done < count; ++done)
    {
        MD5(digests[done].m_bytes, data[done], length);
    }
}
} // namespace Halvorne::Hash
