// SFileAuthenticateArchiveEx and its default-key form, the buffer check and signing.
#include "archive/signature/ArchiveSignature.h"

#include "archive/handles/ArchiveTable.h"
#include "archive/signature/SignatureDigest.h"
#include "archive/signature/SignatureKey.h"

#include <cstring>
#include <memory>
#include <new>

using namespace System_Vorna;

namespace
{
constexpr u32 kReadPiece = 65536;

void SetResult(i32* result, i32 value)
{
    if (result != nullptr)
    {
        *result = value;
    }
}

// A pointer with length 0 counts as not given, and so does a null pointer with any length.
bool Given(const u8* bytes, u32 length)
{
    return bytes != nullptr && length != 0;
}

// Hashes the archive from its header to its end, then the text, then the bytes after
// the end (the signature block). False when the read at the end fails.
bool DigestArchive(IOStream* stream, u64 size, const char* text, SignatureDigest* digest)
{
    const std::unique_ptr<u8[]> piece(new (std::nothrow) u8[kReadPiece]);
    if (piece == nullptr)
    {
        return false;
    }
    // Offsets count from the archive's header. A size of 150000 is read as 65536, 65536 and 18928
    // bytes.
    for (u64 at = 0; at < size;)
    {
        const u32 want = static_cast<u32>(size - at < kReadPiece ? size - at : kReadPiece);
        u32 got = 0;
        if (!StreamReadAt(stream, piece.get(), at, want, &got))
        {
            break; // the digest stays incomplete and cannot verify
        }
        FeedSignatureDigest(digest, piece.get(), got);
        // A short read ends the loop; without this, a read that gave 0 bytes would repeat forever.
        if (got < want)
        {
            break;
        }
        at += got;
    }
    // The text goes in without its terminator, and must come between the archive and the block,
    // since the digest depends on the order of its input.
    if (text != nullptr)
    {
        FeedSignatureDigest(digest, reinterpret_cast<const u8*>(text), static_cast<u32>(std::strlen(text)));
    }
    std::vector<u8> end(digest->tail.size());
    u32 got = 0;
    if (!StreamReadAt(stream, end.data(), size, static_cast<u32>(end.size()), &got))
    {
        return false;
    }
    // A block cut short by the end of the file is read as far as it goes: it then
    // cannot verify.
    FeedSignatureDigest(digest, end.data(), got);
    return true;
}

bool Authenticate(ArchiveHandle handle, i32* result, const u8* modulus, u32 modulusLength, const u8* exponent,
                  u32 exponentLength, const char* text)
{
    // These live as long as the function because modulus and exponent may point into them until
    // the verification is done.
    std::vector<u8> defaultModulus;
    std::vector<u8> defaultExponent;
    // The default key is used only when both halves are absent; if one is given, the arguments are
    // used as they came.
    if (!Given(modulus, modulusLength) && !Given(exponent, exponentLength))
    {
        GetDefaultSignatureKey(&defaultModulus, &defaultExponent);
        modulus = defaultModulus.data();
        modulusLength = static_cast<u32>(defaultModulus.size());
        exponent = defaultExponent.data();
        exponentLength = static_cast<u32>(defaultExponent.size());
    }
    // Set before the first early return, so that each plain false below leaves the result at no
    // verdict.
    SetResult(result, SIGNATURE_NO_VERDICT);
    ArchiveLock lock(handle);
    if (!lock || lock->Stream() == nullptr || lock->closeCallback != nullptr)
    {
        return false;
    }
    bool valid = false;
    // A key beyond the bound skips the hashing, leaves valid false and ends as SIGNATURE_BAD, not
    // as no verdict.
    if (modulusLength <= kMaxSignatureKeyBytes && exponentLength <= kMaxSignatureKeyBytes)
    {
        SignatureDigest digest;
        if (!InitSignatureDigest(&digest, modulusLength, exponentLength))
        {
            return false;
        }
        // The signed length, which is also the block's offset in the stream: a header at 512 and
        // an end at 10512 give 10000 bytes to hash, with the block read from offset 10000.
        const u64 size = lock->archiveEnd - lock->headerPosition;
        if (!DigestArchive(lock->Stream(), size, text, &digest))
        {
            return false;
        }
        valid = VerifySignatureDigest(&digest, modulus, modulusLength, exponent, exponentLength);
    }
    if (valid)
    {
        SetResult(result, SIGNATURE_STRONG);
        return true;
    }
    SetResult(result, SIGNATURE_BAD);
    ReportError(ARCHIVE_ERROR_NOT_AUTHENTICATED, "SFileAuthenticateArchiveEx - SFILE_ERROR_NOT_AUTHENTICATED");
    return false;
}
} // namespace

