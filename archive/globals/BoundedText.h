#pragma once
// A bounded copy of a text into a caller's buffer, always terminated (a null or empty
// buffer is left alone): the settings and queries that hand names back use it.

#include "core/base/Types.h"

#include <algorithm>
#include <cstring>

namespace System_Vorna
{
inline void CopyBounded(char* buffer, Halvorne::u32 size, const char* text)
{
    if (buffer == nullptr || size == 0)
    {
        return;
    }
    const std::size_t length = std::min<std::size_t>(text != nullptr ? std::strlen(text) : 0, size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}
} // namespace System_Vorna
