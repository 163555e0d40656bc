/*
 * Changes the size of an owned byte array: appending computes the joined size, has Resize move the
 * old bytes into a new array, and then copies the addition behind them. Size and pointer change
 * together, after the allocation has succeeded.
 */
#include "agent/transport/ByteBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace Agent
{
bool ByteBuffer::Resize(Halvorne::u32 size)
{
    if (size == 0)
    {
        Clear();
        return true;
    }
    std::unique_ptr<Halvorne::u8[]> data(new (std::nothrow) Halvorne::u8[size]);
    if (!data)
    {
        return false;
    }
    if (m_data)
    {
        std::memcpy(data.get(), m_data.get(), std::min(size, m_size));
    }
    m_data = std::move(data);
    m_size = size;
    return true;
}

bool ByteBuffer::Append(const void* data, std::size_t length)
{
    if (length == 0)
    {
        return true;
    }
    // Added in 64 bits, since a 32-bit sum could wrap to a small size and pass the check.
    const Halvorne::u64 total = Halvorne::u64{m_size} + length;
    if (total > std::numeric_limits<Halvorne::u32>::max())
    {
        return false;
    }
    // The offset of the new bytes has to be kept here, as Resize overwrites m_size.
    const Halvorne::u32 old = m_size;
    if (!Resize(static_cast<Halvorne::u32>(total)))
    {
        return false;
    }
    std::memcpy(m_data.get() + old, data, length);
    return true;
}

void ByteBuffer::Clear()
{
    m_data.reset();
    m_size = 0;
}
} // namespace Agent
