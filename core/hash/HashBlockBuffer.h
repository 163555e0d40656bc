#pragma once
// The block buffering that MD5 and SHA-1 share: a 64-bit bit count kept as two words
// (low first), whole 64-byte blocks hashed straight from the caller's data, only a
// partial block copied, and the final padding (0x80, zeros, the 8-byte length).

#include "core/base/Types.h"

#include <cstring>

namespace Halvorne::Hash::Detail
{
constexpr u32 kBlockSize = 64;

// hashBlocks(const u8* data, std::size_t blocks) runs the block function.
template <typename HashBlocks>
void BufferedUpdate(u32 bitCount[2], u8 buffer[kBlockSize], const void* data, u32 length, HashBlocks hashBlocks)
{
    if (length == 0)
    {
        return;
    }
    const auto* p = static_cast<const u8*>(data);
    const u32 used = (bitCount[0] >> 3) & (kBlockSize - 1);

    const u32 lowBits = length << 3;
    bitCount[0] += lowBits;
    bitCount[1] += (length >> 29) + (bitCount[0] < lowBits ? 1 : 0);

    if (used != 0)
    {
        const u32 room = kBlockSize - used;
        if (length < room)
        {
            std::memcpy(buffer + used, p, length);
            return;
        }
        std::memcpy(buffer + used, p, room);
        hashBlocks(buffer, 1);
        p += room;
        length -= room;
    }
    const u32 blocks = length / kBlockSize;
    if (blocks != 0)
    {
        hashBlocks(p, blocks);
        p += std::size_t{blocks} * kBlockSize;
        length -= blocks * kBlockSize;
    }
    if (length != 0)
    {
        std::memcpy(buffer, p, length);
    }
}

// Texts longer than the u32 range go in pieces; update(const char*, u32) adds one.
template <typename Update>
void UpdateText(const char* text, Update update)
{
    if (text == nullptr)
    {
        return;
    }
    std::size_t length = std::strlen(text);
    constexpr std::size_t kPiece = 0x80000000u;
    for (; length > kPiece; length -= kPiece, text += kPiece)
    {
        update(text, static_cast<u32>(kPiece));
    }
    update(text, static_cast<u32>(length));
}

// Pads the buffered tail into one or two blocks and hashes them;
// storeLength(u8* last8) writes the bit count in the digest's byte order.
template <typename HashBlocks, typename StoreLength>
void PadAndHash(const u32 bitCount[2], const u8 buffer[kBlockSize], HashBlocks hashBlocks, StoreLength storeLength)
{
    alignas(4) u8 block[2 * kBlockSize];
    const u32 used = (bitCount[0] >> 3) & (kBlockSize - 1);
    std::memcpy(block, buffer, used);
    block[used] = 0x80;
    // The length needs 8 bytes after the marker; otherwise it spills into a second block.
    const u32 total = used + 1 + 8 <= kBlockSize ? kBlockSize : 2 * kBlockSize;
    std::memset(block + used + 1, 0, total - used - 1 - 8);
    storeLength(block + total - 8);
    hashBlocks(block, total / kBlockSize);
}
} // namespace Halvorne::Hash::Detail
