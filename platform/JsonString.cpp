/*
 * Stores, moves and frees texts whose last byte marks where they live. Assign chooses between the
 * string's own bytes and a new heap block, Free goes by the mark, and the assignment operators
 * build on both. A moved arena text takes its own reference, which Free later gives back.
 */
#include "platform/JsonString.h"

#include "platform/JsonArena.h"

#include <limits>
#include <ostream>
#include <stdexcept>

namespace json
{
void String::Assign(std::string_view text)
{
    if (text.size() <= kInlineCapacity)
    {
        std::memcpy(m_bytes, text.data(), text.size());
        SetInlineSize(text.size());
        return;
    }
    // The size is kept in 32 bits, and refusing the maximum itself keeps size + 1 below from
    // wrapping to 0.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max())
    {
        throw std::length_error("JSON text is too long");
    }
    const auto size = static_cast<std::uint32_t>(text.size());
    char* heap = new char[size + 1];
    std::memcpy(heap, text.data(), size);
    heap[size] = '\0';
    std::memcpy(m_bytes, &heap, sizeof heap);
    std::memcpy(m_bytes + sizeof heap, &size, sizeof size);
    m_bytes[kInlineCapacity] = detail::kTextOnHeap;
}

void String::Free() noexcept
{
    const unsigned char mark = m_bytes[kInlineCapacity];
    if (mark == detail::kTextOnHeap)
    {
        delete[] HeapText();
    }
    else if (mark == detail::kTextHoldsArena)
    {
        Arena::Of(HeapText())->Release();
    }
    // A text in an arena it holds no reference on has nothing to release, but is still reset to
    // empty.
    if (mark >= detail::kTextOnHeap)
    {
        SetInlineSize(0);
    }
}

void String::TakeArenaReference() noexcept
{
    Arena::Of(HeapText())->AddReference();
    m_bytes[kInlineCapacity] = detail::kTextHoldsArena;
}

String& String::operator=(const String& other)
{
    if (this != &other)
    {
        *this = other.View();
    }
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other)
    {
        Free();
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        // Two strings with the same heap pointer would both delete it, so the source is emptied.
        other.SetInlineSize(0);
        if (m_bytes[kInlineCapacity] == detail::kTextInArena)
        {
            TakeArenaReference();
        }
    }
    return *this;
}

String& String::operator=(std::string_view text)
{
    // The text may lie inside this string: copy it before the old block goes.
    String copy(text);
    return *this = std::move(copy);
}

std::ostream& operator<<(std::ostream& stream, const String& text)
{
    return stream << text.View();
}
} // namespace json
