#include "core/text/String.h"

#include <cstdlib>
#include <cstring>

namespace Halvorne::String
{
u32 Copy(char* dst, const char* src, u32 size)
{
    if (!dst || size == 0)
    {
        return 0;
    }
    if (!src)
    {
        dst[0] = '\0';
        return 0;
    }
    // strnlen: never read past the source's terminator nor further than can be written.
    const size_t length = strnlen(src, size - 1);
    std::memmove(dst, src, length); // callers may copy a text onto itself
    dst[length] = '\0';
    return static_cast<u32>(length);
}

u32 Append(char* dst, const char* src, u32 size)
{
    if (!dst || size == 0)
    {
        return 0;
    }
    const void* end = std::memchr(dst, '\0', size);
    if (!end)
    {
        return size;
    }
    const size_t used = static_cast<const char*>(end) - dst;
    if (!src)
    {
        return static_cast<u32>(used);
    }
    const size_t added = strnlen(src, size - 1 - used);
    std::memmove(dst + used, src, added);
    dst[used + added] = '\0';
    return static_cast<u32>(used + added);
}

char* Duplicate(const char* text)
{
    if (!text)
    {
        return nullptr;
    }
    const size_t bytes = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(bytes));
    if (copy)
    {
        std::memcpy(copy, text, bytes);
    }
    return copy;
}

u32 Length(const char* text)
{
    if (!text)
    {
        return 0;
    }
    const size_t length = std::strlen(text);
    // A text beyond 4 GiB does not fit the result; saturate rather than wrap.
    return length > UINT32_MAX ? UINT32_MAX : static_cast<u32>(length);
}

void* FillPattern(void* buffer, int size, const char* pattern, u32 patternLength)
{
    if (!buffer || size < 1 || !pattern || patternLength == 0)
    {
        return buffer;
    }
    auto* out = static_cast<char*>(buffer);
    const size_t total = static_cast<size_t>(size);
    size_t filled = patternLength < total ? patternLength : total;
    std::memcpy(out, pattern, filled);
    // Double the filled part each step: the pattern repeats from the buffer's start.
    while (filled < total)
    {
        const size_t step = filled < total - filled ? filled : total - filled;
        std::memcpy(out + filled, out, step);
        filled += step;
    }
    return out + total;
}
} // namespace Halvorne::String
