/*
 * Computes SHA-1 digests, in one call or piece by piece through a context. A context goes through
 * SHA1Init, then any number of updates, then SHA1Final; the one-shot functions run the same
 * sequence on a local context. Updates and the final padding both reach the compression code
 * through ProcessBlocks, which calls whichever block function the shared atomic pointer holds. The
 * portable block function is defined here, and the path functions report or change the choice.
 */
#include "core/hash/HashSHA1.h"

#include "core/hash/HashBlockBuffer.h"
#include "core/hash/HashSHA1Blocks.h"
#include "core/hash/HashWords.h"

#include <atomic>
#include <cstring>

namespace Halvorne::Hash
{
namespace
{
using Words::LoadBE32;
using Words::Rotl;
using Words::StoreBE32;

// One round of each of the four stages: e takes the round's sum and b is rotated,
// so the caller renames the five words from one round to the next.
[[gnu::always_inline]] inline void Round1(u32 a, u32& b, u32 c, u32 d, u32& e, u32 w)
{
    e += w + 0x5a827999u;
    // Selects bit by bit: c where b has a 1, d where b has a 0.
    e += d ^ (b & (c ^ d));
    e += Rotl(a, 5);
    // Rotated last, because the sum above needs the old b.
    b = Rotl(b, 30);
}

[[gnu::always_inline]] inline void Round2(u32 a, u32& b, u32 c, u32 d, u32& e, u32 w)
{
    e += w + 0x6ed9eba1u;
    // Parity: a result bit is 1 when an odd number of the three words have it set.
    e += b ^ c ^ d;
    e += Rotl(a, 5);
    b = Rotl(b, 30);
}

[[gnu::always_inline]] inline void Round3(u32 a, u32& b, u32 c, u32 d, u32& e, u32 w)
{
    // The majority of b, c and d as two disjoint parts, added one at a time.
    e += w + 0x8f1bbcdcu;
    // Where c and d agree they decide the bit, otherwise b does. No bit is set in both parts, so
    // adding them equals OR-ing them.
    e += c & d;
    e += b & (c ^ d);
    e += Rotl(a, 5);
    b = Rotl(b, 30);
}

[[gnu::always_inline]] inline void Round4(u32 a, u32& b, u32 c, u32 d, u32& e, u32 w)
{
    e += w + 0xca62c1d6u;
    // The same parity function as in Round2; the two stages differ only in their constant.
    e += b ^ c ^ d;
    e += Rotl(a, 5);
    b = Rotl(b, 30);
}

// The message schedule over a ring of the last sixteen words.
[[gnu::always_inline]] inline u32 Expand(u32 w[16], int t)
{
    // Slot t & 15 still holds word t - 16 here. For t = 16 this mixes words 13, 8, 2 and 0, then
    // overwrites slot 0, so calls must start at 16 and raise t by one each time.
    const u32 v = Rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
    w[t & 15] = v;
    return v;
}

} // namespace

// Keeps the five state words in locals across all blocks and writes them back once at the end.
// With zero blocks the state comes out unchanged.
void Detail::SHA1BlocksPortable(u32 state[5], const u8* p, std::size_t blocks)
{
    u32 a = state[0];
    u32 b = state[1];
    u32 c = state[2];
    u32 d = state[3];
    u32 e = state[4];
    for (; blocks != 0; --blocks, p += kSHA1BlockSize)
    {
        u32 w[16];
        // The values before this block, added back after its 80 rounds.
        const u32 a0 = a;
        const u32 b0 = b;
        const u32 c0 = c;
        const u32 d0 = d;
        const u32 e0 = e;

        // The arguments shift by one place per round instead of the words being moved. After five
        // rounds the names are back where they began, so every stage of 20 rounds starts at a, b,
        // c, d, e again. These first sixteen rounds also fill the ring that Expand reads.
        Round1(a, b, c, d, e, w[0] = LoadBE32(p + 0));
        Round1(e, a, b, c, d, w[1] = LoadBE32(p + 4));
        Round1(d, e, a, b, c, w[2] = LoadBE32(p + 8));
        Round1(c, d, e, a, b, w[3] = LoadBE32(p + 12));
        Round1(b, c, d, e, a, w[4] = LoadBE32(p + 16));
        Round1(a, b, c, d, e, w[5] = LoadBE32(p + 20));
        Round1(e, a, b, c, d, w[6] = LoadBE32(p + 24));
        Round1(d, e, a, b, c, w[7] = LoadBE32(p + 28));
        Round1(c, d, e, a, b, w[8] = LoadBE32(p + 32));
        Round1(b, c, d, e, a, w[9] = LoadBE32(p + 36));
        Round1(a, b, c, d, e, w[10] = LoadBE32(p + 40));
        Round1(e, a, b, c, d, w[11] = LoadBE32(p + 44));
        Round1(d, e, a, b, c, w[12] = LoadBE32(p + 48));
        Round1(c, d, e, a, b, w[13] = LoadBE32(p + 52));
        Round1(b, c, d, e, a, w[14] = LoadBE32(p + 56));
        Round1(a, b, c, d, e, w[15] = LoadBE32(p + 60));
        Round1(e, a, b, c, d, Expand(w, 16));
        Round1(d, e, a, b, c, Expand(w, 17));
        Round1(c, d, e, a, b, Expand(w, 18));
        Round1(b, c, d, e, a, Expand(w, 19));

        Round2(a, b, c, d, e, Expand(w, 20));
        Round2(e, a, b, c, d, Expand(w, 21));
        Round2(d, e, a, b, c, Expand(w, 22));
        Round2(c, d, e, a, b, Expand(w, 23));
        Round2(b, c, d, e, a, Expand(w, 24));
        Round2(a, b, c, d, e, Expand(w, 25));
        Round2(e, a, b, c, d, Expand(w, 26));
        Round2(d, e, a, b, c, Expand(w, 27));
        Round2(c, d, e, a, b, Expand(w, 28));
        Round2(b, c, d, e, a, Expand(w, 29));
        Round2(a, b, c, d, e, Expand(w, 30));
        Round2(e, a, b, c, d, Expand(w, 31));
        Round2(d, e, a, b, c, Expand(w, 32));
        Round2(c, d, e, a, b, Expand(w, 33));
        Round2(b, c, d, e, a, Expand(w, 34));
        Round2(a, b, c, d, e, Expand(w, 35));
        Round2(e, a, b, c, d, Expand(w, 36));
        Round2(d, e, a, b, c, Expand(w, 37));
        Round2(c, d, e, a, b, Expand(w, 38));
        Round2(b, c, d, e, a, Expand(w, 39));

        Round3(a, b, c, d, e, Expand(w, 40));
        Round3(e, a, b, c, d, Expand(w, 41));
        Round3(d, e, a, b, c, Expand(w, 42));
        Round3(c, d, e, a, b, Expand(w, 43));
        Round3(b, c, d, e, a, Expand(w, 44));
        Round3(a, b, c, d, e, Expand(w, 45));
        Round3(e, a, b, c, d, Expand(w, 46));
        Round3(d, e, a, b, c, Expand(w, 47));
        Round3(c, d, e, a, b, Expand(w, 48));
        Round3(b, c, d, e, a, Expand(w, 49));
        Round3(a, b, c, d, e, Expand(w, 50));
        Round3(e, a, b, c, d, Expand(w, 51));
        Round3(d, e, a, b, c, Expand(w, 52));
        Round3(c, d, e, a, b, Expand(w, 53));
        Round3(b, c, d, e, a, Expand(w, 54));
        Round3(a, b, c, d, e, Expand(w, 55));
        Round3(e, a, b, c, d, Expand(w, 56));
        Round3(d, e, a, b, c, Expand(w, 57));
        Round3(c, d, e, a, b, Expand(w, 58));
        Round3(b, c, d, e, a, Expand(w, 59));

        Round4(a, b, c, d, e, Expand(w, 60));
        Round4(e, a, b, c, d, Expand(w, 61));
        Round4(d, e, a, b, c, Expand(w, 62));
        Round4(c, d, e, a, b, Expand(w, 63));
        Round4(b, c, d, e, a, Expand(w, 64));
        Round4(a, b, c, d, e, Expand(w, 65));
        Round4(e, a, b, c, d, Expand(w, 66));
        Round4(d, e, a, b, c, Expand(w, 67));
        Round4(c, d, e, a, b, Expand(w, 68));
        Round4(b, c, d, e, a, Expand(w, 69));
        Round4(a, b, c, d, e, Expand(w, 70));
        Round4(e, a, b, c, d, Expand(w, 71));
        Round4(d, e, a, b, c, Expand(w, 72));
        Round4(c, d, e, a, b, Expand(w, 73));
        Round4(b, c, d, e, a, Expand(w, 74));
        Round4(a, b, c, d, e, Expand(w, 75));
        Round4(e, a, b, c, d, Expand(w, 76));
        Round4(d, e, a, b, c, Expand(w, 77));
        Round4(c, d, e, a, b, Expand(w, 78));
        Round4(b, c, d, e, a, Expand(w, 79));

        // 80 is a multiple of five, so each name again stands for its own state word and can be
        // added to its saved value directly.
        a += a0;
        b += b0;
        c += c0;
        d += d0;
        e += e0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    state[4] = e;
}

namespace
{
using BlockFunction = void (*)(u32 state[5], const u8* p, std::size_t blocks);

// The processor check must come first, since the extension function may only run where it reports
// true.
BlockFunction BestBlockFunction()
{
    return Detail::SHA1ExtensionsAvailable() ? Detail::SHA1BlocksExtensions : Detail::SHA1BlocksPortable;
}

// Chosen once from the processor; SHA1SelectPath changes it for tests and benchmarks.
std::atomic<BlockFunction> g_blockFunction{BestBlockFunction()};

void ProcessBlocks(u32 state[5], const u8* p, std::size_t blocks)
{
    // Relaxed order is enough: the pointer leads to code, not to data that another thread must
    // have finished writing. It is loaded once, so all blocks of this call go through one
    // function.
    g_blockFunction.load(std::memory_order_relaxed)(state, p, blocks);
}
} // namespace

SHA1Path SHA1ActivePath()
{
    // Derived from the pointer itself, so the reported path cannot disagree with the one in use.
    return g_blockFunction.load(std::memory_order_relaxed) == Detail::SHA1BlocksExtensions ? SHA1_PATH_EXTENSIONS
                                                                                            : SHA1_PATH_PORTABLE;
}

bool SHA1PathAvailable(SHA1Path path)
{
    // Values outside the enum are refused, which leaves SHA1SelectPath with just two cases to tell
    // apart.
    return path == SHA1_PATH_PORTABLE || (path == SHA1_PATH_EXTENSIONS && Detail::SHA1ExtensionsAvailable());
}

bool SHA1SelectPath(SHA1Path path)
{
    if (!SHA1PathAvailable(path))
    {
        return false;
    }
    g_blockFunction.store(path == SHA1_PATH_EXTENSIONS ? Detail::SHA1BlocksExtensions : Detail::SHA1BlocksPortable,
                          std::memory_order_relaxed);
    return true;
}

const char* SHA1PathName(SHA1Path path)
{
    // Returns a string literal, which the caller must not free. Any value other than the
    // extensions gives "portable".
    return path == SHA1_PATH_EXTENSIONS ? "SHA extensions" : "portable";
}

// Also restarts a used context. The buffer is not cleared, because a bit count of zero means it
// holds no message bytes.
void SHA1Init(SHA1Context* context)
{
    context->m_bitCount[0] = 0;
    context->m_bitCount[1] = 0;
    // The starting values fixed by the SHA-1 standard; both block functions rely on this word
    // order.
    context->m_state[0] = 0x67452301u;
    context->m_state[1] = 0xefcdab89u;
    context->m_state[2] = 0x98badcfeu;
    context->m_state[3] = 0x10325476u;
    context->m_state[4] = 0xc3d2e1f0u;
}

void SHA1Update(SHA1Context* context, const void* data, u32 length)
{
    // The callback hashes straight into the context's state, so the result of whole blocks carries
    // over to the next update.
    Detail::BufferedUpdate(context->m_bitCount, context->m_buffer, data, length, [context](const u8* p, std::size_t n) {
        ProcessBlocks(context->m_state, p, n);
    });
}

void SHA1UpdateString(SHA1Context* context, const char* text)
{
    // Each piece goes through SHA1Update, so text and binary data can be mixed in one message.
    Detail::UpdateText(text, [context](const char* piece, u32 length) { SHA1Update(context, piece, length); });
}

void SHA1Final(SHA1Context* context, u8 digest[20])
{
    u32 state[5];
    // The padding is hashed into this copy, so a caller can take a digest midway and then go on
    // updating the same message.
    std::memcpy(state, context->m_state, sizeof state);
    Detail::PadAndHash(
        context->m_bitCount, context->m_buffer,
        [&state](const u8* p, std::size_t n) { ProcessBlocks(state, p, n); },
        [context](u8* last8) {
            // The length ends the padding as a 64-bit big-endian number, so the high word is
            // stored first although m_bitCount keeps it second. A 3-byte message has 24 bits:
            // seven zero bytes, then 0x18.
            StoreBE32(last8, context->m_bitCount[1]);
            StoreBE32(last8 + 4, context->m_bitCount[0]);
        });
    for (int i = 0; i < 5; ++i)
    {
        // Five words of four bytes fill the 20-byte digest; it needs no particular alignment.
        StoreBE32(digest + 4 * i, state[i]);
    }
}

void SHA1(u8 digest[20], const void* data, u32 length)
{
    SHA1Context context;
    SHA1Init(&context);
    SHA1Update(&context, data, length);
    SHA1Final(&context, digest);
}

void SHA1String(u8 digest[20], const char* text)
{
    SHA1Context context;
    SHA1Init(&context);
    SHA1UpdateString(&context, text);
    SHA1Final(&context, digest);
}
} // namespace Halvorne::Hash