bool SFileAuthenticateArchiveEx(ArchiveHandle archive, i32* result, const u8* modulus, u32 modulusLength,
                                const u8* exponent, u32 exponentLength, const char* text)
{
    try
    {
        return Authenticate(archive, result, modulus, modulusLength, exponent, exponentLength, text);
    }
    catch (const std::bad_alloc&)
    {
        // Needed because the exception can come from fetching the default key, before Authenticate
        // has written any result.
        SetResult(result, SIGNATURE_NO_VERDICT);
        return false;
    }
}

bool SFileAuthenticateArchive(ArchiveHandle archive, i32* result)
{
    if (SFileAuthenticateArchiveEx(archive, result, nullptr, 0, nullptr, 0, nullptr))
    {
        return true;
    }
    // Overwrites a SIGNATURE_BAD from the first check with no verdict, and reports a further error
    // under its own name.
    return SFileAuthenticateArchiveCrypto(nullptr, nullptr, result);
}

bool SFileAuthenticateArchiveCrypto(const void*, const void*, i32* result)
{
    SetResult(result, SIGNATURE_NO_VERDICT);
    ReportError(ARCHIVE_ERROR_NOT_AUTHENTICATED, "SFileAuthenticateArchiveCrypto - SFILE_ERROR_NOT_AUTHENTICATED");
    return false;
}

bool VerifyBufferSignature(const u8* data, u32 length, const u8* signatureBlock, const u8* modulus,
                           u32 modulusLength, const u8* exponent, u32 exponentLength)
{
    // The modulus length is bounded before modulusLength + 4 is formed below. Null data is
    // accepted only with length 0.
    if (modulusLength > kMaxSignatureKeyBytes || (length != 0 && data == nullptr) || signatureBlock == nullptr)
    {
        return false;
    }
    SignatureDigest digest;
    if (!InitSignatureDigest(&digest, modulusLength, exponentLength))
    {
        return false;
    }
    // Data first, then the block with its 4 leading bytes: the same order as DigestArchive, but
    // with no text between.
    FeedSignatureDigest(&digest, data, length);
    FeedSignatureDigest(&digest, signatureBlock, modulusLength + 4);
    return VerifySignatureDigest(&digest, modulus, modulusLength, exponent, exponentLength);
}

bool MakeSignatureBlock(const u8 sha1[20], const u8* modulus, const u8* exponent, u32 length, std::vector<u8>* out)
{
    // The block must be longer than the digest it carries: 20 bytes is refused, 21 passes this
    // test. out is not touched on this path.
    if (length <= Halvorne::Hash::kSHA1DigestSize || length > kMaxSignatureKeyBytes)
    {
        return false;
    }
    try
    {
        // A 256-byte key gives 260 bytes: the magic in 0 to 3 and the signature in 4 to 259.
        out->assign(static_cast<std::size_t>(length) + 4, 0);
        std::memcpy(out->data(), kSignatureMagic, 4);
        u8* block = out->data() + 4;
        BuildSignedBlock(sha1, block, length);
        BigNumber n;
        BigNumber d;
        LoadRsaKey(&n, &d, modulus, length, exponent, length);
        // Works in place, turning the padded digest in block into the signature. Signing and
        // checking are the same modular power, so the public operation serves here with the
        // private exponent loaded as d.
        RsaPublicOperation(&n, &d, block, length);
    }
    catch (const std::bad_alloc&)
    {
        // out may already hold an unfinished block at this point, so its contents count only when
        // the function returns true.
        return false;
    }
    return true;
}
