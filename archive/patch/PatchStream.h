#pragma once
// The input a patch is read from, and the empty one. A patch held in memory is read
// straight from its bytes; its reader still names a stream, the one process-wide
// NullStream, whose size is 0 and whose reads give nothing.

#include "core/base/Types.h"

namespace Halvorne::Patch
{
class IStream
{
public:
    virtual ~IStream() = default;
    [[nodiscard]] virtual u32 GetSize() = 0;
    // count bytes at offset into destination; false when they cannot be had.
    [[nodiscard]] virtual bool Read(u32 offset, u8* destination, u32 count) = 0;
};

class NullStream final : public IStream
{
public:
    [[nodiscard]] u32 GetSize() override { return 0; }
    [[nodiscard]] bool Read(u32, u8*, u32) override { return false; }
};

// The one instance, set up by the first start-up step.
[[nodiscard]] IStream* GetNullStream();
} // namespace Halvorne::Patch
