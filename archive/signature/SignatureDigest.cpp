// Feeding the signature digest, the signed block and the check of a signature.
#include "archive/signature/SignatureDigest.h"

#include "archive/signature/SignatureKey.h"

#include <cstring>
#include <new>

namespace System_Vorna
{
// Splits incoming data into a hashed part and a held-back tail, then checks the tail as an RSA
// signature over the hash. Initialisation must come first because it sizes the tail, whose size
// serves as the capacity while feeding. The check finishes a copy of the hash state and leaves the
// digest unchanged.
constexpr u32 kSha1Bytes = Halvorne::Hash::kSHA1DigestSize;

bool InitSignatureDigest(SignatureDigest* digest, u32 signatureLength, u32 exponentLength)
{
    Halvorne::Hash::SHA1Init(&digest->sha1);
    digest->signatureLength = signatureLength;
    digest->exponentLength = exponentLength;
    digest->tailFill = 0;
    try
    {
        digest->tail.assign(static_cast<std::size_t>(signatureLength) + 4, 0);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

// With a capacity of 260 and 250 bytes held, feeding 30 gives an excess of 20: the 20 oldest tail
// bytes are hashed, 230 move to the front and the 30 new ones fill the tail again.
void FeedSignatureDigest(SignatureDigest* digest, const u8* data, u32 length)
{
    const u64 capacity = digest->tail.size();
    u8* tail = digest->tail.data();
    const u64 total = static_cast<u64>(digest->tailFill) + length;
    if (total > capacity)
    {
        // What no longer fits goes to SHA-1, oldest first: tail bytes, then data.
        const u64 excess = total - capacity;
        const u32 fromTail = static_cast<u32>(excess < digest->tailFill ? excess : digest->tailFill);
        Halvorne::Hash::SHA1Update(&digest->sha1, tail, fromTail);
        std::memmove(tail, tail + fromTail, digest->tailFill - fromTail);
        digest->tailFill -= fromTail;
        const u32 fromData = static_cast<u32>(excess - fromTail);
        Halvorne::Hash::SHA1Update(&digest->sha1, data, fromData);
        data += fromData;
        length -= fromData;
    }
    // Nothing is copied for an empty feed, so data may then be null.
    if (length != 0)
    {
        std::memcpy(tail + digest->tailFill, data, length);
    }
    digest->tailFill += length;
}

void BuildSignedBlock(const u8 sha1[20], u8* block, u32 length)
{
    // The digest and the end byte overwrite the filler, so the fill must come first. For 256
    // bytes, filler remains in 20 to 254.
    std::memset(block, kSignedBlockFiller, length);
    block[length - 1] = kSignedBlockEnd;
    std::memcpy(block, sha1, kSha1Bytes);
}

bool VerifySignatureDigest(const SignatureDigest* digest, const u8* modulus, u32 modulusLength, const u8* exponent,
                           u32 exponentLength)
{
    const u32 length = digest->signatureLength;
    // A tail that is not full means too little data was fed to contain a block.
    if (length <= kSha1Bytes || length != modulusLength || digest->tailFill != length + 4 ||
        std::memcmp(digest->tail.data(), kSignatureMagic, 4) != 0)
    {
        return false;
    }
    try
    {
        std::vector<u8> expected(length);
        u8 sha1[kSha1Bytes];
        Halvorne::Hash::SHA1Context context = digest->sha1;
        Halvorne::Hash::SHA1Final(&context, sha1);
        BuildSignedBlock(sha1, expected.data(), length);

        BigNumber n;
        BigNumber e;
        BigNumber s;
        LoadRsaKey(&n, &e, modulus, modulusLength, exponent, exponentLength);
        // A signature at or above the modulus is not in the form that signing makes
        // (s and s + n would both pass).
        BigFromBytes(&s, digest->tail.data() + 4, length);
        if (BigCompare(&s, &n) >= 0)
        {
            return false;
        }
        // The RSA operation overwrites its input, so it works on a copy.
        std::vector<u8> block(digest->tail.begin() + 4, digest->tail.end());
        RsaPublicOperation(&n, &e, block.data(), length);
        return block == expected;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace System_Vorna
