/*
 * Manages the storage of a bit array and answers questions about whole runs of its bits. Create
 * and CreateCopy allocate a block and hand it to Wrap, which releases what was held and records
 * the new storage with its deleter; Destroy ends that ownership. The queries work on bytes or
 * 64-bit words instead of testing bit by bit.
 */
#include "core/memory/Bitfield.h"

#include "core/base/ErrorChain.h"
#include "core/memory/Memory.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Halvorne::Storage
{
namespace
{
constexpr int kErrorNotEnoughMemory = 8;
constexpr int kErrorInvalidParameter = 87;
constexpr int kNoFacility = 0;

void Fail(int code, const char* caller, const char* detail)
{
    char message[128];
    std::snprintf(message, sizeof message, "%s - %s", caller, detail);
    Debug::SetLastError(code);
    Debug::PushError(code, message, kNoFacility);
}

// Built at compile time: a value has the set bits of its half plus its lowest bit. The half is
// smaller, so its entry is already filled: 13 gives 1 + table[6] = 1 + 2 = 3.
constexpr std::array<u8, 256> kBitsInByte = []
{
    std::array<u8, 256> table{};
    for (int n = 0; n < 256; ++n)
    {
        table[n] = static_cast<u8>((n & 1) + table[n >> 1]);
    }
    return table;
}();

// Allocates the bytes for bitCount bits through the core allocator; null after
// pushing the reason. A zero-bit array still gets a (one-byte) block of its own.
u8* AllocateBits(const char* caller, i64 bitCount, bool zero)
{
    if (bitCount < 0 || bitCount > INT_MAX)
    {
        Fail(kErrorInvalidParameter, caller, "bit count out of range");
        return nullptr;
    }
    // Rounds up to whole bytes: 9 bits need (9 + 7) / 8 = 2. In i64 the addition cannot overflow,
    // even for INT_MAX bits.
    const i64 bytes = (bitCount + 7) / 8;
    auto* bits = static_cast<u8*>(Memory::AllocBlock(static_cast<u32>(bytes > 0 ? bytes : 1), zero));
    if (bits == nullptr)
    {
        Fail(kErrorNotEnoughMemory, caller, "out of memory");
        return nullptr;
    }
    return bits;
}
} // namespace

// Taking the deleter along with the pointers means the source's destructor frees nothing.
Bitfield::Bitfield(Bitfield&& other) noexcept
    : m_bits(std::exchange(other.m_bits, nullptr)), m_bitCount(std::exchange(other.m_bitCount, 0)),
      m_byteCount(std::exchange(other.m_byteCount, 0)),
      m_allocation(std::exchange(other.m_allocation, nullptr)),
      m_deleter(std::exchange(other.m_deleter, nullptr))
{
}

Bitfield& Bitfield::operator=(Bitfield&& other) noexcept
{
    // Without this test a self-move would destroy the storage it is about to take.
    if (this != &other)
    {
        Destroy();
        m_bits = std::exchange(other.m_bits, nullptr);
        m_bitCount = std::exchange(other.m_bitCount, 0);
        m_byteCount = std::exchange(other.m_byteCount, 0);
        m_allocation = std::exchange(other.m_allocation, nullptr);
        m_deleter = std::exchange(other.m_deleter, nullptr);
    }
    return *this;
}

bool Bitfield::Create(i64 bitCount)
{
    // Allocating before Wrap releases the old storage is what leaves the record untouched on
    // failure.
    u8* bits = AllocateBits("Bitfield::Create", bitCount, true);
    if (bits == nullptr)
    {
        return false;
    }
    Wrap(bits, static_cast<int>(bitCount), bits, Memory::Free);
    return true;
}

bool Bitfield::CreateCopy(const void* bytes, i64 bitCount)
{
    if (bytes == nullptr && bitCount > 0)
    {
        Fail(kErrorInvalidParameter, "Bitfield::CreateCopy", "no bytes to copy");
        return false;
    }
    u8* bits = AllocateBits("Bitfield::CreateCopy", bitCount, false);
    if (bits == nullptr)
    {
        return false;
    }
    // Copy before the old storage goes: the source may be this record's own bits.
    const auto byteCount = static_cast<std::size_t>((bitCount + 7) / 8);
    // A null source with zero bits gets this far, and memcpy must not be given a null pointer.
    if (byteCount > 0)
    {
        std::memcpy(bits, bytes, byteCount);
    }
    Wrap(bits, static_cast<int>(bitCount), bits, Memory::Free);
    return true;
}

// With a null deleter the storage is only borrowed: Destroy then resets the fields and frees
// nothing. The new bits must not lie in storage this record owns, since that goes first.
void Bitfield::Wrap(u8* bits, int bitCount, void* allocation, Deleter deleter)
{
    Destroy();
    m_bits = bits;
    m_bitCount = bitCount;
    m_byteCount = static_cast<int>((static_cast<i64>(bitCount) + 7) / 8);
    m_allocation = allocation;
    m_deleter = deleter;
}

void Bitfield::Destroy()
{
    if (m_deleter != nullptr)
    {
        m_deleter(m_allocation);
    }
    // Clearing the fields makes a second call harmless, such as the destructor's after an explicit
    // Destroy.
    m_bits = nullptr;
    m_bitCount = 0;
    m_byteCount = 0;
    m_allocation = nullptr;
    m_deleter = nullptr;
}

void Bitfield::ClearAll()
{
    if (m_byteCount > 0)
    {
        std::memset(m_bits, 0, static_cast<std::size_t>(m_byteCount));
    }
}

u64 Bitfield::CountSet() const
{
    u64 count = 0;
    for (int n = 0; n < m_byteCount; ++n)
    {
        // Copying 9 bits from two 0xff bytes counts 16, since the last byte's spare bits are kept.
        count += kBitsInByte[m_bits[n]];
    }
    return count;
}

u8* Bitfield::ByteRange(int firstBit, int lastBit, u64* firstByte, u64* byteCount) const
{
    // Bits 5 to 17 lie in bytes 0 to 2, so the count is 3.
    const i64 first = firstBit / 8;
    const i64 last = lastBit / 8;
    *firstByte = static_cast<u64>(first);
    // A reversed range inside one byte still covers that byte; one across bytes covers none.
    *byteCount = last < first ? 0 : static_cast<u64>(last - first + 1);
    return m_bits + first;
}

bool Bitfield::AreAllSetThrough(int lastIndex) const
{
    // Widened first, so that INT_MAX + 1 does not overflow. For lastIndex 76, n is 77: one 64-bit
    // group, one whole byte, then 5 bits under the mask 0x1f.
    const i64 n = static_cast<i64>(lastIndex) + 1;
    if (n <= 0)
    {
        return true;
    }
    const u8* p = m_bits;
    for (i64 group = n / 64; group != 0; --group, p += 8)
    {
        u64 word;
        // memcpy because wrapped bits need not be aligned for a u64.
        std::memcpy(&word, p, sizeof word);
        if (word != ~u64{0})
        {
            return false;
        }
    }
    const i64 rest = n % 64;
    for (i64 byte = rest / 8; byte != 0; --byte, ++p)
    {
        if (*p != 0xff)
        {
            return false;
        }
    }
    const unsigned tail = static_cast<unsigned>(rest % 8);
    const unsigned mask = (1u << tail) - 1;
    // Testing tail first avoids reading *p when the range ends on a byte boundary, where p may be
    // past the block.
    return tail == 0 || (*p & mask) == mask;
}
} // namespace Halvorne::Storage
