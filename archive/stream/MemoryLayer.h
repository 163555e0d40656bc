#pragma once
// The memory layer's buffer record and state. A record the opener passes in is used,
// not owned; without one the layer makes an owned record of 32768 bytes.

#include "core/base/Types.h"

namespace System_Vorna
{
struct MemoryBuffer
{
    Halvorne::u32 size;
    Halvorne::u8* data;
};

struct MemoryLayerState
{
    MemoryBuffer* buffer;
    bool owned;
};

constexpr Halvorne::u32 kDefaultMemoryStreamBytes = 32768;
} // namespace System_Vorna
