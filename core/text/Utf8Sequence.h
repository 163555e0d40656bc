#pragma once
// RFC 2279 sequence layout shared by the UTF-8 readers; not for other callers.

#include "core/base/Types.h"

namespace Halvorne::String::Detail
{
// Byte length of a sequence from its lead byte, up to six; NUL and 0x01-0xBF are one.
constexpr u32 LeadLength(u8 lead)
{
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : 6;
}

// The lead byte's value bits, by sequence length.
inline constexpr u8 kLeadMask[] = {0x00, 0xFF, 0x1F, 0x0F, 0x07, 0x03, 0x01};
} // namespace Halvorne::String::Detail
