#pragma once
// The public key that archives' strong signatures are checked with when the caller
// gives none: a setting of the library whose default is the key built in here. Its
// private half is not part of the product; whoever deploys a different key pair (the
// tests, a local end-to-end run) sets its public half here before authenticating.
//
// Also the RSA public operation on big numbers that the checks share.

#include "archive/bignum/BigNumber.h"

#include <vector>

namespace System_Vorna
{
constexpr u32 kBuiltInModulusBytes = 256;
constexpr u32 kBuiltInExponentBytes = 4;
// The longest key the checks accept (bytes of the modulus): bounds the buffers that a
// caller's key length sizes.
constexpr u32 kMaxSignatureKeyBytes = 2048;

// Copies the current default key (little-endian bytes).
void GetDefaultSignatureKey(std::vector<u8>* modulus, std::vector<u8>* exponent);

// modulus and exponent from little-endian bytes.
void LoadRsaKey(BigNumber* modulus, BigNumber* exponent, const u8* modulusBytes, u32 modulusLength,
                const u8* exponentBytes, u32 exponentLength);
// block (length bytes, little-endian) = block ^ exponent mod modulus, written back in
// length bytes with zeros above the result. The modulus's pool serves as scratch.
void RsaPublicOperation(BigNumber* modulus, const BigNumber* exponent, u8* block, u32 length);
} // namespace System_Vorna

// Replaces the default key (both little-endian); a null or empty modulus and exponent
// restore the built-in key. False (and no change) for a modulus longer than
// kMaxSignatureKeyBytes, or an exponent longer than its modulus, or only one of them given.
[[nodiscard]] bool SFileSetDefaultSignatureKey(const Halvorne::u8* modulus, Halvorne::u32 modulusLength,
                                               const Halvorne::u8* exponent, Halvorne::u32 exponentLength);
