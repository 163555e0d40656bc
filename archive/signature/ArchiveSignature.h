#pragma once
// The strong signature of an archive: a signature block ("NGIS" and an RSA signature
// of the archive's SHA-1 digest) directly after the archive's end. The checks read the
// archive through its own stream, so they work alike for an archive file on disk, one
// inside another file and one whose bytes streaming storage is still fetching.
//
// Result words: 0 no verdict (no archive, one being modified, or the read at the
// archive's end failed), 1 a bad or missing signature, 5 a valid strong signature.

#include "archive/handles/ArchiveHandle.h"
#include "core/base/Types.h"

#include <vector>

namespace System_Vorna
{
enum SignatureResult : Halvorne::i32
{
    SIGNATURE_NO_VERDICT = 0,
    SIGNATURE_BAD = 1,
    SIGNATURE_STRONG = 5,
};
} // namespace System_Vorna

// Checks with the caller's key (little-endian bytes), or with the default key
// (SignatureKey.h) when neither modulus nor exponent is given. text (may be null) is
// hashed after the archive, before the block.
[[nodiscard]] bool SFileAuthenticateArchiveEx(ArchiveHandle archive, Halvorne::i32* result,
                                              const Halvorne::u8* modulus, Halvorne::u32 modulusLength,
                                              const Halvorne::u8* exponent, Halvorne::u32 exponentLength,
                                              const char* text);
// The default-key check; when it fails, the other signature form (which this library
// never accepts) is reported instead, so the result is 5 or 0.
[[nodiscard]] bool SFileAuthenticateArchive(ArchiveHandle archive, Halvorne::i32* result);
// Always fails (result 0, error 1244).
[[nodiscard]] bool SFileAuthenticateArchiveCrypto(const void* unused1, const void* unused2, Halvorne::i32* result);

// Whether signatureBlock ("NGIS" and modulusLength bytes) signs the data under the key.
[[nodiscard]] bool VerifyBufferSignature(const Halvorne::u8* data, Halvorne::u32 length,
                                         const Halvorne::u8* signatureBlock, const Halvorne::u8* modulus,
                                         Halvorne::u32 modulusLength, const Halvorne::u8* exponent,
                                         Halvorne::u32 exponentLength);
// The signing counterpart: out = "NGIS" and the signed block of the SHA-1 digest
// raised to exponent (the private one) mod modulus, both length bytes. False for a
// length too short for the digest or too long for the checks, or when memory runs out.
[[nodiscard]] bool MakeSignatureBlock(const Halvorne::u8 sha1[20], const Halvorne::u8* modulus,
                                      const Halvorne::u8* exponent, Halvorne::u32 length,
                                      std::vector<Halvorne::u8>* out);
