/*
 * Checks the RC4 key schedule and key stream against published values, and the handling of long,
 * empty and null keys. RC4Init builds the state from a key, and RC4Process then combines the key
 * stream with a buffer in place while moving the state forward. A test that needs the stream from
 * its beginning must therefore key a state again.
 */
#include "core/hash/HashRC4.h"

#include "core/base/ErrorChain.h"
#include "tests/support/HexText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Hash;
using TestSupport::ToHex;

namespace
{
// The terminating zero is left out, as it belongs neither to the key nor to the message.
std::vector<u8> Bytes(const char* text)
{
    return std::vector<u8>(text, text + std::strlen(text));
}

// Uses EXPECT because the fatal ASSERT forms can only stand in functions that return void. On a
// failed setup the test is marked as failed but still runs on.
RC4State Keyed(const std::vector<u8>& key)
{
    RC4State state;
    EXPECT_TRUE(RC4Init(&state, key.data(), static_cast<u32>(key.size())));
    return state;
}

struct Vector
{
    const char* key;
    const char* plaintext;
    const char* ciphertext;
};
} // namespace

TEST(HashRC4, PublishedVectors)
{
    const Vector vectors[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const Vector& v : vectors)
    {
        SCOPED_TRACE(v.key);
        RC4State state = Keyed(Bytes(v.key));
        std::vector<u8> buffer = Bytes(v.plaintext);
        RC4Process(&state, buffer.data(), static_cast<u32>(buffer.size()));
        EXPECT_EQ(ToHex(buffer.data(), buffer.size()), v.ciphertext);

        // The same key stream turns it back.
        state = Keyed(Bytes(v.key));
        // This works only with the freshly keyed state. The earlier one had already moved on by
        // the length of the plaintext, and its next bytes would not cancel those used for
        // encryption.
        RC4Process(&state, buffer.data(), static_cast<u32>(buffer.size()));
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), v.plaintext);
    }
}

// RFC 6229, the 40-bit key 0x0102030405: key stream at offsets 0, 16, 240 and 256,
// produced in pieces of uneven size so i and j must carry over between calls.
TEST(HashRC4, KeyStreamCarriesAcrossCalls)
{
    RC4State state = Keyed({1, 2, 3, 4, 5});
    // RC4 combines by exclusive or, so a buffer of zeros comes out as the bare key stream.
    std::vector<u8> stream(272, 0);
    // The pieces end at 1, 7, 16, 116, 271 and 272. They cut inside the compared ranges, and the
    // last two reach past position 256, where the 8-bit index i wraps.
    const u32 pieces[] = {1, 6, 9, 100, 155, 1};
    u32 offset = 0;
    for (u32 piece : pieces)
    {
        RC4Process(&state, stream.data() + offset, piece);
        offset += piece;
    }
    ASSERT_EQ(offset, stream.size());
    EXPECT_EQ(ToHex(stream.data() + 0, 16), "b2396305f03dc027ccc3524a0a1118a8");
    EXPECT_EQ(ToHex(stream.data() + 16, 16), "6982944f18fc82d589c403a47a0d0919");
    EXPECT_EQ(ToHex(stream.data() + 240, 16), "28cb1132c96ce286421dcaadb8b69eae");
    EXPECT_EQ(ToHex(stream.data() + 256, 16), "1cfcf62b03eddb641d77dfcf7f8d8c93");
}

// The schedule walks 256 positions, so key bytes past the 256th never matter.
TEST(HashRC4, KeysLongerThan256BytesUseTheirFirst256)
{
    std::vector<u8> longKey(300);
    for (std::size_t n = 0; n < longKey.size(); ++n)
    {
        longKey[n] = static_cast<u8>(n * 29 + 1);
    }
    const std::vector<u8> shortKey(longKey.begin(), longKey.begin() + 256);
    RC4State a = Keyed(longKey);
    RC4State b = Keyed(shortKey);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(a.m_i, 0);
    EXPECT_EQ(a.m_j, 0);
}

TEST(HashRC4, EmptyKeyFailsWithInvalidParameter)
{
    RC4State state;
    // A filler that is not a valid result proves that the failing call itself writes the identity
    // permutation and clears both indices.
    std::memset(&state, 0xee, sizeof state);
    const u8 key[1] = {7};
    // Taking the depth first means that only errors added by the next call are counted, not those
    // of earlier calls.
    const auto depth = Debug::ChainDepth();
    EXPECT_FALSE(RC4Init(&state, key, 0));
    EXPECT_EQ(Debug::GetLastError(), 87);
    ASSERT_EQ(Debug::ErrorsSince(depth).size(), 1u);
    for (int n = 0; n < 256; ++n)
    {
        ASSERT_EQ(state.m_permutation[n], n) << "left as the identity permutation";
    }
    EXPECT_EQ(state.m_i, 0);
    EXPECT_EQ(state.m_j, 0);

    // A null key fails even with a length given, and a null state fails even with a usable key.
    EXPECT_FALSE(RC4Init(&state, nullptr, 5));
    EXPECT_FALSE(RC4Init(nullptr, key, 1));
    EXPECT_EQ(Debug::GetLastError(), 87);
}
