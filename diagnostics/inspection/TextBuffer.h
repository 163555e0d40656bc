#pragma once
// A text built in a buffer the caller owns, for code that may not allocate: every
// append is bounded, the text stays terminated, and what does not fit is cut.

#include "core/base/Types.h"

#include <cstdarg>

namespace Halvorne::Crash
{
// vsnprintf into buffer; the number of characters stored (0 for a size of 0 or an
// error), never more than size - 1.
u32 BoundedFormat(char* buffer, u32 size, const char* format, ...) __attribute__((format(printf, 3, 4)));
u32 BoundedFormatV(char* buffer, u32 size, const char* format, va_list arguments);

class TextBuffer
{
public:
    TextBuffer(char* buffer, u32 size) : m_buffer(buffer), m_size(size)
    {
        if (m_size > 0)
        {
            m_buffer[0] = '\0';
        }
    }

    void Append(const char* text);
    void Append(const char* text, u32 length);
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AppendRepeated(char character, u32 count);
    void Clear();

    [[nodiscard]] const char* Text() const { return m_buffer; }
    [[nodiscard]] u32 Length() const { return m_length; }
    [[nodiscard]] u32 Room() const { return m_size > m_length + 1 ? m_size - m_length - 1 : 0; }
    // Whether something was cut since the last Clear.
    [[nodiscard]] bool Truncated() const { return m_truncated; }

private:
    char* m_buffer;
    u32 m_size;
    u32 m_length = 0;
    bool m_truncated = false;
};
} // namespace Halvorne::Crash
