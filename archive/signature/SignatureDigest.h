#pragma once
// The digest of signed data and its check. Signed data ends with a signature block:
// "NGIS" and an L-byte little-endian signature (L = the modulus length). Feeding keeps
// the most recent L + 4 bytes back in a tail buffer and hashes everything older with
// SHA-1, so that once all is fed the hash covers the signed bytes and the tail holds
// the block, without knowing in advance where the data ends.
//
// A signature is valid when signature^e mod n, as L little-endian bytes, equals the
// signed block: the SHA-1 digest in bytes 0 to 19, filler bytes, and an end byte last.

#include "archive/bignum/BigNumber.h"
#include "core/hash/HashSHA1.h"

#include <vector>

namespace System_Vorna
{
constexpr u8 kSignatureMagic[4] = {'N', 'G', 'I', 'S'};
constexpr u8 kSignedBlockFiller = 0xBB;
constexpr u8 kSignedBlockEnd = 0x0B; // below any full-length modulus's top byte

struct SignatureDigest
{
    Halvorne::Hash::SHA1Context sha1;
    u32 signatureLength = 0;
    u32 exponentLength = 0;
    std::vector<u8> tail; // L + 4 bytes
    u32 tailFill = 0;
};

// False when memory for the tail runs out.
[[nodiscard]] bool InitSignatureDigest(SignatureDigest* digest, u32 signatureLength, u32 exponentLength);
void FeedSignatureDigest(SignatureDigest* digest, const u8* data, u32 length);
// The signed block for a SHA-1 digest: length bytes (at least 21).
void BuildSignedBlock(const u8 sha1[20], u8* block, u32 length);
// Whether the tail holds a whole block that signs what was hashed, under the key
// (little-endian bytes). The signature must also be below the modulus.
[[nodiscard]] bool VerifySignatureDigest(const SignatureDigest* digest, const u8* modulus, u32 modulusLength,
                                         const u8* exponent, u32 exponentLength);
} // namespace System_Vorna
