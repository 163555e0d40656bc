#pragma once
// SHA-1 message digest (FIPS 180-1).

#include "core/base/Types.h"

namespace Halvorne::Hash
{
struct SHA1Context
{
    u32 m_bitCount[2]; // message length in bits, low word first
    u32 m_state[5];
    u8 m_buffer[64]; // the partial block not yet hashed
};

constexpr u32 kSHA1DigestSize = 20;
constexpr u32 kSHA1BlockSize = 64;

void SHA1Init(SHA1Context* context);
void SHA1Update(SHA1Context* context, const void* data, u32 length);
// The text without its terminator; a null text adds nothing.
void SHA1UpdateString(SHA1Context* context, const char* text);
// Pads and writes the digest, each state word most significant byte first. The
// context is left as it was before the call.
void SHA1Final(SHA1Context* context, u8 digest[20]);

void SHA1(u8 digest[20], const void* data, u32 length);
// A null text gives the digest of nothing.
void SHA1String(u8 digest[20], const char* text);

// The block function: the x86 SHA extensions where the processor has them (chosen
// at start-up), the portable one elsewhere. Both give the same digests.
enum SHA1Path
{
    SHA1_PATH_PORTABLE,
    SHA1_PATH_EXTENSIONS,
};
[[nodiscard]] SHA1Path SHA1ActivePath();
[[nodiscard]] bool SHA1PathAvailable(SHA1Path path);
// For tests and benchmarks that compare the paths: false (and no change) when the
// processor lacks the path. Not meant to be switched while other threads hash.
[[nodiscard]] bool SHA1SelectPath(SHA1Path path);
[[nodiscard]] const char* SHA1PathName(SHA1Path path);
} // namespace Halvorne::Hash
