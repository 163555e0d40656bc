#pragma once
// A plain array of bits over a block of bytes: bit n is bit (n mod 8) of byte n / 8,
// least significant bit first. Streaming storage keeps one per partial file, a set
// bit meaning that chunk is present locally.
//
// No operation checks a bit index against the bit count; callers keep to it.

#include "core/base/Types.h"

namespace Halvorne::Storage
{
struct Bitfield
{
    using Deleter = void (*)(void* allocation);

    u8* m_bits = nullptr;
    int m_bitCount = 0;
    int m_byteCount = 0;          // (bitCount + 7) / 8
    void* m_allocation = nullptr; // what the deleter frees: the bits' own block or one they live in
    Deleter m_deleter = nullptr;

    Bitfield() = default;
    Bitfield(const Bitfield&) = delete;
    Bitfield& operator=(const Bitfield&) = delete;
    // Moving hands the storage over and leaves the source empty.
    Bitfield(Bitfield&& other) noexcept;
    Bitfield& operator=(Bitfield&& other) noexcept;
    ~Bitfield() { Destroy(); }

    // Owns byteCount zeroed bytes, released with Halvorne::Memory::Free. Fails (error 87)
    // for a bit count below 0 or above INT_MAX and (error 8) when memory runs out, and
    // then leaves the record as it was; on success storage held before is released.
    [[nodiscard]] bool Create(i64 bitCount);
    // As Create, but the bytes are copied from the given ones (byteCount of them).
    [[nodiscard]] bool CreateCopy(const void* bytes, i64 bitCount);
    // Takes storage made elsewhere (shared memory, for example); storage held before is
    // released first.
    void Wrap(u8* bits, int bitCount, void* allocation, Deleter deleter);
    // Calls the deleter with the allocation and leaves the record empty.
    void Destroy();

    void Set(int n) { m_bits[n >> 3] = static_cast<u8>(m_bits[n >> 3] | (1u << (n & 7))); }
    void Clear(int n) { m_bits[n >> 3] = static_cast<u8>(m_bits[n >> 3] & ~(1u << (n & 7))); }
    [[nodiscard]] int Test(int n) const { return (m_bits[n >> 3] >> (n & 7)) & 1; }

    void ClearAll();
    // Set bits in all byteCount bytes, those past the bit count included.
    [[nodiscard]] u64 CountSet() const;
    // The bytes covering bits firstBit to lastBit: gives a pointer to the first of them,
    // its index (firstBit / 8, sign-extended) and their number (lastBit / 8 - firstBit / 8
    // + 1; 0 when lastBit's byte comes before firstBit's).
    [[nodiscard]] u8* ByteRange(int firstBit, int lastBit, u64* firstByte, u64* byteCount) const;
    // True when bits 0 to lastIndex are all set (always for lastIndex below 0). Bits
    // past lastIndex are not looked at.
    [[nodiscard]] bool AreAllSetThrough(int lastIndex) const;
};
} // namespace Halvorne::Storage
