#pragma once
// The handler of a region of the archive's file that has no entry: the user data in
// front of the archive header. Its base offset counts from the header and is negative
// (the region lies before it), so it reads and writes the archive's stream with
// requests that may reach in front of the base position. The region's length is fixed
// when the handler is built: neither a write nor a grown file size goes past it, so
// the header behind it is never touched.

#include "archive/vorna/IOHandler.h"

namespace System_Vorna
{
class RegionHandler : public IOHandler
{
public:
    // baseOffset: the region's start relative to the archive header (two's complement);
    // length: the region's size; writable: whether writes are allowed at all.
    RegionHandler(IOStream* owner, IOStream* inner, u64 baseOffset, u64 length, bool writable);

    [[nodiscard]] bool ReadData(u8* buffer, u64 offset, u32* amount) override;
    [[nodiscard]] bool WriteData(const u8* buffer, u64 offset, u32 amount) override;
    [[nodiscard]] u32 GetReadableAmount(u32 amount, IOStream* stream, u64 offset) override;
    [[nodiscard]] bool GetPhysicalAddressSpan(u64* offset, u32* amount, bool requireLocal) override;
    // The stream's size may grow back up to the region's length, never past it: a size
    // past it is cut back to the region and fails.
    [[nodiscard]] bool Extend() override;

private:
    // The signed header-relative position of a region offset.
    [[nodiscard]] Halvorne::i64 PositionOf(u64 offset) const;

    u64 m_length;
    bool m_writable;
};
} // namespace System_Vorna
