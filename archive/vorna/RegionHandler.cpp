// The entry-less region handler.
#include "archive/vorna/RegionHandler.h"

namespace System_Vorna
{
RegionHandler::RegionHandler(IOStream* owner, IOStream* inner, u64 baseOffset, u64 length, bool writable)
    : IOHandler(owner, inner, baseOffset), m_length(length), m_writable(writable)
{
}

// With a base of -512 and an offset of 16 the sum is -496, still in front of the header.
Halvorne::i64 RegionHandler::PositionOf(u64 offset) const
{
    // Unsigned addition wraps as two's complement: base is negative, offset below the length.
    return static_cast<Halvorne::i64>(m_baseOffset + offset);
}

u32 RegionHandler::GetReadableAmount(u32 amount, IOStream* /*stream*/, u64 offset)
{
    const u64 size = m_owner->entry.fileSize < m_length ? m_owner->entry.fileSize : m_length;
    return ClampToSize(amount, size, offset);
}

bool RegionHandler::ReadData(u8* buffer, u64 offset, u32* amount)
{
    // The offset is tested first so that m_length - offset cannot wrap, and offset + amount is not
    // formed because it could overflow.
    if (offset > m_length || *amount > m_length - offset)
    {
        return false;
    }
    return StreamReadBeforeBase(m_inner, buffer, PositionOf(offset), *amount, amount);
}

bool RegionHandler::WriteData(const u8* buffer, u64 offset, u32 amount)
{
    if (!m_writable)
    {
        return false;
    }
    if (offset > m_length || amount > m_length - offset)
    {
        return false; // the stream's error handler reports the failed write
    }
    return StreamWriteBeforeBase(m_inner, buffer, PositionOf(offset), amount);
}

bool RegionHandler::Extend()
{
    if (m_owner->entry.fileSize <= m_length)
    {
        return true;
    }
    m_owner->entry.fileSize = m_length;
    return false;
}

bool RegionHandler::GetPhysicalAddressSpan(u64* offset, u32* amount, bool /*requireLocal*/)
{
    if (*offset >= m_length)
    {
        *offset = m_length;
        *amount = 0;
        return true;
    }
    if (*amount > m_length - *offset)
    {
        *amount = static_cast<u32>(m_length - *offset);
    }
    return true;
}
} // namespace System_Vorna
