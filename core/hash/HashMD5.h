#pragma once
// MD5 message digest (RFC 1321).

#include "core/base/Types.h"

namespace Halvorne::Hash
{
struct MD5Context
{
    u32 m_bitCount[2]; // message length in bits, low word first
    u32 m_state[4];
    u8 m_buffer[64]; // the partial block not yet hashed
};

// A digest as a value, bytes in RFC 1321 order.
struct MD5Digest
{
    u8 m_bytes[16];

    friend bool operator==(const MD5Digest&, const MD5Digest&) = default;
};

constexpr u32 kMD5DigestSize = 16;
constexpr u32 kMD5BlockSize = 64;

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* data, u32 length);
// The text without its terminator; a null text adds nothing.
void MD5UpdateString(MD5Context* context, const char* text);
// Pads and writes the digest. The context is left as it was before the call, so a
// running digest can be read and the stream continued.
void MD5Final(MD5Context* context, u8 digest[16]);
// The block function over one 64-byte block.
void MD5Transform(u32 state[4], const u8 block[64]);

void MD5(u8 digest[16], const void* data, u32 length);
// The digests of count buffers of the same length (the many equal blocks of a chunked
// file): digests[i] is the MD5 of data[i]. Eight at a time in the lanes of the vector
// unit where the processor has AVX2, one by one otherwise; any alignment.
void MD5Many(const u8* const* data, u32 length, u32 count, MD5Digest* digests);
// Whether MD5Many runs on the vector lanes on this processor.
[[nodiscard]] bool MD5ManyUsesLanes();
// A null text gives the digest of nothing.
void MD5String(u8 digest[16], const char* text);
[[nodiscard]] MD5Digest MD5Value(const void* data, u32 length);
[[nodiscard]] MD5Digest MD5Value(const char* text);
} // namespace Halvorne::Hash
