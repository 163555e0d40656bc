/*
 * Copies a text into the inline array when it fits with its terminator, and otherwise into a
 * malloc block that the destructor frees.
 */
#include "core/memory/AutoBuffer.h"

#include "core/text/String.h"

#include <cstdlib>
#include <cstring>

namespace Halvorne::String
{
AutoBuffer::AutoBuffer(const char* text) : m_size(1), m_text(m_inline)
{
    const size_t length = text ? std::strlen(text) : 0;
    m_inline[0] = '\0';
    if (length >= UINT32_MAX)
    {
        m_size = 0; // its size would not fit the record
        return;
    }
    m_size = static_cast<u32>(length) + 1;
    if (m_size > kInlineSize)
    {
        m_text = static_cast<char*>(std::malloc(m_size));
        if (!m_text)
        {
            // Pointing back at the inline array keeps Text() an empty string and leaves the
            // destructor nothing to free.
            m_text = m_inline;
            m_size = 0;
            return;
        }
    }
    Copy(m_text, text, m_size);
}

AutoBuffer::~AutoBuffer()
{
    if (m_text != m_inline)
    {
        std::free(m_text);
    }
}
} // namespace Halvorne::String
