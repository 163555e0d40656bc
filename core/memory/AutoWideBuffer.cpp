#include "core/memory/AutoWideBuffer.h"

#include "core/text/TextEncoding.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace Halvorne::String
{
AutoWideBuffer::AutoWideBuffer(const char* text) : m_count(1), m_text(m_inline)
{
    m_inline[0] = 0;
    if (!text)
    {
        return;
    }
    const size_t length = std::strlen(text);
    if (length >= INT_MAX)
    {
        m_count = 0; // beyond what the converter's count can say
        return;
    }
    m_count = static_cast<u32>(length) + 1;
    if (m_count > kInlineCount)
    {
        m_text = static_cast<u16*>(std::malloc(size_t{m_count} * sizeof(u16)));
        if (!m_text)
        {
            m_text = m_inline;
            m_count = 0;
            return;
        }
    }
    // Every sequence of n bytes gives at most n units, so the terminator always fits;
    // a text cut inside a sequence stops early and is terminated where it stopped.
    u32 written = 0;
    if (ConvertUTF8ToUTF16(m_text, m_count, text, static_cast<int>(length) + 1, &written, nullptr) != 0)
    {
        m_text[written] = 0;
    }
}

AutoWideBuffer::~AutoWideBuffer()
{
    if (m_text != m_inline)
    {
        std::free(m_text);
    }
}
} // namespace Halvorne::String
