#include "core/text/TextEncoding.h"

#include <cstring>

namespace Halvorne::String
{
namespace
{
// Appends whole characters of valid UTF-8 while they fit; after the first that does not,
// nothing more goes in, so the result is always a clean prefix of the intended text.
class WholeCharacterWriter
{
public:
    WholeCharacterWriter(char* out, u32 outSize) : m_out(out), m_room(outSize - 1) {}

    // Gives the position after the count characters, written or not.
    const char* Put(const char* from, u32 count)
    {
        for (; count > 0; --count)
        {
            const u32 length = static_cast<u32>(UTF8SequenceLength(from));
            if (!m_full && length <= m_room - m_used)
            {
                std::memcpy(m_out + m_used, from, length);
                m_used += length;
            }
            else
            {
                m_full = true;
            }
            from += length;
        }
        return from;
    }

    char* Finish()
    {
        m_out[m_used] = '\0';
        return m_out;
    }

private:
    char* m_out;
    u32 m_room;
    u32 m_used = 0;
    bool m_full = false;
};
const char* Skip(const char* from, u32 count)
{
    for (; count > 0; --count)
    {
        from += UTF8SequenceLength(from);
    }
    return from;
}
} // namespace

char* TruncateMiddleUTF8(const char* text, char* out, u32 outSize, u32 maxChars)
{
    if (!text || !*text || !out || outSize == 0 || outSize < maxChars || maxChars <= 2)
    {
        return nullptr;
    }
    const size_t length = std::strlen(text);
    u32 characters = 0;
    // Only valid UTF-8 can be cut by characters; every length below comes from that check.
    if (length > UINT32_MAX || !CountUTF8Chars(text, static_cast<u32>(length), &characters))
    {
        return nullptr;
    }
    WholeCharacterWriter writer(out, outSize);
    if (characters <= maxChars)
    {
        writer.Put(text, characters);
        return writer.Finish();
    }
    const u32 head = (maxChars - 3) / 2;
    const u32 tail = (maxChars - 3) - head;
    const char* afterHead = writer.Put(text, head);
    writer.Put("...", 3);
    const char* tailStart = Skip(afterHead, characters - head - tail);
    writer.Put(tailStart, tail);
    return writer.Finish();
}
} // namespace Halvorne::String
