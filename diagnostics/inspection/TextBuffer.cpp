// Bounded text building without allocation.
#include "diagnostics/inspection/TextBuffer.h"

#include <cstdio>
#include <cstring>

namespace Halvorne::Crash
{
// Formats and appends text in a buffer of fixed size, cutting what does not fit. The formatting
// functions turn the length vsnprintf wanted into the number of characters stored, and TextBuffer
// adds such counts to m_length, where the terminator stands and the next append begins. A cut is
// noted in m_truncated, which stays set until Clear.
u32 BoundedFormatV(char* buffer, u32 size, const char* format, va_list arguments)
{
    if (buffer == nullptr || size == 0)
    {
        return 0;
    }
    const int written = std::vsnprintf(buffer, size, format, arguments);
    if (written < 0)
    {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length of the uncut text: 12 characters for a buffer of 8 are reported
    // as the 7 stored.
    return static_cast<u32>(written) < size ? static_cast<u32>(written) : size - 1;
}

u32 BoundedFormat(char* buffer, u32 size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const u32 written = BoundedFormatV(buffer, size, format, arguments);
    va_end(arguments);
    return written;
}

void TextBuffer::Append(const char* text)
{
    // A null text is appended as an empty one.
    Append(text, text ? static_cast<u32>(std::strlen(text)) : 0);
}

void TextBuffer::Append(const char* text, u32 length)
{
    const u32 room = Room();
    if (length > room)
    {
        length = room;
        m_truncated = true;
    }
    if (length > 0)
    {
        std::memcpy(m_buffer + m_length, text, length);
        m_length += length;
        m_buffer[m_length] = '\0';
    }
}

void TextBuffer::AppendFormat(const char* format, ...)
{
    if (m_size == 0)
    {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    // This pass only measures. It uses up the argument list it is given, so it works on a copy and
    // leaves the original for the real formatting.
    const int wanted = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // The size passed is at least 1, since m_length never exceeds m_size - 1.
    const u32 written = BoundedFormatV(m_buffer + m_length, m_size - m_length, format, arguments);
    va_end(arguments);
    if (wanted > 0 && static_cast<u32>(wanted) > written)
    {
        m_truncated = true;
    }
    m_length += written;
}

void TextBuffer::AppendRepeated(char character, u32 count)
{
    const u32 room = Room();
    if (count > room)
    {
        count = room;
        m_truncated = true;
    }
    // For a buffer of size 0 the room is 0, so count is 0 here and nothing is written.
    std::memset(m_buffer + m_length, character, count);
    m_length += count;
    if (m_size > 0)
    {
        m_buffer[m_length] = '\0';
    }
}

void TextBuffer::Clear()
{
    m_length = 0;
    m_truncated = false;
    if (m_size > 0)
    {
        m_buffer[0] = '\0';
    }
}
} // namespace Halvorne::Crash
